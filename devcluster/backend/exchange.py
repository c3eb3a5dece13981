"""One request and its answer, as a service sees them.

The gateway streams request bodies (request buffering off), so a body is read here block by
block, Content-Length or chunked, and never held whole unless a service asks for a small one.
"""

import base64
import binascii
import json
import os
import urllib.parse
from http import HTTPStatus

# Blocks of this size keep a multi-gigabyte transfer fast without holding much memory.
BLOCK_SIZE = 1 << 20
MAX_CHUNK_LINE = 4096


class HTTPError(Exception):
    """Raised by a service (or the body reader) to answer with a JSON error."""

    def __init__(self, status, message, body=None, headers=()):
        super().__init__(message)
        self.status = int(status)
        self.message = message
        self.body = body if body is not None else {"message": message}
        self.headers = list(headers)


class Body:
    """The request body as a stream: read() for bytes, copy_to() for the rest into a file."""

    def __init__(self, rfile, headers):
        self._rfile = rfile
        encoding = headers.get("Transfer-Encoding", "").strip().lower()
        self.chunked = encoding.endswith("chunked")
        if encoding and not self.chunked:
            raise HTTPError(HTTPStatus.NOT_IMPLEMENTED, f"unsupported Transfer-Encoding: {encoding}")
        self.declared_length = None
        if not self.chunked:
            text = headers.get("Content-Length")
            if text is not None:
                if not text.strip().isdigit():
                    raise HTTPError(HTTPStatus.BAD_REQUEST, f"bad Content-Length: {text}")
                self.declared_length = int(text)
        self.bytes_read = 0
        self._remaining = self.declared_length or 0  # in the current chunk, or in the body
        self._done = not self.chunked and not self.declared_length

    @property
    def finished(self):
        return self._done

    def read(self, size=BLOCK_SIZE):
        """Up to size bytes (fewer at chunk boundaries), b"" at the end of the body."""
        if not self._segment():
            return b""
        data = self._rfile.read(min(size, self._remaining))
        if not data:
            raise HTTPError(HTTPStatus.BAD_REQUEST, "request body ended early")
        self._consumed(len(data))
        return data

    def blocks(self, size=BLOCK_SIZE):
        """Iterates over the rest of the body."""
        while True:
            data = self.read(size)
            if not data:
                return
            yield data

    def read_all(self, limit=16 << 20):
        """The whole body, for services that take small documents (JSON, forms)."""
        parts = []
        total = 0
        for data in self.blocks():
            total += len(data)
            if total > limit:
                raise HTTPError(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, f"body larger than {limit} bytes")
            parts.append(data)
        return b"".join(parts)

    def json(self, limit=16 << 20):
        data = self.read_all(limit)
        try:
            return json.loads(data)
        except ValueError as error:
            raise HTTPError(HTTPStatus.BAD_REQUEST, f"body is not JSON: {error}") from None

    def copy_to(self, out):
        """Writes the rest of the body to out (a file object or a descriptor) through one
        reused buffer; returns the number of bytes."""
        if hasattr(out, "flush"):
            out.flush()
        out_fd = out if isinstance(out, int) else out.fileno()
        buffer = memoryview(bytearray(BLOCK_SIZE))
        total = 0
        while self._segment():
            count = self._rfile.readinto(buffer[:min(BLOCK_SIZE, self._remaining)])
            if not count:
                raise HTTPError(HTTPStatus.BAD_REQUEST, "request body ended early")
            view = buffer[:count]
            while view:
                view = view[os.write(out_fd, view):]
            self._consumed(count)
            total += count
        return total

    def _segment(self):
        """True while body bytes remain; at a chunk's start, reads its size line."""
        if self._done:
            return False
        if self.chunked and self._remaining == 0:
            self._remaining = self._next_chunk_size()
            if self._remaining == 0:
                self._read_trailers()
                self._done = True
                return False
        return True

    def _consumed(self, count):
        self._remaining -= count
        self.bytes_read += count
        if self._remaining == 0:
            if self.chunked:
                self._expect_crlf()
            else:
                self._done = True

    def _next_chunk_size(self):
        line = self._rfile.readline(MAX_CHUNK_LINE)
        size_text = line.split(b";", 1)[0].strip()
        try:
            return int(size_text, 16)
        except ValueError:
            raise HTTPError(HTTPStatus.BAD_REQUEST, f"bad chunk size line: {line[:64]!r}") from None

    def _expect_crlf(self):
        if self._rfile.readline(MAX_CHUNK_LINE) not in (b"\r\n", b"\n"):
            raise HTTPError(HTTPStatus.BAD_REQUEST, "chunk not followed by CRLF")

    def _read_trailers(self):
        while True:
            line = self._rfile.readline(MAX_CHUNK_LINE)
            if line in (b"\r\n", b"\n", b""):
                return


class ChunkedWriter:
    """The body of an answer whose length is not known in advance."""

    def __init__(self, wfile, exchange):
        self._wfile = wfile
        self._exchange = exchange
        self.closed = False

    def write(self, data):
        if data:
            self._wfile.write(b"%x\r\n" % len(data))
            self._wfile.write(data)
            self._wfile.write(b"\r\n")
            self._exchange.bytes_sent += len(data)

    def flush(self):
        self._wfile.flush()

    def close(self):
        if not self.closed:
            self.closed = True
            self._wfile.write(b"0\r\n\r\n")
            self._wfile.flush()


class Exchange:
    """A request routed to a service, with the helpers to answer it.

    Attributes a service reads: method, path (raw, still percent-encoded), subpath (the path
    after the service's prefix), query (dict of lists), query_string, headers, port ("knox" or
    "ambari": which gateway port the request came through; "gateway" for nginx's own login
    checks), body (a Body), context (the
    cluster's shared Context).
    """

    def __init__(self, handler, context, port, path, query_string):
        self._handler = handler
        self.context = context
        self.method = handler.command
        self.headers = handler.headers
        self.port = port
        self.path = path
        self.subpath = path
        self.query_string = query_string
        self.query = urllib.parse.parse_qs(query_string, keep_blank_values=True)
        self.body = Body(handler.rfile, handler.headers)
        self.status = None
        self.bytes_sent = 0
        self._writer = None

    # --- request -------------------------------------------------------------------------

    def arg(self, name, default=None):
        """The first value of a query parameter."""
        values = self.query.get(name)
        return values[0] if values else default

    def basic_auth(self):
        """(user, password) from a Basic Authorization header, or None."""
        value = self.headers.get("Authorization", "")
        scheme, _, token = value.partition(" ")
        if scheme.lower() != "basic":
            return None
        try:
            user, sep, password = base64.b64decode(token.strip(), validate=True).decode("utf-8").partition(":")
        except (binascii.Error, UnicodeDecodeError):
            return None
        return (user, password) if sep else None

    @property
    def user(self):
        auth = self.basic_auth()
        return auth[0] if auth else None

    def gateway_url(self, path=""):
        """An absolute URL of the gateway port this request came through."""
        host = self.headers.get("X-Forwarded-Host") or self.headers.get("Host") or "127.0.0.1"
        proto = self.headers.get("X-Forwarded-Proto", "https")
        return f"{proto}://{host}{path}"

    # --- answer --------------------------------------------------------------------------

    @property
    def answered(self):
        return self.status is not None

    def start(self, status, headers=(), length=None, content_type=None):
        """Sends the status line and headers. With no length the body is chunked and the
        returned writer must be closed; with a length, write exactly that many bytes."""
        if self.answered:
            raise RuntimeError("answer already started")
        handler = self._handler
        self.status = int(status)
        handler.send_response(self.status)
        if not self.body.finished:
            # Answered before the body was read (an early error): the rest is not read, so the
            # connection cannot carry another request. send_header notes the close.
            handler.send_header("Connection", "close")
        if content_type and self.status not in (204, 304):
            handler.send_header("Content-Type", content_type)
        for name, value in headers:
            handler.send_header(name, value)
        has_body = self.method != "HEAD" and self.status not in (204, 304)
        if length is None and has_body:
            handler.send_header("Transfer-Encoding", "chunked")
            handler.end_headers()
            self._writer = ChunkedWriter(handler.wfile, self)
            return self._writer
        if self.status != 204:
            handler.send_header("Content-Length", str(length or 0))
        handler.end_headers()
        return _Counting(handler.wfile, self) if has_body else _Discard()

    def send(self, status, data=b"", content_type=None, headers=()):
        if isinstance(data, str):
            data = data.encode("utf-8")
        writer = self.start(status, headers, length=len(data), content_type=content_type)
        writer.write(data)

    def send_json(self, status, document, headers=(), indent=None):
        """Compact by default, as the services' real counterparts answer."""
        text = json.dumps(document, indent=indent, separators=None if indent else (",", ":"))
        self.send(status, text, "application/json", headers)

    def send_empty(self, status, headers=()):
        self.send(status, b"", None, headers)

    def redirect(self, status, location, headers=()):
        self.send_empty(status, [("Location", location), *headers])

    def finish(self):
        if self._writer is not None:
            self._writer.close()


class _Counting:
    def __init__(self, wfile, exchange):
        self._wfile = wfile
        self._exchange = exchange

    def write(self, data):
        self._wfile.write(data)
        self._exchange.bytes_sent += len(data)

    def flush(self):
        self._wfile.flush()


class _Discard:
    def write(self, data):
        pass

    def flush(self):
        pass
