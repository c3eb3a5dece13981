"""The state directory: where each of a cluster's files lives, the lock that serialises up
and down on it, and the atomic replacement every file in it is written with."""

import contextlib
import fcntl
import os
import re
import time

from .errors import ClusterError

# devcluster/, which holds the nginx templates and the backend package.
DEVCLUSTER_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_STATE = os.path.join(DEVCLUSTER_DIR, "state")
LOCK_SECONDS = 120
JUPYTER_DIRS = ("runtime", "data", "config", "ipython", "home", "root")


class State:
    """The files of one cluster, all under one directory."""

    def __init__(self, root):
        self.root = os.path.realpath(root)
        j = lambda *parts: os.path.join(self.root, *parts)
        self.lock = j(".lock")
        self.tls = j("tls")
        self.ca_crt, self.ca_key = j("tls", "ca.crt"), j("tls", "ca.key")
        self.server_crt, self.server_key = j("tls", "server.crt"), j("tls", "server.key")
        self.password = j("password")
        self.nginx_conf = j("nginx.conf")
        self.proxy_conf = j("proxy.conf")
        self.env = j("env")
        self.run = j("run")
        self.backend_pid, self.backend_address = j("run", "backend.pid"), j("run", "backend.address")
        self.backend_socket = j("run", "backend.sock")
        self.nginx_pid = j("run", "nginx.pid")
        self.files_socket = j("run", "files.sock")
        self.logs = j("logs")
        self.error_log = j("logs", "error.log")
        self.backend_log = j("logs", "backend.log")
        self.backend_out, self.nginx_out = j("logs", "backend.out"), j("logs", "nginx.out")
        self.jupyter_pid, self.jupyter_address = j("run", "jupyter.pid"), j("run", "jupyter.address")
        self.jupyter_socket = j("run", "jupyter.sock")
        self.jupyter_out = j("logs", "jupyter.out")
        self.jupyter = {name: j("jupyter", name) for name in JUPYTER_DIRS}
        self.tmp = j("tmp")

    def check_path(self):
        if re.search(r"[\s;{}\"'$#\\]", self.root):
            raise ClusterError(f"the state directory {self.root!r} has a blank or one of ;{{}}\"'$#\\ "
                               "in its path, which nginx.conf cannot carry unquoted")

    def make_layout(self):
        for path in (self.root, self.tls, self.run, self.logs, self.tmp, *self.jupyter.values()):
            os.makedirs(path, mode=0o700, exist_ok=True)
        for name in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(self.tmp, name), mode=0o700, exist_ok=True)


@contextlib.contextmanager
def locked(state):
    """Serialises up and down on one state directory (two test runs starting at once)."""
    os.makedirs(state.root, mode=0o700, exist_ok=True)
    with open(state.lock, "a") as f:
        deadline = time.monotonic() + LOCK_SECONDS
        while True:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise ClusterError(f"another up or down holds {state.lock}")
                time.sleep(0.2)
        yield


def write_file(path, text, mode=0o600):
    """Replaces path atomically, so a reader never sees half a file."""
    temporary = f"{path}.{os.getpid()}.tmp"
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(temporary, mode)
    os.replace(temporary, path)
