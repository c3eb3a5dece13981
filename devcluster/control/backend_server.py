"""The backend (devcluster/backend/), started as a process of its own behind the gateway."""

import contextlib
import os
import sys
import time

from .errors import ClusterError
from .ports import fits_socket_name
from .processes import spawn, tail
from .state import DEVCLUSTER_DIR, write_file

BACKEND_START_SECONDS = 15


def start_backend(state, sessions):
    """Starts the backend on a unix socket (cheaper for nginx and Python than loopback
    TCP), or on a free loopback port when the state path is too long for a socket name."""
    with contextlib.suppress(FileNotFoundError):
        os.unlink(state.backend_address)
    if fits_socket_name(state.backend_socket):
        listen = f"unix:{state.backend_socket}"
    else:
        listen = "127.0.0.1:0"
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    env.pop("DEVCLUSTER_PASSWORD", None)  # the backend reads the password file
    process = spawn([sys.executable, "-m", "backend.server", "--state", state.root, "--listen", listen,
                     "--address-file", state.backend_address, *([] if sessions else ["--no-sessions"])],
                    state.backend_out, cwd=DEVCLUSTER_DIR, env=env)
    write_file(state.backend_pid, f"{process.pid}\n", 0o644)
    deadline = time.monotonic() + BACKEND_START_SECONDS
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise ClusterError(f"the backend exited at start (status {process.returncode})",
                               tail(state.backend_out) or tail(state.backend_log))
        with contextlib.suppress(FileNotFoundError):
            with open(state.backend_address) as f:
                return process, f.read().strip()
        time.sleep(0.05)
    raise ClusterError(f"the backend did not listen within {BACKEND_START_SECONDS} s", tail(state.backend_out))
