"""The dev cluster's services: every module of this package that defines MOUNTS.

A service module defines
    MOUNTS = [("knox", "/gateway/default/livy/v1")]   # gateway port ("knox" or "ambari";
                                                      # "gateway" for nginx's own checks)
                                                      # and the path prefix it owns
    def handle(exchange): ...                         # or a module-level `routes = Routes()`
    def setup(context): ...                           # optional, called once at start
A prefix owns the paths equal to it or below it ("/a/b" owns "/a/b/c", not "/a/bc"); the
longest prefix wins. exchange.subpath is the path after the prefix.
"""

import importlib
import pkgutil

PORTS = ("knox", "ambari", "gateway")


def load():
    """Imports every service module; returns them in name order."""
    modules = []
    for info in sorted(pkgutil.iter_modules(__path__), key=lambda i: i.name):
        module = importlib.import_module(f"{__name__}.{info.name}")
        if not hasattr(module, "MOUNTS"):
            continue
        if not hasattr(module, "handle"):
            if not hasattr(module, "routes"):
                raise TypeError(f"service {info.name} has neither handle() nor routes")
            module.handle = module.routes.dispatch
        for port, prefix in module.MOUNTS:
            if port not in PORTS or not prefix.startswith("/") or prefix.endswith("/"):
                raise ValueError(f"service {info.name}: bad mount {(port, prefix)!r}")
        modules.append(module)
    return modules


class Router:
    def __init__(self, modules):
        self._mounts = {port: [] for port in PORTS}
        owners = {}
        for module in modules:
            for port, prefix in module.MOUNTS:
                if (port, prefix) in owners:
                    raise ValueError(f"{prefix} on {port} claimed by {owners[(port, prefix)]} and {module.__name__}")
                owners[(port, prefix)] = module.__name__
                self._mounts[port].append((prefix, module))
        for mounts in self._mounts.values():
            mounts.sort(key=lambda m: len(m[0]), reverse=True)

    def match(self, port, path):
        """(service module, subpath), or (None, None) when no service owns the path."""
        for prefix, module in self._mounts.get(port, ()):
            if path == prefix or path.startswith(prefix + "/"):
                return module, path[len(prefix):]
        return None, None
