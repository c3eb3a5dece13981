"""Shared pieces of the integration tests: running the built binaries as a user would,
with a private configuration directory, and reaching the dev cluster the fixture started."""

import json
import os
import shlex
import subprocess
import tempfile
from pathlib import Path

BIN = Path(os.environ.get("QUILLON_BIN") or Path(__file__).resolve().parents[2] / "build" / "bin")
TIMEOUT = 60


class Home:
    """A temporary VELMORA_HOME with helpers to run quillon and vx inside it."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="quillon-it-")
        self.path = Path(self._dir.name)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_")}
        self.env["VELMORA_HOME"] = str(self.path)

    def cleanup(self):
        self._dir.cleanup()

    @property
    def settings_file(self):
        return self.path / ".velmora" / "plugins" / "quillon" / "config.json"

    def settings(self):
        return json.loads(self.settings_file.read_text())

    def run(self, *args, stdin="", env=None, program="quillon"):
        full_env = dict(self.env, **(env or {}))
        return subprocess.run([str(BIN / program), *args], input=stdin, capture_output=True, text=True,
                              env=full_env, timeout=TIMEOUT)

    def vx(self, *args, **kwargs):
        return self.run(*args, program="vx", **kwargs)


def devcluster():
    """The dev cluster's settings (endpoint, ports, user, password, CA) as a dict."""
    state = Path(os.environ.get("DEVCLUSTER_STATE") or Path(__file__).resolve().parents[2] / "devcluster" / "state")
    values = {}
    for line in (state / "env").read_text().splitlines():
        if "=" in line:
            key, value = line.split("=", 1)
            values[key] = shlex.split(value)[0] if value else ""
    values["DEVCLUSTER_PASSWORD"] = Path(values["DEVCLUSTER_PASSWORD_FILE"]).read_text()
    return values
