"""A whole cluster: its start in order (certificates, password, Jupyter, backend, gateway,
readiness), its stop, and what up records and prints about it."""

import contextlib
import os
import shlex
import time

from . import env_file
from .backend_server import start_backend
from .certificates import ensure_certificates
from .errors import ClusterError
from .jupyter import start_jupyter, stop_jupyter
from .nginx import render_nginx, start_nginx
from .passwords import USER, ensure_password
from .ports import free_port, port_is_free
from .processes import remove_run_files, running, stop_process, tail
from .readiness import wait_jupyter, wait_ready

ENDPOINT = "https://127.0.0.1"
DEFAULT_KNOX_PORT = 8443
DEFAULT_AMBARI_PORT = 9443
FREE_PORT_ATTEMPTS = 3
# The Knox port's bench options, as up's flags set them: session cookies on or off, and a
# per-connection rate limit in nginx's size syntax ("" for none).
GATEWAY_DEFAULTS = {"sessions": "on", "rate_limit": ""}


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


def read_env(state):
    """The running cluster's env values; none when it has no env file."""
    try:
        return env_file.read(state.env)
    except FileNotFoundError:
        return {}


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
    env_file.write(state.env, values)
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
