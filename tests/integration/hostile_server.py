"""A TLS server on loopback that misbehaves in one chosen way on every request, for the tests
that run the commands against a bad server.

    with HostileServer(cert, key, "html") as server:   # server.port
        ...                                             # run a command against 127.0.0.1:server.port
    server.targets                                      # the request targets as they arrived

Modes:
    stall-tls        accepts the connection and never speaks TLS
    no-answer        reads the request and never answers
    stall-headers    sends the answer's head and no body
    stall-body       sends the head and part of the body, then nothing
    short-body       sends the head and part of the body, then closes
    html             200 with a single-sign-on page
    empty-object     200 with {}
    null             200 with null
    deep             200 with a JSON list nested 100,000 deep
    huge             200 with 65 MiB of JSON whitespace before {}
    http-redirect    307 to the same target over plain http
    echo             404 with the target as it arrived, as Livy words a failure
    short-download   a file status of 1000 bytes, then the file's 10 first bytes without a length
    ranges-from-start  a file of RANGED_SIZE bytes (ranged_file()) whose ranges come from its start
    ranges-whole     the same file, every range answered with the whole file
    blank-after-listing   200 without a length: a whole listing, then white space without end
    wrong-then-entries    200 without a length: a listing whose first entry has a text length,
                          then entries without end
    huge-name             200 without a length: a listing whose first name never ends
    endless-log      Livy log pages of 1000 lines of 1000 bytes whose total stays 60 pages ahead
    short-log        a Livy log page of 120 lines of a total of 400, then pages without lines
    logs-moved-html  an ended application without attempts whose log folders do not exist, Ambari
                     and the ResourceManager's application record a single-sign-on page
    logs-moved-stall the same, Ambari and the application record never answered
    follow-stall     batch 7 running at the first request; every later one never answered
"""

import json
import random
import re
import socket
import ssl
import unittest

from loopback_server import LoopbackServer
from support import ClusterHome
from ws_peer import cluster_certificate

TIMEOUT = 30  # seconds any one blocking step may take
MAX_HEAD = 64 << 10
PARTIAL = b'{"id": 7, "state": '

MODES = ("stall-tls", "no-answer", "stall-headers", "stall-body", "short-body", "html", "empty-object", "null",
         "deep", "huge", "http-redirect", "echo", "short-download", "ranges-from-start", "ranges-whole")
RANGED_SIZE = (64 << 20) + 3  # just large enough to be downloaded in ranges


def ranged_file():
    """The content the ranges modes serve: bytes without a short period, the same every run."""
    return random.Random(7).randbytes(RANGED_SIZE)


# Listings that never end, each past a different fault: (the start, what is sent after it
# again and again).
ENDLESS_LISTINGS = {
    "blank-after-listing": (b'{"FileStatuses": {"FileStatus": []}}', b" " * 65536),
    "wrong-then-entries": (b'{"FileStatuses": {"FileStatus": [{"length": "5"}',
                           b', {"pathSuffix": "x", "length": 1, "type": "FILE"}' * 1024),
    "huge-name": (b'{"FileStatuses": {"FileStatus": [{"pathSuffix": "', b"n" * 65536),
}
MODES += tuple(ENDLESS_LISTINGS)
MODES += ("endless-log", "short-log")
MODES += ("logs-moved-html", "logs-moved-stall")
MODES += ("follow-stall",)
FOLLOWED_BATCH = {"id": 7, "state": "running", "appId": "application_1_0001", "appInfo": {}, "log": []}


def head(status, content_type=None, length=None, extra=()):
    lines = [f"HTTP/1.1 {status} {'OK' if status == 200 else 'Other'}", "Connection: close", *extra]
    if content_type:
        lines.append(f"Content-Type: {content_type}")
    if length is not None:
        lines.append(f"Content-Length: {length}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def complete(status, content_type, body):
    return head(status, content_type, len(body)) + body


class HostileServer(LoopbackServer):
    name = "hostile-server"

    def __init__(self, certfile, keyfile, mode, timeout=TIMEOUT):
        super().__init__(timeout)
        assert mode in MODES, mode
        self.mode = mode
        self.targets = []
        self._content = ranged_file() if mode.startswith("ranges-") else b""
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(certfile, keyfile)

    def _serve(self):
        for raw in self._accepted():
            self._spawn(self._connection, raw)

    def _stall(self, sock):
        """Holds the connection open, sending nothing, until the client leaves or stop()."""
        sock.settimeout(0.2)
        while not self._stopping.is_set():
            try:
                if not sock.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def _connection(self, raw):
        try:
            raw.settimeout(self.timeout)
            if self.mode == "stall-tls":
                return self._stall(raw)
            with self._context.wrap_socket(raw, server_side=True) as tls:
                target = self._read_request(tls)
                self.targets.append(target)
                self._answer(tls, target)
        except (OSError, ValueError):
            pass  # the client went away: what it did about it is the test's to judge
        finally:
            raw.close()

    def _read_request(self, sock):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk or len(data) > MAX_HEAD:
                raise ValueError("no request head")
            data += chunk
        request_head, _, body = data.partition(b"\r\n\r\n")
        lines = request_head.decode("latin-1").split("\r\n")
        fields = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
        if "content-length" in fields:
            remaining = int(fields["content-length"]) - len(body)
            while remaining > 0:
                chunk = sock.recv(min(remaining, 65536))
                if not chunk:
                    break
                remaining -= len(chunk)
        elif fields.get("transfer-encoding", "").lower() == "chunked":
            while not body.endswith(b"0\r\n\r\n"):
                chunk = sock.recv(65536)
                if not chunk:
                    break
                body += chunk
        return lines[0].split(" ")[1]

    def _answer(self, sock, target):
        mode = self.mode
        if mode in ("endless-log", "short-log"):
            return self._log_page(sock, target)
        if mode.startswith("logs-moved-"):
            return self._logs_moved(sock, target)
        if mode == "follow-stall":
            return self._followed_then_stalled(sock)
        if mode == "no-answer":
            self._stall(sock)
        elif mode == "stall-headers":
            sock.sendall(head(200, "application/json", 100))
            self._stall(sock)
        elif mode in ("stall-body", "short-body"):
            sock.sendall(head(200, "application/json", 1000) + PARTIAL)
            if mode == "stall-body":
                self._stall(sock)
        elif mode == "html":
            sock.sendall(complete(200, "text/html", b"<html><body>Sign in to continue</body></html>"))
        elif mode in ("empty-object", "null"):
            sock.sendall(complete(200, "application/json", b"{}" if mode == "empty-object" else b"null"))
        elif mode == "deep":
            sock.sendall(complete(200, "application/json", b"[" * 100000 + b"]" * 100000))
        elif mode == "huge":
            blank, size = b" " * (1 << 20), 65 << 20
            sock.sendall(head(200, "application/json", size + 2))
            for _ in range(size // len(blank)):
                sock.sendall(blank)
            sock.sendall(b"{}")
        elif mode == "http-redirect":
            sock.sendall(head(307, extra=[f"Location: http://127.0.0.1:{self.port}{target}", "Content-Length: 0"]))
        elif mode == "echo":
            sock.sendall(complete(404, "application/json", json.dumps({"msg": f"Not found: {target}"}).encode()))
        elif mode == "short-download":
            self._short_download(sock, target)
        elif mode in ("ranges-from-start", "ranges-whole"):
            self._ignored_ranges(sock, target)
        elif mode in ENDLESS_LISTINGS:
            self._endless(sock, *ENDLESS_LISTINGS[mode])

    @staticmethod
    def _file_status(sock, length):
        status = {"FileStatus": {"length": length, "type": "FILE", "permission": "644", "owner": "u",
                                 "group": "g", "modificationTime": 0, "replication": 1, "blockSize": 1 << 27,
                                 "accessTime": 0, "pathSuffix": ""}}
        sock.sendall(complete(200, "application/json", json.dumps(status).encode()))

    def _endless(self, sock, start, repeated):
        """A 200 whose body ends with the connection: start, then repeated until the client
        leaves or stop()."""
        sock.sendall(head(200, "application/json") + start)
        while not self._stopping.is_set():
            sock.sendall(repeated)

    def _short_download(self, sock, target):
        if "op=GETFILESTATUS" in target:
            self._file_status(sock, 1000)
        else:
            sock.sendall(head(200, "application/octet-stream") + b"0123456789")

    def _ignored_ranges(self, sock, target):
        """One stream gets the file; a range gets its length from the start, or the whole file."""
        if "op=GETFILESTATUS" in target:
            return self._file_status(sock, RANGED_SIZE)
        body = memoryview(self._content)
        length = re.search(r"[?&]length=(\d+)", target)
        if "offset=" in target and length and self.mode == "ranges-from-start":
            body = body[:int(length.group(1))]
        sock.sendall(head(200, "application/octet-stream", len(body)))
        sock.sendall(body)

    def _log_page(self, sock, target):
        """A page of a Livy batch log from the `from` the target asks for."""
        query = dict(part.partition("=")[::2] for part in target.partition("?")[2].split("&"))
        start = int(query.get("from", "0"))
        if self.mode == "endless-log":
            lines, total = [f"line {n} " + "x" * 990 for n in range(start, start + 1000)], start + 60000
        else:
            lines, total = [f"line {n}" for n in range(start, 120)], 400
        page = {"id": 7, "from": start, "total": total, "log": lines}
        sock.sendall(complete(200, "application/json", json.dumps(page).encode()))

    def _logs_moved(self, sock, target):
        """Right about the application, its folders missing, the rest in the mode's way."""
        if target.endswith("/state"):
            sock.sendall(complete(200, "application/json", b'{"state": "FINISHED"}'))
        elif target.endswith("/appattempts"):
            sock.sendall(complete(200, "application/json", b'{"appAttempts": {"appAttempt": []}}'))
        elif "op=LISTSTATUS" in target:
            missing = {"RemoteException": {"exception": "FileNotFoundException", "message": "File does not exist",
                                           "javaClassName": "java.io.FileNotFoundException"}}
            sock.sendall(complete(404, "application/json", json.dumps(missing).encode()))
        elif self.mode == "logs-moved-stall":
            self._stall(sock)
        else:
            sock.sendall(complete(200, "text/html", b"<html><body>Sign in to continue</body></html>"))


    def _followed_then_stalled(self, sock):
        """A job that a follow finds running, then a server that has gone quiet."""
        if len(self.targets) == 1:
            sock.sendall(complete(200, "application/json", json.dumps(FOLLOWED_BATCH).encode()))
        else:
            self._stall(sock)


class HostileServerCase(unittest.TestCase):
    """Tests that run the commands against hostile servers: a settings home of their own and
    the certificate the servers present."""

    @classmethod
    def setUpClass(cls):
        cls.home = ClusterHome()
        cls.cert, cls.key = cluster_certificate()

    @classmethod
    def tearDownClass(cls):
        cls.home.cleanup()
