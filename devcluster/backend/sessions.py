"""The gateway's login sessions, as a directory-backed gateway keeps them: a request that
does not bring back a session cookie has its password checked, which costs a directory bind
(a deliberate PASSWORD_CHECK_SECONDS here), and a good check opens a session whose cookie
later requests return to skip the bind. Sessions live in memory for the backend's life.

services/gateway_session.py answers nginx's auth_request subrequests with this; the
diagnostics service shows the counters.
"""

import collections
import secrets
import threading
import time

COOKIE = "KNOXSESSIONID"
COOKIE_ATTRIBUTES = "Path=/gateway; Secure; HttpOnly"
PASSWORD_CHECK_SECONDS = 0.020
# Clients that never return the cookie (curl) open a session per request: the oldest go first.
MAX_SESSIONS = 10000


class Sessions:
    def __init__(self, context, enabled=True):
        self._context = context
        self.enabled = enabled
        self._lock = threading.Lock()
        self._users = collections.OrderedDict()  # session id -> user
        self._password_checks = 0

    def user_of(self, cookie_header):
        """The user of the first known session id the Cookie header carries, or None."""
        if not self.enabled:
            return None
        for item in cookie_header.split(";"):
            name, _, value = item.strip().partition("=")
            if name == COOKIE:
                with self._lock:
                    user = self._users.get(value)
                if user is not None:
                    return user
        return None

    def check_password(self, auth):
        """Binds as (user, password), slowly; True when they are the cluster's user."""
        with self._lock:
            self._password_checks += 1
        time.sleep(PASSWORD_CHECK_SECONDS)
        return self._context.check_credentials(auth)

    def open(self, user):
        """A new session for user: the Set-Cookie value, or None when sessions are off."""
        if not self.enabled:
            return None
        session = secrets.token_urlsafe(24)
        with self._lock:
            self._users[session] = user
            while len(self._users) > MAX_SESSIONS:
                self._users.popitem(last=False)
        return f"{COOKIE}={session}; {COOKIE_ATTRIBUTES}"

    def counters(self):
        with self._lock:
            return {"enabled": self.enabled, "password_checks": self._password_checks,
                    "sessions": len(self._users)}
