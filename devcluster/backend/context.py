"""What the services share: the state directory, the cluster user and its password, the
gateway's login sessions."""

import hmac
import logging
import os

from .sessions import Sessions

CLUSTER_USER = "clsadmin"


class Context:
    def __init__(self, state_dir, sessions=True):
        self.state_dir = os.path.abspath(state_dir)
        # Services keep their files (HDFS contents, batch records) under here.
        self.data_dir = os.path.join(self.state_dir, "data")
        os.makedirs(self.data_dir, mode=0o700, exist_ok=True)
        self.user = CLUSTER_USER
        self.password = read_password(os.path.join(self.state_dir, "password"))
        self.log = logging.getLogger("devcluster")
        self.sessions = Sessions(self, sessions)

    def check_credentials(self, auth):
        """True when auth, a (user, password) pair or None, is the cluster's user."""
        if auth is None:
            return False
        user, password = auth
        return hmac.compare_digest(user.encode(), self.user.encode()) and \
            hmac.compare_digest(password.encode(), self.password.encode())


def read_password(path):
    with open(path, encoding="utf-8") as f:
        return f.read().rstrip("\r\n")
