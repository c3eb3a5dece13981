"""The cluster's TLS: a CA of its own, and the gateway's server certificate signed by it."""

import contextlib
import os
import secrets
import subprocess

from .errors import ClusterError
from .state import write_file

CA_DAYS = 3650
SERVER_DAYS = 825
RENEW_BEFORE_SECONDS = 30 * 86400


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
