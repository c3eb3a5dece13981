"""The cluster's one user and its password, which the gateway and the services check."""

import os
import secrets

from .errors import ClusterError
from .state import write_file

USER = "clsadmin"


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
