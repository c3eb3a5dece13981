"""An HTTP CONNECT proxy for the client's tests, standard library only.

    with ConnectProxy() as proxy:                 # proxy.port
        ...                                       # run the client with https_proxy=http://127.0.0.1:<port>
    proxy.targets                                 # ["127.0.0.1:8443", ...]
"""

import selectors
import socket
import time

from loopback_server import LoopbackServer

TIMEOUT = 30  # seconds a tunnel may stay idle, and any other blocking step may take
POLL = 0.2  # how often a waiting tunnel looks at stop()
MAX_HEAD = 64 << 10
LOOPBACK = ("127.0.0.1", "localhost", "[::1]")


class ConnectProxy(LoopbackServer):
    """Serves CONNECT requests on 127.0.0.1 (a free port) in background threads, tunnelling
    bytes both ways to loopback targets only; anything else is refused (405 for another
    method, 403 for another host, 502 when the target does not answer).

    With login=True it asks every request for a login (407) instead, as a proxy that needs
    one does, and opens no tunnel.

    Recorded: targets, the "host:port" of each tunnel opened, in order; asked, the "host:port"
    of every CONNECT received, tunnelled or not."""

    name = "connect-proxy"

    def __init__(self, timeout=TIMEOUT, login=False):
        super().__init__(timeout)
        self.login = login
        self.targets = []
        self.asked = []

    def _serve(self):
        for client in self._accepted():
            self._spawn(self._tunnel, client)

    def _tunnel(self, client):
        with client:
            client.settimeout(self.timeout)
            head, rest = self._read_head(client)
            if head is None:
                return
            method, _, target = head.split(b"\r\n", 1)[0].decode("latin-1").partition(" ")
            target = target.partition(" ")[0]
            host, _, port = target.rpartition(":")
            if method != "CONNECT":
                return client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            self.asked.append(target)
            if self.login:
                return client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                      b"Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n")
            if host not in LOOPBACK or not port.isdigit():
                return client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            try:
                upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=self.timeout)
            except OSError:
                return client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            with upstream:
                self.targets.append(target)
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
                self._relay(client, upstream)

    def _read_head(self, client):
        """The request head and any bytes after it, or (None, None) when the client gives none."""
        data = b""
        while b"\r\n\r\n" not in data:
            if len(data) > MAX_HEAD:
                return None, None
            try:
                chunk = client.recv(1 << 16)
            except OSError:
                return None, None
            if not chunk:
                return None, None
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        return head, rest

    def _relay(self, client, upstream):
        """Copies both ways until both sides have finished sending, the tunnel has been idle
        for the time-out, or the proxy stops."""
        other = {client: upstream, upstream: client}
        open_sides = {client, upstream}
        idle_since = time.monotonic()
        with selectors.DefaultSelector() as selector:
            for sock in open_sides:
                selector.register(sock, selectors.EVENT_READ)
            while open_sides and not self._stopping.is_set() and time.monotonic() - idle_since < self.timeout:
                for key, _ in selector.select(POLL):
                    sock = key.fileobj
                    try:
                        data = sock.recv(1 << 16)
                        if data:
                            other[sock].sendall(data)
                        else:
                            other[sock].shutdown(socket.SHUT_WR)
                    except OSError:
                        return
                    idle_since = time.monotonic()
                    if not data:
                        selector.unregister(sock)
                        open_sides.discard(sock)
