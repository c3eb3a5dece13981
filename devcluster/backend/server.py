"""The backend's HTTP server: HTTP/1.1 with keep-alive (the gateway reuses its upstream
connections), one thread per connection, requests routed to the service modules.

Run by devcluster/up:
    python3 -m backend.server --state DIR --listen unix:PATH|HOST:PORT --address-file FILE [--no-sessions]
A unix socket costs the gateway and the backend about a third less CPU per streamed byte
than loopback TCP, which matters on a small machine running a client, nginx and this.
"""

import argparse
import contextlib
import json
import logging
import os
import re
import signal
import socket
import socketserver
import sys
import time
import traceback
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import services
from .context import Context
from .exchange import Exchange, HTTPError

# The gateway tells its two ports apart with this header.
PORT_HEADER = "X-Devcluster-Port"
SECRET_QUERY = re.compile(r"((?:password|token|secret|apikey)[^=&]*=)[^&]*", re.IGNORECASE)
# After an early answer, how long to keep reading an unwanted body before closing: closing a
# socket with unread data resets it, and the reset can destroy the answer in flight.
LINGER_IDLE_SECONDS = 2
LINGER_TOTAL_SECONDS = 30


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "devcluster"
    sys_version = ""

    def _dispatch(self):
        server = self.server
        started = time.monotonic()
        exchange = None
        split = urllib.parse.urlsplit(self.path)
        port = self.headers.get(PORT_HEADER, "knox").strip().lower()
        try:
            exchange = Exchange(self, server.context, port, split.path, split.query)
            service, subpath = server.router.match(port, split.path)
            if service is None:
                raise HTTPError(HTTPStatus.NOT_FOUND, f"no service at {split.path} on the {port} port")
            exchange.subpath = subpath
            service.handle(exchange)
            if not exchange.answered:
                raise RuntimeError(f"{service.__name__} did not answer")
            exchange.finish()
        except HTTPError as error:
            self._answer_error(exchange, error.status, error.body, error.headers)
        except (ConnectionError, TimeoutError) as error:
            server.log.info("connection lost: %s", error)
            self.close_connection = True
        except Exception:  # a service's bug: answer 500 and keep serving
            server.log.error("%s %s failed:\n%s", self.command, split.path, traceback.format_exc())
            self._answer_error(exchange, HTTPStatus.INTERNAL_SERVER_ERROR,
                               {"message": "internal error in the dev cluster backend; see logs/backend.log"})
        status = exchange.status if exchange else None
        body_read = exchange.body.bytes_read if exchange else 0
        sent = exchange.bytes_sent if exchange else 0
        server.log.info("%s %s %s %s in=%d out=%d %.3fs", port, self.command,
                        SECRET_QUERY.sub(r"\1***", self.path), status, body_read, sent,
                        time.monotonic() - started)
        if exchange is None or not exchange.body.finished:
            self.close_connection = True
            self._linger()

    def _answer_error(self, exchange, status, document, headers=()):
        if exchange is not None and not exchange.answered:
            try:
                exchange.send_json(status, document, headers)
            except OSError:
                self.close_connection = True
        elif exchange is None:
            # The request could not even be read as one (a bad body framing).
            self.close_connection = True
            try:
                data = (json.dumps(document) + "\n").encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)
            except OSError:
                pass
        else:
            # The answer has started: the only honest signal left is closing the connection.
            self.close_connection = True

    def _linger(self):
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_WR)
            self.connection.settimeout(LINGER_IDLE_SECONDS)
            deadline = time.monotonic() + LINGER_TOTAL_SECONDS
            while time.monotonic() < deadline and self.connection.recv(1 << 16):
                pass
        except OSError:
            pass

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _dispatch

    def log_request(self, code="-", size="-"):
        pass  # _dispatch logs one line per request, with sizes and time

    def address_string(self):
        # The gateway is the only client; on a unix socket there is no peer address at all.
        return "gateway"

    def log_message(self, format, *args):
        self.server.log.info("%s", format % args)


class _Serving:
    daemon_threads = True
    request_queue_size = 128

    def __init__(self, address, context, router):
        self.context = context
        self.router = router
        self.log = context.log
        super().__init__(address, Handler)


class TCPServer(_Serving, ThreadingHTTPServer):
    def nginx_address(self):
        host, port = self.server_address[:2]
        return f"{host}:{port}"


class UnixServer(_Serving, socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    def nginx_address(self):
        return f"unix:{self.server_address}"


def make_server(listen, context, router):
    """listen is unix:PATH or HOST:PORT (port 0 picks a free one)."""
    if listen.startswith("unix:"):
        path = listen[len("unix:"):]
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)  # left by a backend that did not stop cleanly
        return UnixServer(path, context, router)
    host, _, port = listen.rpartition(":")
    return TCPServer((host, int(port)), context, router)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="backend.server")
    parser.add_argument("--state", required=True, help="the cluster's state directory")
    parser.add_argument("--listen", default="127.0.0.1:0", help="unix:PATH or HOST:PORT")
    parser.add_argument("--address-file", help="receives the address, as nginx's upstream "
                        "takes it, once the server listens")
    parser.add_argument("--no-sessions", action="store_true",
                        help="check the password on every Knox request (no session cookies)")
    args = parser.parse_args(argv)

    context = Context(args.state, sessions=not args.no_sessions)
    logging.basicConfig(filename=os.path.join(context.state_dir, "logs", "backend.log"),
                        level=logging.INFO, format="%(asctime)s %(message)s")
    modules = services.load()
    for module in modules:
        if hasattr(module, "setup"):
            module.setup(context)
    server = make_server(args.listen, context, services.Router(modules))
    address = server.nginx_address()
    context.log.info("listening on %s; services: %s", address,
                     ", ".join(m.__name__.rsplit(".", 1)[-1] for m in modules))
    if args.address_file:
        temporary = args.address_file + ".tmp"
        with open(temporary, "w") as f:
            f.write(f"{address}\n")
        os.replace(temporary, args.address_file)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        for path in (args.address_file, args.listen[len("unix:"):] if args.listen.startswith("unix:") else None):
            if path:
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(path)
        context.log.info("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
