"""The Jupyter server behind the kernel gateway, with everything it writes kept in the state
directory, and its kernels stopped with it."""

import contextlib
import os

from .errors import ClusterError
from .ports import fits_socket_name, free_port
from .processes import children, spawn, stop_process
from .state import write_file

# Debian's Jupyter packages belong to the system interpreter, which need not be the first
# python3 on PATH.
JUPYTER_PYTHON = "/usr/bin/python3"
# Time for the Jupyter server's own shutdown of its kernels. It never ends once a kernel
# failed to start (jupyter_client 7 keeps it pending); the kernels are killed then.
JUPYTER_STOP_SECONDS = 5


def start_jupyter(state):
    """Starts the Jupyter server (python3 kernels). It has no authentication of its own, so it
    listens on a unix socket that only the gateway and the backend reach (a free loopback port
    when the state path is too long for a socket name). Everything it writes stays in the
    state directory. Returns the process and its address as nginx's upstream takes it."""
    python = os.environ.get("DEVCLUSTER_JUPYTER_PYTHON") or JUPYTER_PYTHON
    if not os.access(python, os.X_OK):
        raise ClusterError(f"{python} not found: install the Jupyter server (scripts/bootstrap) "
                           "or set DEVCLUSTER_JUPYTER_PYTHON")
    with contextlib.suppress(FileNotFoundError):
        os.unlink(state.jupyter_socket)
    if fits_socket_name(state.jupyter_socket):
        listen, address = [f"--sock={state.jupyter_socket}"], f"unix:{state.jupyter_socket}"
    else:
        port = free_port()
        listen, address = ["--ip=127.0.0.1", f"--port={port}", "--port-retries=0"], f"127.0.0.1:{port}"
    dirs = state.jupyter
    env = dict(os.environ, JUPYTER_RUNTIME_DIR=dirs["runtime"], JUPYTER_DATA_DIR=dirs["data"],
               JUPYTER_CONFIG_DIR=dirs["config"], IPYTHONDIR=dirs["ipython"], HOME=dirs["home"],
               PYTHONDONTWRITEBYTECODE="1")
    for name in ("PYTHONPATH", "PYTHONHOME", "DEVCLUSTER_PASSWORD"):  # another interpreter's, and a secret
        env.pop(name, None)
    argv = [python, "-m", "jupyter_server", *listen, f"--ServerApp.root_dir={dirs['root']}",
            "--ServerApp.token=", "--ServerApp.password=", "--ServerApp.disable_check_xsrf=True",
            # Clients reach it through the gateway, from any origin.
            "--ServerApp.allow_origin=*", "--no-browser"]
    if os.geteuid() == 0:
        argv.append("--allow-root")
    process = spawn(argv, state.jupyter_out, cwd=dirs["root"], env=env)
    write_file(state.jupyter_pid, f"{process.pid}\n", 0o644)
    write_file(state.jupyter_address, f"{address}\n", 0o644)
    return process, address


def stop_jupyter(pid, state):
    """The server shuts its kernels down when terminated. Kernels lead sessions of their own,
    so killing the server's group misses them: the ones left when it had to be killed are
    stopped too (their command lines name their connection files, in the state directory)."""
    kernels = children(pid)
    stop_process(pid, state, "the Jupyter server", JUPYTER_STOP_SECONDS)
    for kernel in kernels:
        stop_process(kernel, state, "a Jupyter kernel")
