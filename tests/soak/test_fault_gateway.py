"""The fault-injecting gateway in front of the dev cluster's Knox port: what it passes on is
what the cluster answered, byte for byte, with the cluster's redirects brought back through it;
each fault does what it says to the exchange it meets; the same seed takes the same decisions."""

import base64
import http.client
import json
import socket
import ssl
import sys
import time
import unittest
import uuid
from contextlib import closing
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "integration"))
from fault_gateway import FAULTS, FaultGateway  # noqa: E402
from support import devcluster  # noqa: E402
from test_devcluster_jupyter import kernel_info_request  # noqa: E402
from ws_peer import OP_TEXT, WsClient, cluster_certificate  # noqa: E402

TIMEOUT = 30
STALL_SECONDS = 1
WEBHDFS = "/gateway/default/webhdfs/v1"
BROKEN = (ConnectionResetError, ssl.SSLEOFError)  # an end without TLS's close, a reset included


def setUpModule():
    global CLUSTER, KNOX, CONTEXT, AUTHORIZATION, HOME
    CLUSTER = devcluster()
    KNOX = int(CLUSTER["DEVCLUSTER_KNOX_PORT"])
    CONTEXT = ssl.create_default_context(cafile=CLUSTER["DEVCLUSTER_CA_FILE"])
    credentials = f"{CLUSTER['DEVCLUSTER_USER']}:{CLUSTER['DEVCLUSTER_PASSWORD']}"
    AUTHORIZATION = "Basic " + base64.b64encode(credentials.encode()).decode()
    HOME = f"/user/{CLUSTER['DEVCLUSTER_USER']}"


def gateway(seed=1, fault_rate=0.0, faults=FAULTS[1:]):
    cert, key = cluster_certificate()
    return FaultGateway(KNOX, cert, key, CLUSTER["DEVCLUSTER_CA_FILE"], seed, fault_rate=fault_rate,
                        stall_seconds=STALL_SECONDS, faults=faults, timeout=TIMEOUT)


def connect(port, host="127.0.0.1", timeout=TIMEOUT):
    return http.client.HTTPSConnection(host, port, context=CONTEXT, timeout=timeout)


def send(connection, method, target, body=None, headers=None):
    """(status, headers, body) of one request on a kept-alive connection, to a path or to an
    absolute URL of the connection's origin; an iterable body goes chunked."""
    target = target.partition(f":{connection.port}")[2] if target.startswith("https://") else target
    connection.request(method, target, body=body, headers={"Authorization": AUTHORIZATION, **(headers or {})})
    answer = connection.getresponse()
    return answer.status, answer.headers, answer.read()


def send_once(port, method, target, body=None, headers=None, host="127.0.0.1"):
    """send() on a connection of its own."""
    with closing(connect(port, host)) as connection:
        return send(connection, method, target, body, headers)


def exists(path):
    return send_once(KNOX, "GET", f"{WEBHDFS}{path}?op=GETFILESTATUS")[0] == 200


def raw_exchange(port, request, timeout=TIMEOUT):
    """The bytes that came back for request (sent whole) until the gateway ended the
    connection, and how it ended: None for the TLS close, else the exception (a reset is an
    EOF in violation of the protocol to Python's TLS)."""
    with CONTEXT.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=timeout),
                             server_hostname="127.0.0.1", suppress_ragged_eofs=False) as sock:
        sock.sendall(request)
        received = b""
        try:
            while data := sock.recv(1 << 16):
                received += data
        except OSError as error:
            return received, error
        return received, None


def request_bytes(method, target, lines=()):
    head = [f"{method} {target} HTTP/1.1", "Host: 127.0.0.1", f"Authorization: {AUTHORIZATION}", *lines]
    return ("\r\n".join(head) + "\r\n\r\n").encode()


class PassTest(unittest.TestCase):

    def test_answers_pass_unchanged(self):
        missing = f"{HOME}/missing-{uuid.uuid4().hex}"
        cases = [  # target, framing of the cluster's answer
            (f"{WEBHDFS}/user?op=GETFILESTATUS", "Content-Length"),
            (f"{WEBHDFS}/user?op=LISTSTATUS", "Transfer-Encoding"),
            (f"{WEBHDFS}{missing}?op=GETFILESTATUS", "Content-Length"),
        ]
        with gateway() as proxy, closing(connect(proxy.port)) as through:  # kept alive between requests
            for target, framing in cases:
                with self.subTest(target=target):
                    direct = send_once(KNOX, "GET", target)
                    passed = send(through, "GET", target)
                    self.assertEqual((passed[0], passed[2]), (direct[0], direct[2]))
                    self.assertIsNotNone(passed[1][framing])
                    self.assertEqual(passed[1]["Content-Type"], direct[1]["Content-Type"])
            self.assertEqual([fault for *_, fault in proxy.decisions], ["pass"] * len(cases))
            self.assertEqual(proxy.decisions[0][1:3], ("GET", f"{WEBHDFS}/user"))

    def test_redirects_to_the_cluster_come_back_through_the_gateway(self):
        path = f"{HOME}/redirect-{uuid.uuid4().hex}"
        with gateway() as proxy:
            for host in ("127.0.0.1", "localhost"):
                with self.subTest(host=host):
                    direct = send_once(KNOX, "PUT", f"{WEBHDFS}{path}?op=CREATE", host=host)
                    passed = send_once(proxy.port, "PUT", f"{WEBHDFS}{path}?op=CREATE", host=host)
                    self.assertEqual((direct[0], passed[0]), (307, 307))
                    prefix = f"https://{host}:{KNOX}/gateway/default/webhdfs/data/v1/webhdfs/v1{path}?"
                    self.assertTrue(direct[1]["Location"].startswith(prefix), direct[1]["Location"])
                    self.assertEqual(passed[1]["Location"],
                                     direct[1]["Location"].replace(f":{KNOX}/", f":{proxy.port}/", 1))

    def test_a_large_chunked_upload_and_its_download(self):
        path = f"{HOME}/upload-{uuid.uuid4().hex}"
        content = bytes(range(251)) * (5 * 4177)  # a little over 5 MiB, no short period
        with gateway() as proxy:
            status, headers, _ = send_once(proxy.port, "PUT", f"{WEBHDFS}{path}?op=CREATE")
            self.assertEqual(status, 307)
            pieces = (content[i:i + 100_000] for i in range(0, len(content), 100_000))
            status, headers, _ = send_once(proxy.port, "PUT", headers["Location"], pieces)
            self.assertEqual(status, 201)
            self.assertTrue(headers["Location"].startswith(f"https://127.0.0.1:{proxy.port}{WEBHDFS}{path}"))
            _, _, status_body = send_once(KNOX, "GET", f"{WEBHDFS}{path}?op=GETFILESTATUS")
            self.assertEqual(json.loads(status_body)["FileStatus"]["length"], len(content))
            with closing(connect(proxy.port)) as through:
                status, headers, _ = send(through, "GET", f"{WEBHDFS}{path}?op=OPEN")
                self.assertEqual(status, 307)
                status, _, downloaded = send(through, "GET", headers["Location"])
            self.assertEqual((status, downloaded == content), (200, True))

    def test_a_websocket_is_relayed_and_never_faulted(self):
        status, _, body = send_once(KNOX, "POST", "/gateway/default/jkg/api/kernels",
                               json.dumps({"name": "python3"}).encode(), {"Content-Type": "application/json"})
        self.assertEqual(status, 201, body)
        kernel = json.loads(body)["id"]
        try:
            with gateway(fault_rate=1.0) as proxy:
                path = f"/gateway/default/jkgws/api/kernels/{kernel}/channels"
                with WsClient(proxy.port, path, CLUSTER["DEVCLUSTER_CA_FILE"], {"Authorization": AUTHORIZATION}) as ws:
                    self.assertEqual(ws.status, 101)
                    request = kernel_info_request()
                    ws.send_text(json.dumps(request))
                    deadline = time.monotonic() + 60
                    message = {"header": {}}
                    while message["header"].get("msg_type") != "kernel_info_reply":
                        opcode, payload = ws.receive(deadline - time.monotonic())
                        self.assertEqual(opcode, OP_TEXT)
                        message = json.loads(payload)
                    self.assertEqual(message["parent_header"]["msg_id"], request["header"]["msg_id"])
                self.assertEqual(proxy.decisions, [(0, "GET", path, "pass")])
        finally:
            send_once(KNOX, "DELETE", f"/gateway/default/jkg/api/kernels/{kernel}")


class FaultTest(unittest.TestCase):

    def test_answers_made_up_by_the_gateway(self):
        cases = [  # fault, status, Retry-After, content type
            ("502", 502, None, "text/html"),
            ("503", 503, None, "text/html"),
            ("504", 504, None, "text/html"),
            ("429", 429, None, "text/html"),
            ("503-retry-after", 503, "1", "text/html"),
            ("429-retry-after", 429, "1", "text/html"),
            ("wrong-record", 200, None, "text/html; charset=utf-8"),
        ]
        for fault, status, retry_after, content_type in cases:
            with self.subTest(fault=fault), gateway(fault_rate=1.0, faults=(fault,)) as proxy, \
                    closing(connect(proxy.port)) as through:
                for attempt in range(2):  # the request's body read: the connection goes on
                    path = f"{HOME}/made-up-{uuid.uuid4().hex}"
                    answer = send(through, "PUT", f"{WEBHDFS}{path}?op=MKDIRS", b"a body to be read")
                    self.assertEqual((answer[0], answer[1]["Retry-After"], answer[1]["Content-Type"]),
                                     (status, retry_after, content_type))
                    self.assertEqual(int(answer[1]["Content-Length"]), len(answer[2]))
                    self.assertFalse(exists(path), "forwarded")
                if fault == "wrong-record":
                    self.assertIn(b"Sign in", answer[2])
                self.assertEqual(proxy.counts_snapshot(), dict.fromkeys(FAULTS, 0) | {fault: 2})

    def test_resets_before_and_after_forwarding(self):
        for fault, forwarded in (("reset-before", False), ("reset-after", True)):
            with self.subTest(fault=fault), gateway(fault_rate=1.0, faults=(fault,)) as proxy:
                path = f"{HOME}/reset-{uuid.uuid4().hex}"
                received, ending = raw_exchange(proxy.port, request_bytes("PUT", f"{WEBHDFS}{path}?op=MKDIRS"))
                self.assertEqual(received, b"")
                self.assertIsInstance(ending, BROKEN)
                self.assertEqual(exists(path), forwarded)

    def test_a_stall_sends_nothing_and_forwards_nothing(self):
        path = f"{HOME}/stall-{uuid.uuid4().hex}"
        with gateway(fault_rate=1.0, faults=("stall",)) as proxy:
            request = request_bytes("PUT", f"{WEBHDFS}{path}?op=MKDIRS", ["Content-Length: 4"]) + b"body"
            received, ending = raw_exchange(proxy.port, request, timeout=STALL_SECONDS)
            self.assertEqual((received, type(ending)), (b"", TimeoutError))
            started = time.monotonic()
            received, ending = raw_exchange(proxy.port, request, timeout=STALL_SECONDS + 2)
            self.assertEqual((received, ending), (b"", None))
            self.assertGreater(time.monotonic() - started, STALL_SECONDS)
            self.assertFalse(exists(path))

    def test_a_cut_answer_ends_before_its_body_does(self):
        path = f"{HOME}/cut-{uuid.uuid4().hex}"
        content = bytes(range(256)) * 1024
        _, headers, _ = send_once(KNOX, "PUT", f"{WEBHDFS}{path}?op=CREATE")
        self.assertEqual(send_once(KNOX, "PUT", headers["Location"], content)[0], 201)
        _, headers, _ = send_once(KNOX, "GET", f"{WEBHDFS}{path}?op=OPEN")
        data_target = headers["Location"].partition(f":{KNOX}")[2]
        for seed in range(4):
            with self.subTest(seed=seed), gateway(seed, fault_rate=1.0, faults=("cut",)) as proxy:
                received, ending = raw_exchange(proxy.port, request_bytes("GET", data_target))
                head, _, body = received.partition(b"\r\n\r\n")
                self.assertIn(b"\r\nContent-Length: 262144", head)
                self.assertLess(len(body), len(content))
                self.assertEqual(body, content[:len(body)])
                self.assertIsInstance(ending, BROKEN)

                received, ending = raw_exchange(proxy.port, request_bytes("GET", f"{WEBHDFS}/user?op=LISTSTATUS"))
                self.assertIn(b"\r\nTransfer-Encoding: chunked", received)
                self.assertFalse(received.endswith(b"\r\n0\r\n\r\n"), received[-100:])
                self.assertIsInstance(ending, BROKEN)

                received, ending = raw_exchange(proxy.port, request_bytes("GET", f"{WEBHDFS}{path}?op=OPEN"))
                self.assertEqual(received, b"", "a redirect has no body to cut: reset after its head")
                self.assertIsInstance(ending, BROKEN)

    def test_the_same_seed_takes_the_same_decisions(self):
        def decisions(seed):
            with gateway(seed, fault_rate=0.5) as proxy:
                for n in range(24):
                    try:
                        with closing(connect(proxy.port, timeout=STALL_SECONDS)) as connection:
                            send(connection, "GET", f"{WEBHDFS}/n{n}?op=GETFILESTATUS")
                    except (OSError, http.client.HTTPException):
                        pass
                return proxy.decisions, proxy.counts_snapshot()

        first, counts = decisions(11)
        self.assertEqual(decisions(11), (first, counts))
        self.assertNotEqual(decisions(12)[0], first)
        self.assertEqual([(n, path) for n, _, path, _ in first], [(n, f"{WEBHDFS}/n{n}") for n in range(24)])
        self.assertEqual(sum(counts.values()), 24)
        self.assertTrue(8 <= counts["pass"] <= 16, counts)

    def test_malformed_requests_get_400_and_the_close(self):
        cases = [
            b"NONSENSE\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: twelve\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n",
            b"PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            b"GET / HTTP/1.1\r\nX-Long: " + b"x" * (70 << 10) + b"\r\n\r\n",
        ]
        with gateway(fault_rate=1.0, faults=("503",)) as proxy:
            for request in cases:
                with self.subTest(request=request[:60]):
                    received, ending = raw_exchange(proxy.port, request)
                    self.assertTrue(received.startswith(b"HTTP/1.1 400 "), received)
                    self.assertIsNone(ending)


if __name__ == "__main__":
    unittest.main()
