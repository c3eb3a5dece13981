"""The Knox port's login check: nginx asks here (auth_request) before it passes any request
on, with the client's Authorization and Cookie headers, the request's URI in
X-Devcluster-Request and no body. 200 lets the request through, with a Set-Cookie for nginx
to add to the answer when a session was opened; 401 refuses it, and nginx then answers the
client 401 with this WWW-Authenticate.

Only nginx reaches this: it is mounted on the gateway's own port name, which no client
request carries (the gateway sets X-Devcluster-Port on every request it passes on).
"""

import urllib.parse
from http import HTTPStatus

MOUNTS = [("gateway", "/_devcluster/session")]
CHALLENGE = ("WWW-Authenticate", 'Basic realm="devcluster"')


def handle(ex):
    sessions = ex.context.sessions
    auth = ex.basic_auth()
    session_user = sessions.user_of(ex.headers.get("Cookie", ""))
    # A session stands for its user only: other credentials beside it are checked afresh.
    if session_user is not None and (auth is None or auth[0] == session_user):
        ex.send_empty(HTTPStatus.OK)
        return
    # Without credentials there is nothing to bind with: refused at once.
    good = auth is not None and sessions.check_password(auth)
    if auth is not None:
        # The path only: a query may hold secrets. Tests count the checks of their own paths.
        path = urllib.parse.urlsplit(ex.headers.get("X-Devcluster-Request", "")).path
        ex.context.log.info("password check of %s for %s: %s", auth[0], path, "good" if good else "refused")
    if not good:
        ex.send_empty(HTTPStatus.UNAUTHORIZED, [CHALLENGE])
        return
    cookie = sessions.open(auth[0])
    ex.send_empty(HTTPStatus.OK, [("Set-Cookie", cookie)] if cookie else [])
