"""Diagnostics for testing clients through the real gateway: echo a request, answer any
status, redirect anywhere, swallow or produce a stream of any size, count the gateway's
password checks."""

import hashlib
import os
import time
from http import HTTPStatus

from ..exchange import BLOCK_SIZE, HTTPError
from ..routing import Routes

MOUNTS = [("knox", "/gateway/default/devcluster/v1"), ("ambari", "/devcluster/v1")]
routes = Routes()

ECHO_BODY_LIMIT = 64 << 10
MAX_DELAY_SECONDS = 120
REDIRECT_CODES = (301, 302, 303, 307, 308)
# Byte i of a produced stream is i % 256, so a reader can check every byte it got.
PATTERN_BLOCK = bytes(range(256)) * (BLOCK_SIZE // 256)


@routes.any(r"/echo")
def echo(ex):
    """The request as received: method, path, query, headers (the Authorization value
    summarised, never shown), body length and, for a small text body, the body."""
    digest = hashlib.sha256()
    head = bytearray()
    for data in ex.body.blocks():
        digest.update(data)
        if len(head) <= ECHO_BODY_LIMIT:
            head += data[:ECHO_BODY_LIMIT + 1 - len(head)]
    try:
        text = bytes(head).decode("utf-8") if len(head) <= ECHO_BODY_LIMIT else None
    except UnicodeDecodeError:
        text = None
    auth = ex.basic_auth()
    scheme = ex.headers.get("Authorization", "").partition(" ")[0]
    _delay(ex)
    ex.send_json(HTTPStatus.OK, {
        "method": ex.method,
        "path": ex.path,
        "query_string": ex.query_string,
        "query": ex.query,
        "port": ex.port,
        "headers": [[name, "<hidden>" if name.lower() == "authorization" else value]
                    for name, value in ex.headers.items()],
        "authorization": {
            "present": "Authorization" in ex.headers,
            "scheme": scheme or None,
            "user": auth[0] if auth else None,
            "valid": ex.context.check_credentials(auth),
        },
        "body_length": ex.body.bytes_read,
        "body_chunked": ex.body.chunked,
        "body_sha256": digest.hexdigest(),
        "body": text,
    }, indent=2)


@routes.any(r"/status/(\d{3})")
def status(ex, code):
    """Answers that status. ?body=json (default: {"status", "message"}), empty or text;
    ?message=TEXT; ?header=Name:Value (repeatable); ?delay=SECONDS."""
    code = int(code)
    if not 200 <= code <= 599:
        raise HTTPError(HTTPStatus.BAD_REQUEST, f"status must be 200-599, got {code}")
    headers = []
    for item in ex.query.get("header", []):
        name, sep, value = item.partition(":")
        if not sep or not name.strip():
            raise HTTPError(HTTPStatus.BAD_REQUEST, f"header must be Name:Value, got {item!r}")
        headers.append((name.strip(), value.strip()))
    for _ in ex.body.blocks():
        pass
    _delay(ex)
    try:
        reason = HTTPStatus(code).phrase
    except ValueError:
        reason = ""
    message = ex.arg("message", reason)
    kind = ex.arg("body", "json")
    if kind == "json":
        ex.send_json(code, {"status": code, "message": message}, headers, indent=2)
    elif kind == "text":
        ex.send(code, message, "text/plain; charset=utf-8", headers)
    elif kind == "empty":
        ex.send_empty(code, headers)
    else:
        raise HTTPError(HTTPStatus.BAD_REQUEST, f"body must be json, text or empty, got {kind!r}")


@routes.any(r"/redirect")
def redirect(ex):
    """Answers ?code= (default 307) with Location: ?to= as given."""
    target = ex.arg("to")
    if not target:
        raise HTTPError(HTTPStatus.BAD_REQUEST, "redirect needs ?to=URL")
    try:
        code = int(ex.arg("code", "307"))
    except ValueError:
        code = 0
    if code not in REDIRECT_CODES:
        raise HTTPError(HTTPStatus.BAD_REQUEST, f"code must be one of {REDIRECT_CODES}")
    ex.redirect(code, target)


@routes.route("PUT", r"/sink")
@routes.route("POST", r"/sink")
def sink(ex):
    """Reads and discards the body; answers its length and the time it took.
    ?sha256=1 adds the body's digest (slower); ?status=N answers N instead of 200."""
    started = time.monotonic()
    digest = None
    if ex.arg("sha256") in ("1", "true"):
        digest = hashlib.sha256()
        for data in ex.body.blocks():
            digest.update(data)
    else:
        with open(os.devnull, "wb") as devnull:
            ex.body.copy_to(devnull)
    seconds = time.monotonic() - started
    document = {
        "bytes": ex.body.bytes_read,
        "chunked": ex.body.chunked,
        "seconds": round(seconds, 3),
        "bytes_per_second": round(ex.body.bytes_read / seconds) if seconds > 0 else None,
    }
    if digest:
        document["sha256"] = digest.hexdigest()
    ex.send_json(_int_arg(ex, "status", 200, 200, 299), document, indent=2)


@routes.get(r"/source")
def source(ex):
    """?bytes=N of the pattern byte i = i % 256, with a Content-Length, or chunked with
    ?chunked=1."""
    remaining = _int_arg(ex, "bytes", 0, 0, 1 << 50)
    chunked = ex.arg("chunked") in ("1", "true")
    writer = ex.start(HTTPStatus.OK, length=None if chunked else remaining,
                      content_type="application/octet-stream")
    if ex.method == "HEAD":
        return
    while remaining > 0:
        block = PATTERN_BLOCK[:remaining] if remaining < len(PATTERN_BLOCK) else PATTERN_BLOCK
        writer.write(block)
        remaining -= len(block)


@routes.get(r"/gateway-sessions")
def gateway_sessions(ex):
    """The Knox port's password checks so far and its open sessions. Read through the Ambari
    port, the reading itself is not checked (nor counted)."""
    ex.send_json(HTTPStatus.OK, ex.context.sessions.counters(), indent=2)


def _int_arg(ex, name, default, low, high):
    text = ex.arg(name)
    if text is None:
        return default
    try:
        value = int(text)
    except ValueError:
        value = low - 1
    if not low <= value <= high:
        raise HTTPError(HTTPStatus.BAD_REQUEST, f"{name} must be a whole number from {low} to {high}")
    return value


def _delay(ex):
    text = ex.arg("delay")
    if text is None:
        return
    try:
        seconds = float(text)
    except ValueError:
        seconds = -1
    if not 0 <= seconds <= MAX_DELAY_SECONDS:
        raise HTTPError(HTTPStatus.BAD_REQUEST, f"delay must be 0-{MAX_DELAY_SECONDS} seconds")
    time.sleep(seconds)
