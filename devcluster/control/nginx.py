"""The gateway: nginx.conf rendered from devcluster/nginx/ for one start, and nginx itself."""

import contextlib
import grp
import os
import pwd
import re
import shutil

from .errors import ClusterError
from .ports import fits_socket_name, free_port
from .processes import spawn
from .state import DEVCLUSTER_DIR, write_file

TEMPLATES = os.path.join(DEVCLUSTER_DIR, "nginx")


def nginx_binary():
    """nginx lives in /usr/sbin, which is not on an ordinary user's PATH."""
    found = os.environ.get("DEVCLUSTER_NGINX") or shutil.which("nginx") or \
        shutil.which("nginx", path="/usr/sbin:/sbin:/usr/local/sbin")
    if not found:
        raise ClusterError("nginx not found: install it (scripts/bootstrap) or set DEVCLUSTER_NGINX")
    return found


def knox_limits(rate_limit):
    """The Knox server's lines for up's --rate-limit (nginx's size syntax, such as 20m)."""
    if not rate_limit:
        return "        # (no rate limit; up --rate-limit sets one)"
    # nginx paces proxied answers only when it buffers them; in memory here, since gigabyte
    # answers must not go to temporary files. X-Accel-Redirected files are paced directly.
    return "\n".join([f"        limit_rate {rate_limit};",
                      "        proxy_buffering on;",
                      "        proxy_max_temp_file_size 0;"])


def files_address(state, ports_taken):
    """Where nginx serves the namespace's tree to itself for partial reads: a unix socket (a
    stale one from a killed nginx removed), or a free loopback port when the state path is
    too long for a socket name. The same text serves as nginx's listen and server address."""
    with contextlib.suppress(FileNotFoundError):
        os.unlink(state.files_socket)
    if fits_socket_name(state.files_socket):
        return f"unix:{state.files_socket}"
    return f"127.0.0.1:{free_port(exclude=ports_taken)}"


def render_nginx(state, knox_port, ambari_port, backend_address, jupyter_address, rate_limit):
    with open(os.path.join(TEMPLATES, "nginx.conf.in"), encoding="utf-8") as f:
        text = f.read()
    # Workers drop to another user only when the master runs as root; keep the current
    # user then, since the state directory (keys, password) is readable by its owner only.
    if os.geteuid() == 0:
        user_directive = f"user {pwd.getpwuid(os.geteuid()).pw_name} {grp.getgrgid(os.getegid()).gr_name};"
    else:
        user_directive = "# (not root: workers run as the current user)"
    for name, value in (("USER_DIRECTIVE", user_directive), ("STATE", state.root),
                        ("KNOX_PORT", str(knox_port)), ("AMBARI_PORT", str(ambari_port)),
                        ("BACKEND", backend_address), ("JUPYTER", jupyter_address),
                        ("KNOX_LIMITS", knox_limits(rate_limit)),
                        ("FILES", files_address(state, (knox_port, ambari_port)))):
        text = text.replace(f"@{name}@", value)
    leftover = re.search(r"@[A-Z_]+@", text)
    if leftover:
        raise ClusterError(f"nginx.conf.in: unknown placeholder {leftover.group()}")
    write_file(state.nginx_conf, text)
    shutil.copyfile(os.path.join(TEMPLATES, "proxy.conf"), state.proxy_conf)


def start_nginx(state):
    return spawn([nginx_binary(), "-p", state.root + "/", "-c", state.nginx_conf, "-e", state.error_log],
                 state.nginx_out, cwd=state.root)
