"""The Knox port's login sessions: a request without a session cookie has its password
checked (slowly, as against a directory) and a good check sets the cookie; a request that
returns it is not checked again. The quillon client keeps the cookie for its run, in memory
only.

Tests run at once share the cluster, so checks are counted on each test's own paths, in the
backend's log."""

import base64
import os
import re
import ssl
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request
import uuid
from pathlib import Path

from support import BIN, TIMEOUT, ClusterHome, devcluster


def state_dir():
    return Path(devcluster()["DEVCLUSTER_PASSWORD_FILE"]).parent


def password_checks(fragment):
    """The backend's password checks of requests whose path holds fragment."""
    log = (state_dir() / "logs" / "backend.log").read_text(errors="replace")
    return len(re.findall(rf"password check of \S+ for \S*{re.escape(fragment)}\S*: ", log))


def gateway_requests(fragment):
    """The requests whose URI holds fragment, as the gateway logged them."""
    log = (state_dir() / "logs" / "access.log").read_text(errors="replace")
    return sum(1 for line in log.splitlines() if fragment in line)


class GatewaySessionTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.cluster = devcluster()
        cls.context = ssl.create_default_context(cafile=cls.cluster["DEVCLUSTER_CA_FILE"])
        cls.knox = f"{cls.cluster['DEVCLUSTER_ENDPOINT']}:{cls.cluster['DEVCLUSTER_KNOX_PORT']}"

    def call(self, path, cookie=None, login=None):
        """(status, headers, body) of a GET; login is (user, password)."""
        request = urllib.request.Request(self.knox + path)
        if cookie:
            request.add_header("Cookie", cookie)
        if login:
            request.add_header("Authorization", "Basic " + base64.b64encode(":".join(login).encode()).decode())
        try:
            with urllib.request.urlopen(request, context=self.context, timeout=TIMEOUT) as answer:
                return answer.status, answer.headers, answer.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read().decode()

    def test_a_session_cookie_spares_the_password_check_for_its_own_user(self):
        user, password = self.cluster["DEVCLUSTER_USER"], self.cluster["DEVCLUSTER_PASSWORD"]
        prefix = f"/gateway/default/sessions-{uuid.uuid4().hex}"
        status, headers, _ = self.call(prefix + "/login", login=(user, password))
        # No service lives there: the backend's 404 shows that the gateway let the request through.
        self.assertEqual(status, 404)
        self.assertEqual(password_checks(prefix + "/login"), 1)
        self.assertRegex(headers["Set-Cookie"], r"^KNOXSESSIONID=[\w-]{20,}; Path=/gateway; Secure; HttpOnly$")
        session = headers["Set-Cookie"].split(";")[0]

        cases = [  # name, Cookie header, login, status, password checks
            ("cookie-alone", session, None, 404, 0),
            ("cookie-among-others", f"a=1; {session}; b=2", None, 404, 0),
            ("cookie-and-its-login", session, (user, password), 404, 0),
            ("cookie-and-another-user", session, ("mallory", password), 401, 1),
            ("forged-cookie", "KNOXSESSIONID=forged", None, 401, 0),
            ("wrong-password", None, (user, "wrong"), 401, 1),
            ("nothing", None, None, 401, 0),
        ]
        for name, cookie, login, expected_status, checks in cases:
            with self.subTest(name):
                status, headers, body = self.call(f"{prefix}/{name}", cookie, login)
                self.assertEqual(status, expected_status)
                self.assertEqual(password_checks(f"{prefix}/{name}"), checks)
                self.assertIsNone(headers["Set-Cookie"])
                if status == 401:  # the refusal clients have always seen
                    self.assertEqual(headers["WWW-Authenticate"], 'Basic realm="devcluster"')
                    self.assertIn("<title>401 Authorization Required</title>", body)


class ClientSessionTest(unittest.TestCase):

    def setUp(self):
        self.home = ClusterHome()
        self.addCleanup(self.home.cleanup)

    def test_an_upload_submit_logs_in_once_and_keeps_the_cookie_in_memory(self):
        with tempfile.TemporaryDirectory(prefix="sessions-cwd-") as cwd, \
                tempfile.TemporaryDirectory(prefix="sessions-trace-") as trace_dir:
            for name in ("app.py", "b.txt", "c.txt"):
                Path(cwd, name).write_text("print(1)\n")
            trace = Path(trace_dir) / "trace.log"
            before = sorted(Path(cwd).rglob("*")) + sorted(self.home.path.rglob("*"))
            result = subprocess.run(
                [str(BIN / "quillon"), "spark-submit", *self.home.credentials(), "--upload", "--asynchronous",
                 "--files", "b.txt", "--files", "c.txt", "app.py"],
                cwd=cwd, env=dict(self.home.env, VELMORA_TRACE=str(trace)), capture_output=True, text=True,
                timeout=TIMEOUT, stdin=subprocess.DEVNULL)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertEqual(sorted(Path(cwd).rglob("*")) + sorted(self.home.path.rglob("*")), before)
            text = trace.read_text()

        work_dir = re.search(r"/user/clsadmin/cli/[0-9a-f-]{36}", result.stdout).group()
        knox_requests = len(re.findall(rf"^Host: 127\.0\.0\.1:{self.home.cluster['DEVCLUSTER_KNOX_PORT']}$",
                                       text, re.MULTILINE))
        # The first Knox request logs in and gets the cookie; every later one returns it.
        self.assertGreaterEqual(knox_requests, 8)
        self.assertEqual(len(re.findall(r"^Set-Cookie: ", text, re.MULTILINE)), 1)
        self.assertEqual(len(re.findall(r"^Cookie: ", text, re.MULTILINE)), knox_requests - 1)
        # The staging requests (mkdir, and create and data for each of the three files).
        self.assertEqual(gateway_requests(work_dir), 7)
        self.assertEqual(password_checks(work_dir), 0)


if __name__ == "__main__":
    unittest.main()
