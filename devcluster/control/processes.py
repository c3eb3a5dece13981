"""The cluster's processes: started as daemons, recorded by PID in the state directory, and
stopped by those PIDs only.

A recorded PID is trusted only while /proc shows a live process whose command line names the
state directory, so a PID reused by another program is never signalled.
"""

import contextlib
import os
import re
import signal
import subprocess
import time

from .errors import ClusterError

PROCESSES = ("jupyter", "backend", "nginx")
STOP_SECONDS = 10


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (FileNotFoundError, ValueError):
        return None


def is_ours(pid, state):
    """A live (not zombie) process whose command line names this state directory."""
    if pid is None or pid <= 0:
        return False
    try:
        with open(f"/proc/{pid}/stat") as f:
            if f.read().rpartition(")")[2].split()[0] == "Z":
                return False
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    # The directory itself or a path inside it, not merely a name it is a prefix of.
    return re.search(re.escape(state.root) + r"(?=[/\s]|$)", cmdline) is not None


def running(state):
    """{"jupyter": pid, "backend": pid, "nginx": pid} for the recorded processes that are alive."""
    found = {}
    for name in PROCESSES:
        pid = read_pid(getattr(state, f"{name}_pid"))
        if is_ours(pid, state):
            found[name] = pid
    return found


def children(pid):
    """The PIDs of pid's child processes."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(FileNotFoundError, ProcessLookupError, IndexError, ValueError):
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rpartition(")")[2].split()[1]) == pid:
                        found.append(int(entry))
    return found


def stop_process(pid, state, what, seconds=STOP_SECONDS):
    """SIGTERM, a bounded wait, then SIGKILL to the process group (the process leads its own
    session, so the group holds it and its workers only)."""
    if not is_ours(pid, state):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not is_ours(pid, state):
            return
        time.sleep(0.05)
    try:
        if os.getpgid(pid) == pid:
            os.killpg(pid, signal.SIGKILL)
        else:
            os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + STOP_SECONDS
    while time.monotonic() < deadline:
        if not is_ours(pid, state):
            return
        time.sleep(0.05)
    raise ClusterError(f"{what} (pid {pid}) did not stop")


def remove_run_files(state):
    for path in (state.backend_pid, state.nginx_pid, state.backend_address, state.backend_socket,
                 state.jupyter_pid, state.jupyter_address, state.jupyter_socket, state.files_socket):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)


def spawn(argv, out_path, cwd, env=None):
    """A daemon: its own session, standard streams on /dev/null and a log file, so it holds
    no terminal and no pipe of whoever ran up (CTest waits for its pipes to close)."""
    with open(out_path, "ab") as out, open(os.devnull, "rb") as devnull:
        return subprocess.Popen(argv, stdin=devnull, stdout=out, stderr=subprocess.STDOUT,
                                cwd=cwd, env=env, start_new_session=True, close_fds=True)


def tail(path, lines=20):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except FileNotFoundError:
        return ""
