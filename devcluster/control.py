"""Starting and stopping the dev cluster: the state directory, its certificates and
credentials, the Jupyter server, the backend and the nginx gateway. Used by the `up` and
`down` scripts.

Processes are known only by the PIDs recorded in the state directory, and a recorded PID
is trusted only while /proc shows a live process whose command line names that directory.
"""

import base64
import contextlib
import fcntl
import grp
import http.client
import json
import os
import pwd
import re
import secrets
import shlex
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_STATE = os.path.join(HERE, "state")
USER = "clsadmin"
ENDPOINT = "https://127.0.0.1"
DEFAULT_KNOX_PORT = 8443
DEFAULT_AMBARI_PORT = 9443

BACKEND_START_SECONDS = 15
READY_SECONDS = 30
JUPYTER_START_SECONDS = 60
STOP_SECONDS = 10
# Time for the Jupyter server's own shutdown of its kernels. It never ends once a kernel
# failed to start (jupyter_client 7 keeps it pending); the kernels are killed then.
JUPYTER_STOP_SECONDS = 5
LOCK_SECONDS = 120
FREE_PORT_ATTEMPTS = 3
CA_DAYS = 3650
SERVER_DAYS = 825
RENEW_BEFORE_SECONDS = 30 * 86400
UNIX_PATH_MAX = 104  # sun_path holds 108 bytes on Linux, 104 on some other systems
# Debian's Jupyter packages belong to the system interpreter, which need not be the first
# python3 on PATH.
JUPYTER_PYTHON = "/usr/bin/python3"
JUPYTER_DIRS = ("runtime", "data", "config", "ipython", "home", "root")
PROCESSES = ("jupyter", "backend", "nginx")
# The Knox port's bench options, as up's flags set them: session cookies on or off, and a
# per-connection rate limit in nginx's size syntax ("" for none).
GATEWAY_DEFAULTS = {"sessions": "on", "rate_limit": ""}


class ClusterError(Exception):
    """A failure to report on one line (plus an optional log excerpt) before exiting 1."""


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


# --- processes ----------------------------------------------------------------------------

def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (FileNotFoundError, ValueError):
        return None


def write_file(path, text, mode=0o600):
    """Replaces path atomically, so a reader never sees half a file."""
    temporary = f"{path}.{os.getpid()}.tmp"
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(temporary, mode)
    os.replace(temporary, path)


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


def stop(state):
    """Stops what up started; returns the names of the processes that were running."""
    found = running(state)
    # The gateway first, so nothing new reaches the backend while it stops.
    for name in ("nginx", "backend"):
        if name in found:
            stop_process(found[name], state, name)
    if "jupyter" in found:
        stop_jupyter(found["jupyter"], state)
    remove_run_files(state)
    with contextlib.suppress(FileNotFoundError):
        os.unlink(state.env)
    return sorted(found)


def stop_jupyter(pid, state):
    """The server shuts its kernels down when terminated. Kernels lead sessions of their own,
    so killing the server's group misses them: the ones left when it had to be killed are
    stopped too (their command lines name their connection files, in the state directory)."""
    kernels = children(pid)
    stop_process(pid, state, "the Jupyter server", JUPYTER_STOP_SECONDS)
    for kernel in kernels:
        stop_process(kernel, state, "a Jupyter kernel")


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


# --- certificates and credentials ------------------------------------------------------

def openssl(*args, stdin=None):
    result = subprocess.run(["openssl", *args], input=stdin, capture_output=True, text=True)
    if result.returncode != 0:
        raise ClusterError(f"openssl {args[0]} failed: {result.stderr.strip()}")
    return result.stdout


def ensure_certificates(state):
    """A CA made once, and a server certificate for localhost and 127.0.0.1 signed by it
    (made again when missing or near its end)."""
    if not (os.path.exists(state.ca_crt) and os.path.exists(state.ca_key)):
        for path in (state.server_crt, state.server_key):
            with contextlib.suppress(FileNotFoundError):
                os.unlink(path)
        key, crt = state.ca_key + ".new", state.ca_crt + ".new"
        openssl("req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", key, "-out", crt, "-days", str(CA_DAYS),
                "-subj", f"/CN=devcluster CA {secrets.token_hex(4)}",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                "-addext", "subjectKeyIdentifier=hash")
        os.replace(key, state.ca_key)
        os.replace(crt, state.ca_crt)
    if os.path.exists(state.server_crt) and os.path.exists(state.server_key):
        check = subprocess.run(["openssl", "x509", "-in", state.server_crt, "-noout",
                                "-checkend", str(RENEW_BEFORE_SECONDS)], capture_output=True)
        if check.returncode == 0:
            return
    key, csr, crt = (state.server_key + ".new", state.server_crt + ".csr", state.server_crt + ".new")
    extensions = os.path.join(state.tls, "server.ext")
    write_file(extensions, "\n".join([
        "basicConstraints=critical,CA:FALSE",
        "keyUsage=critical,digitalSignature,keyEncipherment",
        "extendedKeyUsage=serverAuth",
        "subjectAltName=DNS:localhost,IP:127.0.0.1",
        "subjectKeyIdentifier=hash",
        "authorityKeyIdentifier=keyid",
        ""]))
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", csr, "-CA", state.ca_crt, "-CAkey", state.ca_key,
            "-set_serial", "0x" + secrets.token_hex(16), "-days", str(SERVER_DAYS),
            "-out", crt, "-extfile", extensions)
    os.unlink(csr)
    os.unlink(extensions)
    os.replace(key, state.server_key)
    os.replace(crt, state.server_crt)


def ensure_password(state):
    """DEVCLUSTER_PASSWORD when set, else the stored one, else a new random one; stored 0600
    as the file's only content (no newline)."""
    given = os.environ.get("DEVCLUSTER_PASSWORD", "")
    if any(c in given for c in "\r\n"):
        raise ClusterError("DEVCLUSTER_PASSWORD must be one line")
    stored = None
    if os.path.exists(state.password):
        with open(state.password, encoding="utf-8") as f:
            stored = f.read().rstrip("\r\n")
    password = given or stored or secrets.token_urlsafe(18)
    if password != stored:
        write_file(state.password, password)
    os.chmod(state.password, 0o600)
    return password


# --- nginx --------------------------------------------------------------------------------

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
    if len(os.fsencode(state.files_socket)) < UNIX_PATH_MAX:
        return f"unix:{state.files_socket}"
    return f"127.0.0.1:{free_port(exclude=ports_taken)}"


def render_nginx(state, knox_port, ambari_port, backend_address, jupyter_address, rate_limit):
    with open(os.path.join(HERE, "nginx", "nginx.conf.in"), encoding="utf-8") as f:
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
    shutil.copyfile(os.path.join(HERE, "nginx", "proxy.conf"), state.proxy_conf)


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port(exclude=()):
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port not in exclude:
            return port


# --- start-up -----------------------------------------------------------------------------

def start_backend(state, sessions):
    """Starts the backend on a unix socket (cheaper for nginx and Python than loopback
    TCP), or on a free loopback port when the state path is too long for a socket name."""
    with contextlib.suppress(FileNotFoundError):
        os.unlink(state.backend_address)
    if len(os.fsencode(state.backend_socket)) < UNIX_PATH_MAX:
        listen = f"unix:{state.backend_socket}"
    else:
        listen = "127.0.0.1:0"
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    env.pop("DEVCLUSTER_PASSWORD", None)  # the backend reads the password file
    process = spawn([sys.executable, "-m", "backend.server", "--state", state.root, "--listen", listen,
                     "--address-file", state.backend_address, *([] if sessions else ["--no-sessions"])],
                    state.backend_out, cwd=HERE, env=env)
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
    if len(os.fsencode(state.jupyter_socket)) < UNIX_PATH_MAX:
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


def start_nginx(state):
    return spawn([nginx_binary(), "-p", state.root + "/", "-c", state.nginx_conf, "-e", state.error_log],
                 state.nginx_out, cwd=state.root)


def probe(port, path, ca_file, auth=None):
    """The status and JSON body of a GET through the gateway, verifying its certificate."""
    context = ssl.create_default_context(cafile=ca_file)
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=5)
    try:
        headers = {}
        if auth:
            headers["Authorization"] = "Basic " + base64.b64encode(f"{auth[0]}:{auth[1]}".encode()).decode()
        connection.request("GET", path, headers=headers)
        response = connection.getresponse()
        body = response.read()
        try:
            return response.status, json.loads(body)
        except ValueError:
            return response.status, None
    finally:
        connection.close()


def wait_ready(state, nginx, knox_port, ambari_port, password):
    """Until both ports answer through to the backend: the Knox port with the credentials,
    the Ambari port without."""
    deadline = time.monotonic() + READY_SECONDS
    last = "no answer"
    while time.monotonic() < deadline:
        if nginx.poll() is not None:
            raise ClusterError(f"nginx exited at start (status {nginx.returncode})",
                               tail(state.error_log) + tail(state.nginx_out))
        try:
            status, body = probe(knox_port, "/gateway/default/devcluster/v1/echo", state.ca_crt, (USER, password))
            if status != 200 or not body or not body["authorization"]["valid"]:
                raise ClusterError(f"the Knox port answered {status}: {body}")
            status, body = probe(ambari_port, "/devcluster/v1/echo", state.ca_crt)
            if status != 200 or not body or body["port"] != "ambari":
                raise ClusterError(f"the Ambari port answered {status}: {body}")
            return
        except (OSError, http.client.HTTPException) as error:
            last = str(error)
        time.sleep(0.1)
    raise ClusterError(f"the gateway was not ready within {READY_SECONDS} s ({last})", tail(state.error_log))


def wait_jupyter(state, jupyter, started, knox_port, password):
    """Until the Jupyter server answers through the gateway, at most JUPYTER_START_SECONDS
    after it was started."""
    deadline = started + JUPYTER_START_SECONDS
    last = "no answer"
    while time.monotonic() < deadline:
        if jupyter.poll() is not None:
            raise ClusterError(f"the Jupyter server exited at start (status {jupyter.returncode})",
                               tail(state.jupyter_out))
        try:
            status, body = probe(knox_port, "/gateway/default/jkg/api", state.ca_crt, (USER, password))
            if status == 200 and body and "version" in body:
                return
            last = f"{status}: {body}"
        except (OSError, http.client.HTTPException) as error:
            last = str(error)
        time.sleep(0.1)
    raise ClusterError(f"the Jupyter server did not answer within {JUPYTER_START_SECONDS} s ({last})",
                       tail(state.jupyter_out))


def start(state, knox_port, ambari_port, free_ports, gateway):
    """Starts the Jupyter server, the backend and the gateway (with the GATEWAY_DEFAULTS
    options as in gateway); returns the ports in use. Stops whatever it started when it fails."""
    state.make_layout()
    ensure_certificates(state)
    password = ensure_password(state)
    # Jupyter first: it takes the longest to come up, and the others start meanwhile.
    jupyter_started = time.monotonic()
    jupyter, jupyter_address = start_jupyter(state)
    backend = None
    try:
        backend, backend_address = start_backend(state, gateway["sessions"] == "on")
        for attempt in range(1, FREE_PORT_ATTEMPTS + 1):
            if free_ports:
                knox_port = free_port()
                ambari_port = free_port(exclude=(knox_port,))
            busy = [(name, port) for name, port in (("Knox", knox_port), ("Ambari", ambari_port))
                    if not port_is_free(port)]
            if busy and free_ports:
                continue
            for name, port in busy:
                raise ClusterError(f"the {name} port {port} is in use (another dev cluster?); "
                                   f"choose one with --{name.lower()}-port N or use --free-ports")
            render_nginx(state, knox_port, ambari_port, backend_address, jupyter_address, gateway["rate_limit"])
            nginx = start_nginx(state)
            try:
                wait_ready(state, nginx, knox_port, ambari_port, password)
                wait_jupyter(state, jupyter, jupyter_started, knox_port, password)
                return knox_port, ambari_port
            except BaseException as error:
                stop_process(nginx.pid, state, "nginx")
                nginx.wait()
                # Another program may take a free port between our check and nginx's bind.
                if not (isinstance(error, ClusterError) and free_ports and attempt < FREE_PORT_ATTEMPTS
                        and "Address already in use" in tail(state.error_log, 5)):
                    raise
        raise ClusterError(f"no free pair of ports found in {FREE_PORT_ATTEMPTS} attempts")
    except BaseException:
        if backend:
            stop_process(backend.pid, state, "backend")
            backend.wait()
        stop_jupyter(jupyter.pid, state)
        jupyter.wait()
        remove_run_files(state)
        raise


def read_env(state):
    values = {}
    try:
        with open(state.env, encoding="utf-8") as f:
            for line in f:
                key, sep, value = line.strip().partition("=")
                if sep:
                    values[key] = shlex.split(value)[0] if value else ""
    except FileNotFoundError:
        pass
    return values


def write_env(state, knox_port, ambari_port, gateway):
    values = {
        "DEVCLUSTER_ENDPOINT": ENDPOINT,
        "DEVCLUSTER_KNOX_PORT": str(knox_port),
        "DEVCLUSTER_AMBARI_PORT": str(ambari_port),
        "DEVCLUSTER_USER": USER,
        "DEVCLUSTER_PASSWORD_FILE": state.password,
        "DEVCLUSTER_CA_FILE": state.ca_crt,
        "DEVCLUSTER_SESSIONS": gateway["sessions"],
        "DEVCLUSTER_RATE_LIMIT": gateway["rate_limit"],
    }
    write_file(state.env, "".join(f"{k}={shlex.quote(v)}\n" for k, v in values.items()), 0o644)
    return values


def describe(state, values):
    return "\n".join([
        f"Dev cluster running (state: {state.root})",
        f"  endpoint:      {values['DEVCLUSTER_ENDPOINT']}",
        f"  Knox port:     {values['DEVCLUSTER_KNOX_PORT']}",
        f"  Ambari port:   {values['DEVCLUSTER_AMBARI_PORT']}",
        f"  user:          {values['DEVCLUSTER_USER']}",
        f"  password file: {values['DEVCLUSTER_PASSWORD_FILE']}",
        f"  CA file:       {values['DEVCLUSTER_CA_FILE']}",
        f"  logs:          {state.logs}",
        *gateway_line(values),
        f"export SSL_CERT_FILE={shlex.quote(values['DEVCLUSTER_CA_FILE'])}",
    ])


def gateway_options(values):
    """The gateway options a running cluster was started with, from its env values."""
    return {name: values.get(f"DEVCLUSTER_{name.upper()}", default) for name, default in GATEWAY_DEFAULTS.items()}


def gateway_line(values):
    """A line for the bench options in use; none for the usual gateway."""
    options = gateway_options(values)
    parts = []
    if options["sessions"] != "on":
        parts.append("sessions off")
    if options["rate_limit"]:
        parts.append(f"rate limit {options['rate_limit']}/s per connection")
    return [f"  gateway:       {', '.join(parts)}"] if parts else []


def report_failure(error):
    print(f"devcluster: {error.args[0]}", file=sys.stderr)
    if len(error.args) > 1 and error.args[1].strip():
        print("--- log tail ---", file=sys.stderr)
        print(error.args[1].rstrip(), file=sys.stderr)
