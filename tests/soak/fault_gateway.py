"""A gateway that breaks exchanges on purpose, for the soak: it terminates TLS with the dev
cluster's certificate in front of one HTTPS port of the cluster and, request by request,
passes the exchange on untouched or injects one fault. The choices are seeded, so a run that
went wrong can be replayed with the same seed.

    with FaultGateway(knox_port, cert, key, ca, seed=7) as gateway:   # gateway.port
        ...                          # point the client at https://127.0.0.1:<gateway.port>
    gateway.decisions                # [(n, method, path, fault), ...]
    gateway.counts_snapshot()        # {fault: requests it was applied to}

Faults:
    reset-before     the request head read, the connection reset; nothing forwarded
    reset-after      the request forwarded whole and the answer's head read, then the reset
    cut              the answer passed on until a random part of its body, then the end
                     without TLS's close (one without a body: as reset-after)
    stall            the request read, then nothing for stall_seconds + 1 s, then the close
    502 503 504 429  that status, nothing forwarded (-retry-after: with Retry-After: 1)
    wrong-record     a 200 single-sign-on page, nothing forwarded
A WebSocket upgrade always passes, and the connection is then relayed as it is.
"""

import random
import selectors
import socket
import ssl
import struct
import sys
import threading
import time
from pathlib import Path

from http_wire import (PIECE, UNTIL_CLOSE, Cut, Head, Malformed, Sink, Stream, answer_framing, copy_body,
                       request_framing)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "integration"))
from loopback_server import LoopbackServer  # noqa: E402

FAULTS = ("pass", "reset-before", "reset-after", "cut", "stall", "502", "503", "504", "429",
          "503-retry-after", "429-retry-after", "wrong-record")
CUT_UNKNOWN_LENGTH = 64 << 10  # the most bytes a cut passes on of a body of unknown length
POLL = 0.2  # how often a relayed WebSocket looks at stop()
CLOSE_TIMEOUT = 1  # seconds a closing connection waits for the client's TLS close

STATUSES = {
    "502": (502, "Bad Gateway"),
    "503": (503, "Service Unavailable"),
    "504": (504, "Gateway Timeout"),
    "429": (429, "Too Many Requests"),
    "503-retry-after": (503, "Service Unavailable"),
    "429-retry-after": (429, "Too Many Requests"),
}
SIGN_IN_PAGE = (b"<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>\n"
                b"<form method=\"post\" action=\"/idp/login\"><p>Sign in to continue</p>\n"
                b"<input name=\"username\"><input name=\"password\" type=\"password\"></form>\n"
                b"</body></html>\n")


class Reset(Exception):
    """The client's connection is to end with a reset."""


def canned(status, reason, content_type, body, fields=()):
    lines = [f"HTTP/1.1 {status} {reason}", f"Content-Type: {content_type}", f"Content-Length: {len(body)}",
             *fields]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


BAD_REQUEST = canned(400, "Bad Request", "text/plain", b"bad request\n", ["Connection: close"])
BAD_GATEWAY = canned(502, "Bad Gateway", "text/plain", b"upstream unreachable\n", ["Connection: close"])


def host_part(host_field):
    """The host of a Host field, without its port."""
    if host_field.startswith("["):
        return host_field.partition("]")[0] + "]"
    name, _, port = host_field.rpartition(":")
    return name if name and port.isdigit() else host_field


class FaultGateway(LoopbackServer):
    """Serves TLS on 127.0.0.1 (a free port) and forwards to https://127.0.0.1:upstream_port,
    trusting cafile, one upstream connection per request. Each request on a client's
    connection is one decision: with probability fault_rate one of `faults` (uniformly), else
    "pass"; decision n comes from random.Random(f"{seed}:{n}"), so the same seed gives the
    same decisions for the same order of requests.

    What passes goes as it came but for what belongs to one hop: the client's connection is
    kept alive (Connection: close upstream), Host names the upstream's port, a Location at the
    upstream names this gateway (so that redirects come back through it), and the gateway
    answers Expect: 100-continue itself.

    Recorded, under a lock: counts, fault -> requests it was applied to ("pass" included;
    read it with counts_snapshot()); decisions, (n, method, path without query, fault) in
    order."""

    name = "fault-gateway"

    def __init__(self, upstream_port, cert, key, cafile, seed, fault_rate=0.3, stall_seconds=3,
                 faults=FAULTS[1:], timeout=30):
        super().__init__(timeout)
        if not faults or not set(faults) <= set(FAULTS):
            raise ValueError(f"faults {faults!r}: some of {FAULTS}")
        self.upstream_port = upstream_port
        self.seed = seed
        self.fault_rate = fault_rate
        self.stall_seconds = stall_seconds
        self.faults = tuple(faults)
        self.counts = dict.fromkeys(FAULTS, 0)
        self.decisions = []
        self._lock = threading.Lock()
        self._sequence = 0
        self._open = set()
        self._client_tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._client_tls.load_cert_chain(cert, key)
        self._upstream_tls = ssl.create_default_context(cafile=cafile)

    def counts_snapshot(self):
        with self._lock:
            return dict(self.counts)

    def set_fault_rate(self, rate):
        with self._lock:
            self.fault_rate = rate

    def stop(self):
        """Ends every connection at once (threads blocked on a socket wake up), then the server."""
        self._stopping.set()
        with self._lock:
            sockets = list(self._open)
        for sock in sockets:
            try:
                socket.socket.shutdown(sock, socket.SHUT_RDWR)  # below TLS: no record is sent
            except OSError:
                pass
        super().stop()

    def _spawn(self, target, *args):
        self._threads = [thread for thread in self._threads if thread.is_alive()]  # a soak opens thousands
        super()._spawn(target, *args)

    def _serve(self):
        for raw in self._accepted():
            self._spawn(self._connection, raw)

    def _decide(self, method, target, upgrade):
        """The fault for the next request, and the decision's random source, for what the fault
        draws."""
        with self._lock:
            n = self._sequence
            self._sequence += 1
            chance = random.Random(f"{self.seed}:{n}")
            fault = "pass"
            if chance.random() < self.fault_rate and not upgrade:
                fault = chance.choice(self.faults)
            self.counts[fault] += 1
            self.decisions.append((n, method, target.partition("?")[0], fault))
        return fault, chance

    def _track(self, sock, is_open=True):
        with self._lock:
            (self._open.add if is_open else self._open.discard)(sock)

    def _connection(self, raw):
        raw.settimeout(self.timeout)
        self._track(raw)
        try:
            client = self._client_tls.wrap_socket(raw, server_side=True)
        except OSError:
            return raw.close()
        finally:
            self._track(raw, False)
        self._track(client)
        ending = self._close
        try:
            stream = Stream(client)
            while not self._stopping.is_set() and self._exchange(client, stream):
                pass
        except Malformed:
            try:
                client.sendall(BAD_REQUEST)
            except OSError:
                pass
        except Reset:
            ending = self._reset
        except Cut:
            ending = self._cut_off
        except (OSError, ValueError):
            pass  # the client went away or idled past the time-out, or stop() ended it
        finally:
            self._track(client, False)
            ending(client)

    def _exchange(self, client, stream):
        """Serves one request of the client's connection; whether the connection goes on."""
        raw = stream.head()
        if raw is None:
            return False
        request = Head(raw)
        if len(request.start) != 3 or not request.start[2].startswith("HTTP/1."):
            raise Malformed(f"request line {request.start!r}")
        body = request_framing(request)
        method, target = request.start[0], request.start[1]
        upgrade = (request.get("Upgrade") or "").lower() == "websocket"
        fault, chance = self._decide(method, target, upgrade)
        if fault == "reset-before":
            raise Reset
        if request.has_token("Expect", "100-continue"):
            request.remove("Expect")  # answered here, whether the request goes on or not
            client.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        keep_alive = request.start[2] == "HTTP/1.1" and not request.has_token("Connection", "close")
        if fault in ("pass", "reset-after", "cut"):
            return self._forward(client, stream, request, body, upgrade, fault, chance) and keep_alive
        copy_body(stream, body, Sink())
        if fault == "stall":
            self._stopping.wait(self.stall_seconds + 1)
            return False
        closing = [] if keep_alive else ["Connection: close"]
        if fault == "wrong-record":
            client.sendall(canned(200, "OK", "text/html; charset=utf-8", SIGN_IN_PAGE, closing))
        else:
            status, reason = STATUSES[fault]
            retry_after = ["Retry-After: 1"] if fault.endswith("-retry-after") else []
            page = f"<html><body><h1>{status} {reason}</h1></body></html>\n".encode()
            client.sendall(canned(status, reason, "text/html", page, retry_after + closing))
        return keep_alive

    def _forward(self, client, stream, request, body, upgrade, fault, chance):
        """Sends the request upstream and passes its answer on (or breaks it as the fault says);
        whether the client's connection may go on."""
        host = host_part(request.get("Host") or "127.0.0.1")
        request.set("Host", f"{host}:{self.upstream_port}")
        if not upgrade:
            for hop in ("Connection", "Keep-Alive", "Proxy-Connection"):
                request.remove(hop)
            request.set("Connection", "close")
        try:
            upstream = self._upstream_tls.wrap_socket(
                socket.create_connection(("127.0.0.1", self.upstream_port), timeout=self.timeout),
                server_hostname="127.0.0.1")
        except OSError:
            client.sendall(BAD_GATEWAY)
            return False
        self._track(upstream)
        try:
            try:
                upstream.sendall(request.encode())
                copy_body(stream, body, Sink(upstream))
                whole = True
            except OSError:
                whole = False  # the upstream may have answered before it took the whole body
            return self._pass_answer(client, stream, upstream, request.start[0], fault, chance) and whole
        finally:
            self._track(upstream, False)
            upstream.close()

    def _pass_answer(self, client, stream, upstream, method, fault, chance):
        answers = Stream(upstream)
        try:
            while True:
                raw = answers.head()
                if raw is None:
                    raise Malformed("no answer")
                answer = Head(raw)
                if fault == "reset-after":
                    raise Reset
                self._rewrite_location(answer)
                status = answer.start[1]
                if not (status.isascii() and status.isdigit() and len(status) == 3):
                    raise Malformed(f"status {status!r}")
                if status == "101":
                    client.sendall(answer.encode())
                    self._relay(client, stream, upstream, answers)
                    return False
                if not status.startswith("1"):
                    break
                client.sendall(answer.encode())
            framing = answer_framing(method, answer)
            budget = None
            if fault == "cut":
                if framing == 0:
                    raise Reset
                budget = chance.randrange(framing if isinstance(framing, int) else CUT_UNKNOWN_LENGTH)
            for hop in ("Connection", "Keep-Alive"):
                answer.remove(hop)
            if framing == UNTIL_CLOSE:
                answer.set("Connection", "close")
            client.sendall(answer.encode())
            copy_body(answers, framing, Sink(client, budget))
            return framing != UNTIL_CLOSE
        except (Malformed, OSError):
            raise Reset from None

    def _rewrite_location(self, answer):
        """Points a Location at the upstream's origin back at this gateway, same host spelling."""
        location = answer.get("Location") or ""
        for spelling in ("127.0.0.1", "localhost"):
            origin = f"https://{spelling}:{self.upstream_port}"
            rest = location[len(origin):]
            if location.startswith(origin) and rest[:1] in ("", "/", "?"):
                answer.set("Location", f"https://{spelling}:{self.port}{rest}")

    def _relay(self, client, client_stream, upstream, upstream_stream):
        """Copies bytes both ways until a side closes, the connection idles for the time-out or
        the gateway stops. One thread does both ways: a TLS connection is not to be read and
        written by two threads at once."""
        other = {client: upstream, upstream: client}
        upstream.sendall(client_stream.ahead)
        client.sendall(upstream_stream.ahead)
        idle_since = time.monotonic()
        with selectors.DefaultSelector() as selector:
            for sock in other:
                selector.register(sock, selectors.EVENT_READ)
            while not self._stopping.is_set() and time.monotonic() - idle_since < self.timeout:
                ready = [sock for sock in other if sock.pending()] or [key.fileobj for key, _ in selector.select(POLL)]
                for sock in ready:
                    try:
                        data = sock.recv(PIECE)
                    except ssl.SSLWantReadError:
                        continue
                    if not data:
                        return
                    other[sock].sendall(data)
                    idle_since = time.monotonic()

    @staticmethod
    def _reset(sock):
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass  # already gone
        sock.close()

    @staticmethod
    def _cut_off(sock):
        """Ends the connection in the middle of TLS: what was sent still arrives (a reset would
        drop what the client has not read yet), and then the end, without TLS's close."""
        try:
            socket.socket.shutdown(sock, socket.SHUT_WR)
        except OSError:
            pass  # already gone
        sock.close()

    @staticmethod
    def _close(sock):
        """Ends the TLS session properly (an answer that runs until the close is then whole)."""
        try:
            sock.settimeout(CLOSE_TIMEOUT)
            sock.unwrap()
        except (OSError, ValueError):
            pass
        sock.close()
