"""The dev cluster's HDFS namespace: directories and files kept as a real tree on disk (so a
multi-gigabyte file costs no memory, and nginx can send one itself), with the attributes the
disk does not hold for HDFS (owner, group, permission, replication, block size) in one small
JSON index beside the tree, keyed by HDFS path. Modification times, lengths and inode numbers
(the file ids) come from the disk.

Permissions are checked as HDFS checks them: search (x) on every directory passed through,
write on the parent to create, delete or rename, read and search to list, read to open, the
sticky bit, and the user "hdfs" as the superuser. A user's only group is the user's own name.

Failures are HDFSError, named after the Java exception HDFS throws. services/webhdfs.py
speaks HTTP over this module.
"""

import contextlib
import json
import os
import posixpath
import shutil
import stat
import tempfile
import threading
import urllib.parse

# The cluster's default file system (core-site's fs.defaultFS): the name node's RPC address.
DEFAULT_FS = "hdfs://devcluster-nn:8020"
# The authorities that name it: with its port, or without (then the default port, 8020).
DEFAULT_FS_AUTHORITIES = ("devcluster-nn:8020", "devcluster-nn")
SUPERUSER = "hdfs"
SUPERGROUP = "hdfs"
BLOCK_SIZE = 128 << 20
REPLICATION = 3
DIR_PERMISSION = 0o755
FILE_PERMISSION = 0o644
MAX_PERMISSION = 0o1777
STICKY = 0o1000

READ, WRITE, EXECUTE = 4, 2, 1
ACCESS_NAMES = {READ: "READ", WRITE: "WRITE", EXECUTE: "EXECUTE", READ | EXECUTE: "READ_EXECUTE",
                READ | WRITE | EXECUTE: "ALL"}

# The exception names HDFS uses here: their Java classes and the status WebHDFS answers
# (FileNotFoundException 404, any other IOException 403, IllegalArgumentException 400).
EXCEPTIONS = {
    "FileNotFoundException": ("java.io.FileNotFoundException", 404),
    "AccessControlException": ("org.apache.hadoop.security.AccessControlException", 403),
    "FileAlreadyExistsException": ("org.apache.hadoop.fs.FileAlreadyExistsException", 403),
    "PathIsNotEmptyDirectoryException": ("org.apache.hadoop.fs.PathIsNotEmptyDirectoryException", 403),
    "ParentNotDirectoryException": ("org.apache.hadoop.fs.ParentNotDirectoryException", 403),
    "IOException": ("java.io.IOException", 403),
    "InvalidPathException": ("org.apache.hadoop.fs.InvalidPathException", 400),
    "IllegalArgumentException": ("java.lang.IllegalArgumentException", 400),
    "UnsupportedOperationException": ("java.lang.UnsupportedOperationException", 400),
}


class HDFSError(Exception):
    def __init__(self, exception, message):
        super().__init__(message)
        self.exception = exception
        self.java_class, self.status = EXCEPTIONS[exception]
        self.message = message

    def remote_exception(self):
        """The JSON body WebHDFS answers with."""
        return {"RemoteException": {"exception": self.exception, "javaClassName": self.java_class,
                                    "message": self.message}}


def normalize(path):
    """An absolute HDFS path without a trailing or doubled slash; InvalidPathException for a
    name HDFS refuses ("." or "..", a colon, an empty component)."""
    parts = path.split("/")
    if parts[-1] == "":
        parts.pop()
    if parts[:1] != [""] or any(p in ("", ".", "..") or ":" in p or "\0" in p for p in parts[1:]):
        raise HDFSError("InvalidPathException", f"Invalid path name Invalid file name: {path}")
    return "/".join(parts) or "/"


def path_of_url(url):
    """The path in this HDFS that a URL on the default file system names, as Hadoop resolves
    it: hdfs://devcluster-nn:8020/a, hdfs://devcluster-nn/a or hdfs:///a (the default
    authority), percent-decoded and normalized; a fragment (Spark's "#alias") is not part of
    it. None for a URL of any other file system (another scheme or name node), which the dev
    cluster does not have. InvalidPathException for a path HDFS refuses."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme.lower() != "hdfs" or parts.netloc.lower() not in ("",) + DEFAULT_FS_AUTHORITIES:
        return None
    return normalize(urllib.parse.unquote(parts.path) or "/")


def prefixes(path):
    """"/a/b" -> ["/", "/a", "/a/b"]."""
    found = ["/"]
    for part in path.split("/")[1:]:
        if part:
            found.append(posixpath.join(found[-1], part))
    return found


def is_within(path, top):
    return path == top or path.startswith(top.rstrip("/") + "/")


class Node:
    """An existing path: its disk entry's stat and its HDFS attributes."""

    def __init__(self, path, stat_result, attributes):
        self.path = path
        self.stat = stat_result
        self.is_dir = stat.S_ISDIR(stat_result.st_mode)
        self.owner = attributes["owner"]
        self.group = attributes["group"]
        self.permission = int(attributes["permission"], 8)
        self.attributes = attributes

    def describe(self):
        """As HDFS names an inode in a refusal: "/tmp":hdfs:hdfs:drwxrwxrwt."""
        bits = "".join(c if self.permission & (1 << (8 - i)) else "-" for i, c in enumerate("rwxrwxrwx"))
        if self.permission & STICKY:
            bits = bits[:8] + ("t" if bits[8] == "x" else "T")
        return f'"{self.path}":{self.owner}:{self.group}:{"d" if self.is_dir else "-"}{bits}'


class Namespace:
    def __init__(self, directory):
        self.root = os.path.join(directory, "root")
        self._uploads = os.path.join(directory, "uploads")
        self._index = os.path.join(directory, "attributes.json")
        self._lock = threading.RLock()
        os.makedirs(self.root, exist_ok=True)
        shutil.rmtree(self._uploads, ignore_errors=True)  # uploads cut short by a stop
        os.makedirs(self._uploads)
        try:
            with open(self._index, encoding="utf-8") as f:
                self._attributes = json.load(f)
        except (FileNotFoundError, ValueError):
            self._attributes = {}  # everything gets the defaults; setup restores the layout

    def disk(self, path):
        return os.path.join(self.root, path[1:])

    # --- operations ---------------------------------------------------------------------

    def ensure_directory(self, path, owner, group, permission):
        """Makes path (and its parents) a directory with these attributes; for the layout
        the cluster starts with."""
        with self._lock:
            os.makedirs(self.disk(path), exist_ok=True)
            self._attributes[path] = {"owner": owner, "group": group, "permission": format(permission, "o")}
            self._save()

    def status(self, path, user):
        with self._lock:
            node, _ = self._traverse(path, user)
            if node is None:
                raise HDFSError("FileNotFoundException", f"File does not exist: {path}")
            return self._file_status(node, "")

    def list(self, path, user):
        """The statuses of a directory's entries in name order, or a file's own. Refusals
        come at the call; the statuses are made as they are taken, so that a folder of a
        million entries is answered without holding them all (an entry removed meanwhile is
        left out)."""
        with self._lock:
            node, _ = self._traverse(path, user)
            if node is None:
                raise HDFSError("FileNotFoundException", f"File {path} does not exist.")
            if not node.is_dir:
                return iter([self._file_status(node, "")])
            self._check(user, node, READ | EXECUTE)
            names = sorted(os.listdir(self.disk(path)))
        return self._statuses(path, names)

    def _statuses(self, path, names):
        for name in names:
            with self._lock:
                node = self._node(posixpath.join(path, name))
                if node is not None:
                    yield self._file_status(node, name)

    def mkdirs(self, path, user, permission):
        with self._lock:
            node, ancestor = self._traverse(path, user)
            if node is not None:
                if not node.is_dir:
                    raise HDFSError("FileAlreadyExistsException", f"Path is not a directory: {path}")
                return True
            self._check_parent(user, ancestor)
            self._make_directories(path, user, ancestor, permission)
            self._save()
            return True

    def delete(self, path, user, recursive):
        with self._lock:
            node, parent = self._traverse(path, user)
            if node is None or path == "/":
                return False
            self._check(user, parent, WRITE)
            self._check_sticky(user, parent, node)
            if node.is_dir:
                for top, _, _ in os.walk(self.disk(path)):
                    below = path + top[len(self.disk(path)):]
                    self._check(user, self._node(below), READ | WRITE | EXECUTE)
                if not recursive and os.listdir(self.disk(path)):
                    raise HDFSError("PathIsNotEmptyDirectoryException",
                                    f"`{path} is non empty': Directory is not empty")
                shutil.rmtree(self.disk(path))
            else:
                os.unlink(self.disk(path))
            self._move_attributes(path, None)
            return True

    def rename(self, source, destination, user):
        """HDFS's rename: into destination when it is a directory; false, not an error, when
        the source is missing or the destination exists, has no parent or lies below it."""
        with self._lock:
            node, parent = self._traverse(source, user)
            if node is None or source == "/":
                return False
            self._check(user, parent, WRITE)
            self._check_sticky(user, parent, node)
            target, ancestor = self._traverse(destination, user)
            if target is not None and target.is_dir:
                self._check(user, target, EXECUTE)
                destination = posixpath.join(destination, posixpath.basename(source))
                target, ancestor = self._node(destination), target
            if ancestor is not None and ancestor.is_dir:
                self._check(user, ancestor, WRITE)
            if destination == source:
                return True
            if (target is not None or is_within(destination, source) or ancestor is None
                    or not ancestor.is_dir or ancestor.path != posixpath.dirname(destination)):
                return False
            os.rename(self.disk(source), self.disk(destination))
            self._move_attributes(source, destination)
            return True

    def open(self, path, user):
        """(disk path, length) of a file the user may read."""
        with self._lock:
            node, _ = self._traverse(path, user)
            if node is None:
                raise HDFSError("FileNotFoundException", f"File does not exist: {path}")
            if node.is_dir:
                raise HDFSError("FileNotFoundException", f"Path is not a file: {path}")
            self._check(user, node, READ)
            return self.disk(path), node.stat.st_size

    @contextlib.contextmanager
    def create(self, path, user, overwrite, permission=None, replication=None, block_size=None):
        """Yields the descriptor of a new temporary file to write the content into. A refusal
        comes before anything is written; after a normal exit the file takes path's place
        (with its missing parents, as HDFS creates them), so a cut-short upload never shows."""
        with self._lock:
            self._check_create(path, user, overwrite)
        fd, temporary = tempfile.mkstemp(dir=self._uploads, prefix="upload-")
        try:
            yield fd
            with self._lock:
                # Checked again: the namespace may have changed during the transfer.
                ancestor = self._check_create(path, user, overwrite)
                self._make_directories(posixpath.dirname(path), user, ancestor, DIR_PERMISSION)
                os.replace(temporary, self.disk(path))
                self._attributes[path] = {
                    "owner": user, "group": self._node(posixpath.dirname(path)).group,
                    "permission": format(FILE_PERMISSION if permission is None else permission, "o"),
                    "replication": replication or REPLICATION, "blockSize": block_size or BLOCK_SIZE}
                self._save()
        finally:
            os.close(fd)
            with contextlib.suppress(FileNotFoundError):
                os.unlink(temporary)

    # --- inner workings -------------------------------------------------------------------

    def _node(self, path):
        try:
            found = os.lstat(self.disk(path))
        except (FileNotFoundError, NotADirectoryError):
            return None
        attributes = self._attributes.get(path) or {
            "owner": SUPERUSER, "group": SUPERGROUP,
            "permission": format(DIR_PERMISSION if stat.S_ISDIR(found.st_mode) else FILE_PERMISSION, "o")}
        return Node(path, found, attributes)

    def _traverse(self, path, user):
        """(path's node or None, the nearest existing node above it), checking search
        permission on each directory passed through. A file in the way ends the walk: it
        is returned as the nearest node."""
        above = None
        for prefix in prefixes(path)[:-1]:
            node = self._node(prefix)
            if node is None:
                return None, above
            if not node.is_dir:
                return None, node
            self._check(user, node, EXECUTE)
            above = node
        return self._node(path), above

    def _check(self, user, node, access):
        if user == SUPERUSER:
            return
        shift = 6 if user == node.owner else 3 if node.group == user else 0
        if (node.permission >> shift) & access != access:
            raise HDFSError("AccessControlException",
                            f"Permission denied: user={user}, access={ACCESS_NAMES[access]}, "
                            f"inode={node.describe()}")

    def _check_sticky(self, user, parent, node):
        if parent.permission & STICKY and user not in (SUPERUSER, parent.owner, node.owner):
            raise HDFSError("AccessControlException",
                            f"Permission denied by sticky bit: user={user}, path={node.describe()}, "
                            f"parent={parent.describe()}")

    def _check_parent(self, user, ancestor):
        """The nearest existing node above a path to be made must be a writable directory."""
        if not ancestor.is_dir:
            raise HDFSError("ParentNotDirectoryException", f"Parent path is not a directory: {ancestor.path}")
        self._check(user, ancestor, WRITE)

    def _check_create(self, path, user, overwrite):
        node, ancestor = self._traverse(path, user)
        if node is not None and node.is_dir:
            raise HDFSError("FileAlreadyExistsException", f"{path} already exists as a directory")
        if node is not None and not overwrite:
            raise HDFSError("FileAlreadyExistsException", f"{path} for client 127.0.0.1 already exists")
        self._check_parent(user, ancestor)
        if node is not None:
            self._check_sticky(user, ancestor, node)
        return ancestor

    def _make_directories(self, path, user, ancestor, permission):
        """Makes the directories from below ancestor down to path, owned by user, in the
        ancestor's group; the last one gets permission."""
        for prefix in prefixes(path):
            if len(prefix) > len(ancestor.path):
                os.mkdir(self.disk(prefix))
                self._attributes[prefix] = {"owner": user, "group": ancestor.group,
                                            "permission": format(permission if prefix == path else DIR_PERMISSION, "o")}

    def _file_status(self, node, suffix):
        """The FileStatus record of WebHDFS, members in its (alphabetical) order."""
        found = node.stat
        return {
            "accessTime": 0 if node.is_dir else found.st_atime_ns // 1_000_000,
            "blockSize": 0 if node.is_dir else node.attributes.get("blockSize", BLOCK_SIZE),
            "childrenNum": len(os.listdir(self.disk(node.path))) if node.is_dir else 0,
            "fileId": found.st_ino,
            "group": node.group,
            "length": 0 if node.is_dir else found.st_size,
            "modificationTime": found.st_mtime_ns // 1_000_000,
            "owner": node.owner,
            "pathSuffix": suffix,
            "permission": node.attributes["permission"],
            "replication": 0 if node.is_dir else node.attributes.get("replication", REPLICATION),
            "storagePolicy": 0,
            "type": "DIRECTORY" if node.is_dir else "FILE",
        }

    def _move_attributes(self, source, destination):
        """Moves the attributes of source and everything below it to destination, or drops
        them (destination None); saves the index."""
        moved = {key: value for key, value in self._attributes.items() if is_within(key, source)}
        for key, value in moved.items():
            del self._attributes[key]
            if destination is not None:
                self._attributes[destination + key[len(source):]] = value
        self._save()

    def _save(self):
        temporary = f"{self._index}.tmp"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(self._attributes, f, indent=1, sort_keys=True)
        os.replace(temporary, self._index)
