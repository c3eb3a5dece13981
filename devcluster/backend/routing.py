"""Method-and-pattern routes inside one service.

A service module makes a Routes table, decorates its handlers, and the server calls
routes.dispatch(exchange) with exchange.subpath set to the path after the service's prefix.
"""

import re
import urllib.parse
from http import HTTPStatus

from .exchange import HTTPError


class Routes:
    def __init__(self):
        self._routes = []  # (compiled pattern, method, handler)

    def route(self, method, pattern):
        """Registers handler(exchange, *groups) for a method ("*" for any) and a regular
        expression matched against the whole subpath (still percent-encoded). The groups
        are passed percent-decoded."""
        compiled = re.compile(pattern)

        def register(handler):
            self._routes.append((compiled, method.upper(), handler))
            return handler

        return register

    def get(self, pattern):
        return self.route("GET", pattern)

    def post(self, pattern):
        return self.route("POST", pattern)

    def put(self, pattern):
        return self.route("PUT", pattern)

    def delete(self, pattern):
        return self.route("DELETE", pattern)

    def any(self, pattern):
        return self.route("*", pattern)

    def dispatch(self, exchange):
        allowed = []
        for pattern, method, handler in self._routes:
            match = pattern.fullmatch(exchange.subpath)
            if not match:
                continue
            if method in ("*", exchange.method) or (method == "GET" and exchange.method == "HEAD"):
                groups = [urllib.parse.unquote(g) if g is not None else None for g in match.groups()]
                return handler(exchange, *groups)
            allowed.append(method)
        if allowed:
            raise HTTPError(HTTPStatus.METHOD_NOT_ALLOWED,
                            f"method {exchange.method} not allowed on {exchange.path}",
                            {"message": f"method {exchange.method} not allowed", "allowed": allowed},
                            [("Allow", ", ".join(sorted(set(allowed))))])
        raise HTTPError(HTTPStatus.NOT_FOUND, f"no resource at {exchange.path}")
