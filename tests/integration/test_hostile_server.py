"""Every command against a server that misbehaves: each case must end in time with exit
status 1 and a reason, leave the local files as they were and no temporary file behind."""

import os
import tempfile
import time
import unittest
from pathlib import Path

from hostile_server import HostileServer
from support import ClusterHome
from ws_peer import cluster_certificate

# Short time-outs keep the stalling cases quick; the defaults are tested in the unit tests.
TIMEOUTS = {"QUILLON_CONNECT_TIMEOUT": "1", "QUILLON_STALL_TIMEOUT": "1"}
BOUND = 20  # seconds a case may take

# name: (arguments after the credentials, standard input)
COMMANDS = {
    "status": (["spark-job-status", "7"], ""),
    "statuses": (["spark-job-statuses"], "\n\n"),
    "cancel": (["spark-job-cancel", "7"], ""),
    "submit": (["spark-submit", "--asynchronous", "hdfs:///apps/x.py"], ""),
    "upload": (["spark-submit", "--asynchronous", "--upload", "local.py"], ""),
    "logs": (["spark-logs", "7"], ""),
    "ls": (["file-system", "ls", "/data"], ""),
    "mkdir": (["file-system", "mkdir", "/data/new"], ""),
    "rm": (["file-system", "rm", "/data/f"], ""),
    "get": (["file-system", "get", "/data/f", "old.txt"], ""),
    "put": (["file-system", "put", "local.py", "/data/f"], ""),
    "versions": (["versions"], ""),
    "kernels": (["kernels", "ls"], ""),
    "kernel": (["kernels", "get", "k1"], ""),
}
ALL = tuple(COMMANDS)
JSON_RECORDS = ("status", "statuses", "cancel", "submit", "ls", "mkdir", "rm", "versions", "kernels", "kernel")

# mode: (commands, what the output must say)
CASES = {
    "stall-tls": (ALL, r"within 1 s"),
    "no-answer": (ALL, r"for 1 s"),
    "stall-headers": (("status", "ls", "get", "versions", "kernel"), r"for 1 s"),
    "stall-body": (("status", "statuses", "ls", "get", "versions", "kernel"), r"for 1 s"),
    "short-body": (JSON_RECORDS, r"(?i)transfer closed|end of|short|partial"),
    "html": (ALL, r"Unexpected answer from server\. Status code: 200; content type: text/html"),
    "empty-object": (JSON_RECORDS, r"Unexpected answer from server\. Status code: 200; content type: application/json"),
    "null": (JSON_RECORDS, r"Unexpected answer from server\. Status code: 200; content type: application/json"),
    "deep": (("status", "statuses", "ls", "versions", "kernels"), r"nested deeper than"),
    "huge": (("status", "versions", "kernels"), r"larger than 64 MiB"),
    "http-redirect": (ALL, r"only https"),
    "short-download": (("get",), r"1000"),
}


class HostileServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = ClusterHome()
        cls.cert, cls.key = cluster_certificate()

    @classmethod
    def tearDownClass(cls):
        cls.home.cleanup()

    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="quillon-hostile-")
        self.addCleanup(self.work.cleanup)
        self.dir = Path(self.work.name)
        (self.dir / "tmp").mkdir()
        (self.dir / "old.txt").write_text("old")
        (self.dir / "local.py").write_text("print(1)\n")

    def run_against(self, server, name):
        self.home.run("endpoint", self.home.endpoint, stdin=f"{server.port}\n{server.port}\n")
        args, stdin = COMMANDS[name]
        env = dict(TIMEOUTS, TMPDIR=str(self.dir / "tmp"))
        start = time.monotonic()
        old = os.getcwd()
        os.chdir(self.dir)
        try:
            result = self.home.run(args[0], *self.home.credentials(), *args[1:], stdin=stdin, env=env)
        finally:
            os.chdir(old)
        return result, time.monotonic() - start

    def assert_nothing_changed(self):
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["local.py", "old.txt", "tmp"])
        self.assertEqual((self.dir / "old.txt").read_text(), "old")
        self.assertEqual(list((self.dir / "tmp").iterdir()), [])

    def test_every_command_fails_clearly_and_keeps_the_local_files(self):
        for mode, (names, message) in CASES.items():
            with HostileServer(self.cert, self.key, mode) as server:
                for name in names:
                    with self.subTest(mode=mode, command=name):
                        result, took = self.run_against(server, name)
                        self.assertEqual(result.returncode, 1, result.stdout)
                        self.assertIn("FAILED", result.stdout)
                        self.assertRegex(result.stdout, message)
                        self.assertLess(took, BOUND)
                        self.assertNotIn(self.home.password, result.stdout)
                        self.assert_nothing_changed()
            if mode == "http-redirect":
                self.assertTrue(all(not t.startswith("http:") for t in server.targets))

    def test_dot_segments_reach_the_server_as_typed(self):
        cases = [
            (["spark-job-cancel", ".."], "/gateway/default/livy/v1/batches/%2E%2E"),
            (["spark-job-status", "."], "/gateway/default/livy/v1/batches/%2E"),
            (["kernels", "delete", ".."], "/gateway/default/jkg/api/kernels/%2E%2E"),
            (["file-system", "rm", "-R", "/user/u/keep/sub/.."], "/gateway/default/webhdfs/v1/user/u/keep/sub/..?"),
            (["file-system", "ls", "/../../livy/v1/batches"], "/gateway/default/webhdfs/v1/../../livy/v1/batches?"),
        ]
        with HostileServer(self.cert, self.key, "echo") as server:
            self.home.run("endpoint", self.home.endpoint, stdin=f"{server.port}\n{server.port}\n")
            for args, target in cases:
                with self.subTest(args=args):
                    count = len(server.targets)
                    result = self.home.run(args[0], *self.home.credentials(), *args[1:], stdin="y\n", env=TIMEOUTS)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertGreater(len(server.targets), count)
                    self.assertTrue(server.targets[count].startswith(target), server.targets[count:])


if __name__ == "__main__":
    unittest.main()
