"""HTTP/1.1 messages on a socket as a proxy passes them on: heads read whole (at most
MAX_HEAD bytes), bodies copied piece by piece in the framing they came in, so that no body is
ever held whole, and a copy can stop after a given number of bytes."""

MAX_HEAD = 64 << 10
PIECE = 64 << 10
CHUNKED = "chunked"
UNTIL_CLOSE = "until-close"  # an answer body that ends when the server closes


class Malformed(Exception):
    """The peer sent something that is not an HTTP/1.1 message a proxy can pass on."""


class Cut(Exception):
    """A copy stopped at its byte budget, before the end of the body."""


class Stream:
    """The receiving side of a socket, with the bytes read past what was taken so far."""

    def __init__(self, sock):
        self.sock = sock
        self.ahead = b""

    def head(self):
        """The next message head without its blank line; None when the peer closed before
        sending a byte of it."""
        while (end := self.ahead.find(b"\r\n\r\n")) < 0:
            if len(self.ahead) > MAX_HEAD:
                raise Malformed("head too long")
            if not self._fill():
                if self.ahead.strip(b"\r\n"):
                    raise Malformed("head cut short")
                return None
        if end > MAX_HEAD:
            raise Malformed("head too long")
        head, self.ahead = self.ahead[:end], self.ahead[end + 4:]
        return head.lstrip(b"\r\n")  # blank lines before a request are allowed

    def line(self):
        """The next line without its CRLF."""
        while (end := self.ahead.find(b"\r\n")) < 0:
            if len(self.ahead) > MAX_HEAD:
                raise Malformed("line too long")
            if not self._fill():
                raise Malformed("line cut short")
        line, self.ahead = self.ahead[:end], self.ahead[end + 2:]
        return line

    def take(self, limit):
        """Some bytes, at most limit; b"" at the end of the stream."""
        if self.ahead:
            data, self.ahead = self.ahead[:limit], self.ahead[limit:]
            return data
        return self.sock.recv(min(limit, PIECE))

    def _fill(self):
        data = self.sock.recv(PIECE)
        self.ahead += data
        return bool(data)


class Head:
    """A message head: its start line's words and its fields in their order, each field's
    value with the white space around it taken off."""

    def __init__(self, raw):
        lines = raw.decode("latin-1").split("\r\n")
        self.start = lines[0].split(" ", 2)
        if len(self.start) < 2 or not all(self.start[:2]):
            raise Malformed(f"start line {lines[0]!r}")
        self.fields = []
        for line in lines[1:]:
            name, colon, value = line.partition(":")
            if not colon or not name or name != name.strip():
                raise Malformed(f"field line {line!r}")
            self.fields.append((name, value.strip()))

    def get(self, name):
        """The field's value (its occurrences joined as one list), None when absent."""
        values = [value for field, value in self.fields if field.lower() == name.lower()]
        return ", ".join(values) if values else None

    def has_token(self, name, token):
        """Whether the field lists token (as Connection lists close)."""
        return token.lower() in (part.strip().lower() for part in (self.get(name) or "").split(","))

    def set(self, name, value):
        """Replaces the field where it first stood, or adds it at the end."""
        at = next((i for i, (field, _) in enumerate(self.fields) if field.lower() == name.lower()), None)
        self.remove(name)
        self.fields.insert(len(self.fields) if at is None else at, (name, value))

    def remove(self, name):
        self.fields = [(field, value) for field, value in self.fields if field.lower() != name.lower()]

    def encode(self):
        lines = [" ".join(self.start), *(f"{name}: {value}" for name, value in self.fields)]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def request_framing(head):
    """How a request's body ends: CHUNKED, or its length (0 without a body)."""
    return _framing(head, without=0)


def answer_framing(method, head):
    """How an answer's body to method ends: CHUNKED, its length, or UNTIL_CLOSE."""
    status = head.start[1]
    if method == "HEAD" or status.startswith("1") or status in ("204", "304"):
        return 0
    return _framing(head, without=UNTIL_CLOSE)


def _framing(head, without):
    coding, length = head.get("Transfer-Encoding"), head.get("Content-Length")
    if coding is not None:
        if coding.lower() != CHUNKED or length is not None:
            raise Malformed(f"Transfer-Encoding {coding!r} with Content-Length {length!r}")
        return CHUNKED
    if length is None:
        return without
    lengths = {part.strip() for part in length.split(",")}
    if len(lengths) != 1 or not all(text.isascii() and text.isdigit() for text in lengths):
        raise Malformed(f"Content-Length {length!r}")
    return int(lengths.pop())


class Sink:
    """Where a copied body goes: a socket, or nowhere. With a budget, the copy sends that many
    bytes of the body as it came on the wire, then stops with Cut; it never reaches the end."""

    def __init__(self, sock=None, budget=None):
        self.sock = sock
        self.budget = budget

    def write(self, data):
        if self.budget is not None and len(data) >= self.budget:
            self._send(data[:self.budget])
            raise Cut
        if self.budget is not None:
            self.budget -= len(data)
        self._send(data)

    def end(self):
        """Called before the end of the body is passed on."""
        if self.budget is not None:
            raise Cut

    def _send(self, data):
        if self.sock is not None and data:
            self.sock.sendall(data)


def copy_body(source, framing, sink):
    """Copies a body in the given framing from the Stream source to the Sink, as it came."""
    if framing == CHUNKED:
        return _copy_chunked(source, sink)
    if framing == UNTIL_CLOSE:
        while data := source.take(PIECE):
            sink.write(data)
        return sink.end()
    _copy_exactly(source, framing, sink)
    sink.end()


def _copy_exactly(source, length, sink):
    while length:
        data = source.take(length)
        if not data:
            raise Malformed("body cut short")
        sink.write(data)
        length -= len(data)


def _copy_chunked(source, sink):
    while True:
        line = source.line()
        size = line.split(b";", 1)[0].strip()
        if not size or size.strip(b"0123456789abcdefABCDEF"):
            raise Malformed(f"chunk size {line!r}")
        if int(size, 16) == 0:
            break
        sink.write(line + b"\r\n")
        _copy_exactly(source, int(size, 16), sink)
        if source.line():
            raise Malformed("chunk without its CRLF")
        sink.write(b"\r\n")
    sink.end()
    sink.write(line + b"\r\n")
    trailer = 0
    while trailer_line := source.line():
        trailer += len(trailer_line)
        if trailer > MAX_HEAD:
            raise Malformed("trailer too long")
        sink.write(trailer_line + b"\r\n")
    sink.write(b"\r\n")
