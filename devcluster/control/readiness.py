"""Waits at start until the cluster answers through the gateway as a client would reach it:
verified TLS, and the user's credentials on the Knox port."""

import base64
import http.client
import json
import ssl
import time

from .errors import ClusterError
from .passwords import USER
from .processes import tail

READY_SECONDS = 30
JUPYTER_START_SECONDS = 60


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
