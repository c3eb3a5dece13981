"""Shared pieces of the integration tests: running the built binaries as a user would,
with a private configuration directory, and reaching the dev cluster the fixture started."""

import json
import unittest
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("QUILLON_BIN") or ROOT / "build" / "bin")
# Built with the sanitizers: peak memory then measures their shadow and quarantine, not the
# program, and memory bounds are left to the plain build.
SANITIZED = os.environ.get("QUILLON_SANITIZED") == "1"
TIMEOUT = 60
sys.dont_write_bytecode = True  # importing from devcluster/ must leave the source tree clean
sys.path.insert(0, str(ROOT / "devcluster"))
from control import env_file  # noqa: E402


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

    def run(self, *args, stdin="", env=None, program="quillon", cwd=None):
        full_env = dict(self.env, **(env or {}))
        return subprocess.run([str(BIN / program), *args], input=stdin, capture_output=True, text=True,
                              env=full_env, timeout=TIMEOUT, cwd=cwd)

    def vx(self, *args, **kwargs):
        return self.run(*args, program="vx", **kwargs)


def fixture_state():
    """The state directory of the dev cluster the fixture started."""
    return Path(os.environ.get("DEVCLUSTER_STATE") or ROOT / "devcluster" / "state")


def devcluster_env(state=None):
    """The values of the running dev cluster's env file (endpoint, ports, user, password
    file, CA file, gateway options) as a dict: the fixture's cluster, or the one of `state`."""
    return env_file.read(Path(state or fixture_state()) / "env")


def devcluster(state=None):
    """The dev cluster's settings (endpoint, ports, user, password, CA) as a dict."""
    values = devcluster_env(state)
    values["DEVCLUSTER_PASSWORD"] = Path(values["DEVCLUSTER_PASSWORD_FILE"]).read_text()
    return values


def own_devcluster(name, settings):
    """Starts a dev cluster of its own, beside the fixture's (so it is cleaned up with it),
    with the environment `settings` (DEVCLUSTER_LOG_LAYOUT, say); returns its state directory.
    Stop it with stop_devcluster."""
    state = fixture_state().with_name(name)
    subprocess.run([str(ROOT / "devcluster" / "up"), "--state", str(state), "--free-ports"], check=True,
                   capture_output=True, env=dict(os.environ, **settings), timeout=120)
    return state


def stop_devcluster(state):
    subprocess.run([str(ROOT / "devcluster" / "down"), "--state", str(state)], check=True, capture_output=True,
                   timeout=120)


class ClusterHome(Home):
    """A Home whose settings point at the dev cluster (the fixture's, or the one of `state`):
    endpoint, ports and default user."""

    def __init__(self, state=None):
        super().__init__()
        self.cluster = devcluster(state)
        self.env["SSL_CERT_FILE"] = self.cluster["DEVCLUSTER_CA_FILE"]
        self.endpoint = self.cluster["DEVCLUSTER_ENDPOINT"]
        self.knox = f"{self.endpoint}:{self.cluster['DEVCLUSTER_KNOX_PORT']}"
        self.ambari = f"{self.endpoint}:{self.cluster['DEVCLUSTER_AMBARI_PORT']}"
        self.password = self.cluster["DEVCLUSTER_PASSWORD"]
        answers = f"{self.cluster['DEVCLUSTER_AMBARI_PORT']}\n{self.cluster['DEVCLUSTER_KNOX_PORT']}\n"
        result = self.run("endpoint", self.endpoint, stdin=answers)
        assert result.returncode == 0, result.stdout
        assert self.run("username", self.cluster["DEVCLUSTER_USER"]).returncode == 0

    def credentials(self):
        return ["--user", self.cluster["DEVCLUSTER_USER"], "--password", self.password]

    def request(self, method, url, body=None, headers=None, auth=True):
        """A request straight to the cluster (not through the tool), with `body` as JSON or as
        the bytes given: (status, parsed JSON or text)."""
        import base64
        import ssl
        import urllib.error
        import urllib.request
        context = ssl.create_default_context(cafile=self.cluster["DEVCLUSTER_CA_FILE"])
        data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method)
        request.add_header("Content-Type", "application/json")
        request.add_header("X-Requested-By", "test")
        if auth:
            token = base64.b64encode(f"{self.cluster['DEVCLUSTER_USER']}:{self.password}".encode()).decode()
            request.add_header("Authorization", "Basic " + token)
        for name, value in (headers or {}).items():
            request.add_header(name, value)
        try:
            with urllib.request.urlopen(request, context=context, timeout=TIMEOUT) as answer:
                status, text = answer.status, answer.read().decode()
        except urllib.error.HTTPError as error:
            status, text = error.code, error.read().decode()
        try:
            return status, json.loads(text)
        except ValueError:
            return status, text

    def app_file(self):
        """The URL of an application file in the cluster's HDFS, written now: the dev cluster
        runs a batch only when its file is there."""
        path = f"/user/{self.cluster['DEVCLUSTER_USER']}/integration/app.py"
        status, answer = self.request("PUT", f"{self.knox}/gateway/default/webhdfs/v1{path}"
                                      "?op=CREATE&overwrite=true&noredirect=true")
        assert status == 200, (status, answer)
        status, answer = self.request("PUT", answer["Location"], "print(1)")
        assert status == 201, (status, answer)
        return "hdfs://devcluster-nn:8020" + path

    def create_batch(self, **body):
        body.setdefault("file", self.app_file())
        status, batch = self.request("POST", self.knox + "/gateway/default/livy/v1/batches", body)
        assert status in (200, 201), (status, batch)
        return batch


def unused_port():
    """A loopback port that nothing listens on (bound, then released)."""
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class ClusterTestCase(unittest.TestCase):
    """Tests sharing one ClusterHome (self.home) for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.home = ClusterHome()

    @classmethod
    def tearDownClass(cls):
        cls.home.cleanup()
