"""WebHDFS as the Knox gateway presents it, over the namespace of backend/hdfs.py.

Two mounts, as Knox has them: the name node's operations under /gateway/default/webhdfs/v1,
and the data node's under /gateway/default/webhdfs/data/v1 followed by the data node's own
path (/webhdfs/v1<path>) and `?_=<token>`, the token holding the data node's query (Knox
encrypts it; here it is base64url, since the data step checks everything again for the
authenticated user anyway). OPEN and CREATE answer 307 to such a URL on the gateway. The data
node's OPEN hands the file, or the part of it asked for, to nginx with X-Accel-Redirect, so
nginx sends the bytes; its CREATE streams the body into a temporary file that replaces the
path once complete.

The user is the basic-auth user the gateway checked. Errors are WebHDFS's RemoteException
bodies with its status codes.
"""

import base64
import binascii
import json
import os
import re
import urllib.parse
from http import HTTPStatus

from .. import log_uploader, yarn
from ..exchange import HTTPError
from ..hdfs import (DIR_PERMISSION, MAX_PERMISSION, SUPERGROUP, SUPERUSER, HDFSError, Namespace,
                    is_within, normalize)

NAMENODE_PREFIX = "/gateway/default/webhdfs/v1"
DATANODE_PREFIX = "/gateway/default/webhdfs/data/v1"
DATANODE_PATH = "/webhdfs/v1"
MOUNTS = [("knox", NAMENODE_PREFIX), ("knox", DATANODE_PREFIX)]
# nginx's internal location over the namespace's tree (nginx.conf.in).
FILES_LOCATION = "/_devcluster/webhdfs/"
RANGE_LOCATION = "/_devcluster/webhdfs-range"
NAMENODE_RPC = "devcluster-nn:8020"
OCTET_STREAM = "application/octet-stream"
SHORT_MAX, LONG_MAX = 2**15 - 1, 2**63 - 1

namespace = None
resource_manager = None


def setup(context):
    global namespace, resource_manager
    namespace = Namespace(os.path.join(context.data_dir, "webhdfs"))
    resource_manager = yarn.resource_manager(context.data_dir)
    user = context.user
    # /restricted is the place for refusals: only hdfs may enter it. YARN's NodeManagers upload
    # aggregated logs below /app-logs, one folder per user, as they make it at their start.
    for path, owner, group, permission in (
            ("/", SUPERUSER, SUPERGROUP, 0o755), ("/user", SUPERUSER, SUPERGROUP, 0o755),
            (f"/user/{user}", user, SUPERGROUP, 0o755), ("/tmp", SUPERUSER, SUPERGROUP, 0o1777),
            ("/restricted", SUPERUSER, SUPERGROUP, 0o700),
            (log_uploader.REMOTE_LOG_DIR, "yarn", "hadoop", 0o1777)):
        namespace.ensure_directory(path, owner, group, permission)


def handle(ex):
    user = ex.user
    if not user:  # the gateway lets no request through without it
        raise HTTPError(HTTPStatus.UNAUTHORIZED, "no user")
    params = {name.lower(): values[0] for name, values in ex.query.items()}
    try:
        if ex.path.startswith(DATANODE_PREFIX + "/"):
            datanode(ex, user, params)
        else:
            path = hdfs_path(ex.subpath, user)
            if is_within(path, log_uploader.REMOTE_LOG_DIR):
                # Applications end lazily, when read: those due to have ended bring their logs.
                resource_manager.refresh()
            namenode(ex, user, path, params)
    except HDFSError as error:
        raise HTTPError(error.status, error.message, error.remote_exception()) from None
    except OSError as error:
        if isinstance(error, ConnectionError):
            raise
        failure = HDFSError("IOException", error.strerror or str(error))
        raise HTTPError(failure.status, failure.message, failure.remote_exception()) from None


def hdfs_path(subpath, user):
    path = urllib.parse.unquote(subpath) or "/"
    if path == "/~" or path.startswith("/~/"):  # Knox maps ~ to the user's home
        path = f"/user/{user}" + path[2:]
    return normalize(path)


# --- the name node ------------------------------------------------------------------------

def send_listing(ex, statuses, batch=1000):
    """The LISTSTATUS answer, chunked as the statuses come: the same compact JSON as
    send_json, never held whole."""
    writer = ex.start(HTTPStatus.OK, content_type="application/json")
    writer.write(b'{"FileStatuses":{"FileStatus":[')
    parts = []
    for number, status in enumerate(statuses):
        parts.append(("," if number else "") + json.dumps(status, separators=(",", ":")))
        if len(parts) == batch:
            writer.write("".join(parts).encode("utf-8"))
            parts = []
    writer.write(("".join(parts) + "]}}").encode("utf-8"))


def namenode(ex, user, path, params):
    op = operation(ex, params, ("GETHOMEDIRECTORY", "GETFILESTATUS", "LISTSTATUS", "OPEN"),
                   ("MKDIRS", "RENAME", "CREATE"), ("DELETE",))
    if op == "GETHOMEDIRECTORY":
        ex.send_json(HTTPStatus.OK, {"Path": f"/user/{user}"})
    elif op == "GETFILESTATUS":
        ex.send_json(HTTPStatus.OK, {"FileStatus": namespace.status(path, user)})
    elif op == "LISTSTATUS":
        send_listing(ex, namespace.list(path, user))
    elif op == "MKDIRS":
        permission = number(params, "permission", 8, MAX_PERMISSION)
        permission = DIR_PERMISSION if permission is None else permission
        ex.send_json(HTTPStatus.OK, {"boolean": namespace.mkdirs(path, user, permission)})
    elif op == "DELETE":
        ex.send_json(HTTPStatus.OK, {"boolean": namespace.delete(path, user, boolean(params, "recursive"))})
    elif op == "RENAME":
        ex.send_json(HTTPStatus.OK, {"boolean": namespace.rename(path, destination(params), user)})
    elif op == "OPEN":
        query = {"op": "OPEN", "namenoderpcaddress": NAMENODE_RPC,
                 "offset": number(params, "offset", 10, LONG_MAX) or 0}
        if number(params, "length", 10, LONG_MAX) is not None:
            query["length"] = params["length"]
        namespace.open(path, user)  # the name node refuses a missing or unreadable file
        to_datanode(ex, path, query, params)
    elif op == "CREATE":
        query = {"op": "CREATE", "namenoderpcaddress": NAMENODE_RPC, "createflag": "",
                 "createparent": "true", "overwrite": str(boolean(params, "overwrite")).lower()}
        for name, base, high in (("permission", 8, MAX_PERMISSION), ("replication", 10, SHORT_MAX),
                                 ("blocksize", 10, LONG_MAX)):
            if number(params, name, base, high) is not None:
                query[name] = params[name]
        # Whether the file may be written is the data node's business.
        to_datanode(ex, path, query, params)


def operation(ex, params, gets, puts, deletes):
    """The op parameter (any letter case), refused as WebHDFS refuses one its method lacks."""
    kinds = {"GET": ("GetOpParam", gets), "HEAD": ("GetOpParam", gets), "PUT": ("PutOpParam", puts),
             "POST": ("PostOpParam", ()), "DELETE": ("DeleteOpParam", deletes)}
    if ex.method not in kinds:
        raise HTTPError(HTTPStatus.METHOD_NOT_ALLOWED, f"method {ex.method} not allowed",
                        headers=[("Allow", "GET, HEAD, PUT, POST, DELETE")])
    kind, ops = kinds[ex.method]
    if "op" not in params:
        raise HDFSError("UnsupportedOperationException", "NULL is not supported")
    op = params["op"].upper()
    if op not in ops:
        raise HDFSError("IllegalArgumentException", f'Invalid value for webhdfs parameter "op": No enum '
                        f'constant org.apache.hadoop.hdfs.web.resources.{kind}.Op.{op}')
    return op


def to_datanode(ex, path, query, params):
    token = base64.urlsafe_b64encode(urllib.parse.urlencode(query).encode()).decode().rstrip("=")
    location = ex.gateway_url(f"{DATANODE_PREFIX}{DATANODE_PATH}{urllib.parse.quote(path)}?_={token}")
    if boolean(params, "noredirect"):
        ex.send_json(HTTPStatus.OK, {"Location": location})
    else:
        ex.redirect(HTTPStatus.TEMPORARY_REDIRECT, location, [("Content-Type", OCTET_STREAM)])


# --- the data node ------------------------------------------------------------------------

def datanode(ex, user, params):
    subpath = ex.path[len(DATANODE_PREFIX):]
    if not (subpath + "/").startswith(DATANODE_PATH + "/"):
        raise HTTPError(HTTPStatus.NOT_FOUND, f"no resource at {ex.path}")
    path = hdfs_path(subpath[len(DATANODE_PATH):], user)
    if "_" in params:
        params = datanode_query(params["_"])
    op = params.get("op", "").upper()
    if op == "OPEN" and ex.method in ("GET", "HEAD"):
        datanode_open(ex, user, path, params)
    elif op == "CREATE" and ex.method == "PUT":
        datanode_create(ex, user, path, params)
    else:
        raise HDFSError("IllegalArgumentException", f"Invalid operation {ex.method} {op or 'NULL'}")


def datanode_query(token):
    try:
        text = base64.urlsafe_b64decode(token + "=" * (-len(token) % 4)).decode()
    except (binascii.Error, UnicodeDecodeError):
        raise HDFSError("IllegalArgumentException", "Invalid value for parameter _") from None
    return {name: values[0] for name, values in urllib.parse.parse_qs(text, keep_blank_values=True).items()}


def datanode_open(ex, user, path, params):
    _, length = namespace.open(path, user)  # checks that the user may read it
    offset = number(params, "offset", 10, LONG_MAX) or 0
    count = number(params, "length", 10, LONG_MAX)
    if offset > length:
        raise HDFSError("IOException", f"Offset={offset} out of the range [0, {length}]")
    if offset == 0 and (count is None or count >= length):
        # nginx sends the whole file itself: sendfile, Content-Length, no Python in the way.
        ex.send_empty(HTTPStatus.OK, [("X-Accel-Redirect", FILES_LOCATION + urllib.parse.quote(path[1:]))])
        return
    remaining = length - offset if count is None else min(count, length - offset)
    if remaining == 0 or ex.method == "HEAD":
        ex.start(HTTPStatus.OK, length=remaining, content_type=OCTET_STREAM)
        return
    # A part goes through nginx too, so that reading a file in ranges costs no Python.
    query = urllib.parse.urlencode({"file": urllib.parse.quote(path[1:]),
                                    "range": f"{offset}-{offset + remaining - 1}"})
    ex.send_empty(HTTPStatus.OK, [("X-Accel-Redirect", RANGE_LOCATION + "?" + query)])


def datanode_create(ex, user, path, params):
    with namespace.create(path, user, boolean(params, "overwrite"),
                          number(params, "permission", 8, MAX_PERMISSION),
                          number(params, "replication", 10, SHORT_MAX),
                          number(params, "blocksize", 10, LONG_MAX)) as fd:
        ex.body.copy_to(fd)
    # The data node names hdfs://<name node>/<path>; Knox rewrites it to its own URL.
    ex.send_empty(HTTPStatus.CREATED, [("Location", ex.gateway_url(NAMENODE_PREFIX + urllib.parse.quote(path)))])


# --- parameters ---------------------------------------------------------------------------

def destination(params):
    text = params.get("destination")
    if not text:
        raise HDFSError("IllegalArgumentException", "Required param destination for op: RENAME is null or empty")
    if not text.startswith("/"):
        raise HDFSError("IllegalArgumentException", f'Invalid value for webhdfs parameter "destination": '
                        f'Invalid parameter value: destination = "{text}" is not an absolute path.')
    return normalize(text)


def boolean(params, name):
    text = params.get(name)
    if text is None or text == "":
        return False
    if text.lower() not in ("true", "false"):
        raise HDFSError("IllegalArgumentException",
                        f'Invalid value for webhdfs parameter "{name}": Failed to parse "{text}" to Boolean.')
    return text.lower() == "true"


def number(params, name, base, high):
    """A whole number from 0 (1 for a count) to high in base 8 or 10, or None when absent."""
    text = params.get(name)
    if text is None or text == "":
        return None
    value = int(text, base) if re.fullmatch("[0-7]+" if base == 8 else "[0-9]+", text) else -1
    low = 0 if name in ("permission", "offset", "length") else 1
    if not low <= value <= high:
        raise HDFSError("IllegalArgumentException",
                        f'Invalid value for webhdfs parameter "{name}": Failed to parse "{text}" as a '
                        f'radix-{base} number from {format(low, "o" if base == 8 else "d")} '
                        f'to {format(high, "o" if base == 8 else "d")}.')
    return value
