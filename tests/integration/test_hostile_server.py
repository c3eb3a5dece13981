"""Every command against a server that misbehaves: each case must end in time with exit
status 1 and a reason, leave the local files as they were and no temporary file behind."""

import hashlib
import os
import resource
import tempfile
import time
import unittest
from pathlib import Path

from hostile_server import HostileServer, HostileServerCase, ranged_file
from support import SANITIZED

# Short time-outs keep the stalling cases quick; the defaults are tested in the unit tests.
# Each fault is met once: what a single attempt makes of it (retries would meet it again).
TIMEOUTS = {"QUILLON_CONNECT_TIMEOUT": "1", "QUILLON_STALL_TIMEOUT": "1", "QUILLON_RETRIES": "0"}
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
    "rm": (["file-system", "rm", "/data/f"], "y\n"),
    "get": (["file-system", "get", "/data/f", "old.txt"], "y\n"),
    "put": (["file-system", "put", "local.py", "/data/f"], ""),
    "versions": (["versions"], ""),
    "kernels": (["kernels", "ls"], ""),
    "kernel": (["kernels", "get", "k1"], ""),
}
ALL = tuple(COMMANDS)
JSON_RECORDS = ("status", "statuses", "cancel", "submit", "ls", "mkdir", "rm", "get", "versions", "kernels",
                "kernel")

# The kernel's WebSocket counts its whole handshake as connecting, and a refused handshake
# names the status it got.
STALLED = r"(within|for) 1 s"
HANDSHAKE = r"refused the WebSocket handshake: \d+"
UNEXPECTED = r"Unexpected answer from server\. Status code: 200; content type: "
UNEXPECTED_TEXT = "Unexpected answer from server. Status code: 200; content type: application/json; "

# mode: (commands, what the output must say)
CASES = {
    "stall-tls": (ALL, r"could not connect to 127\.0\.0\.1:\d+ within 1 s"),
    "no-answer": (ALL, STALLED),
    "stall-headers": (("status", "ls", "get", "versions", "kernel"), STALLED),
    "stall-body": (("status", "statuses", "ls", "get", "versions", "kernel"), STALLED),
    "short-body": (JSON_RECORDS, r"transfer closed with 981 bytes remaining|stream truncated"),
    "html": (ALL, UNEXPECTED + "text/html|Create failed: Error response from server. Status code: 200|" + HANDSHAKE),
    "empty-object": (JSON_RECORDS, UNEXPECTED + r"application/json; |" + HANDSHAKE),
    "null": (JSON_RECORDS, UNEXPECTED + r"application/json; |" + HANDSHAKE),
    # A listing stops at its first fault, and a list is no listing.
    "deep": (("status", "statuses", "ls", "versions", "kernels"),
             r"JSON nested deeper than 512 levels|" + UNEXPECTED + "application/json; cannot read array as listing"),
    # A listing is parsed as it arrives, without the cap: the blanks pass, the "{}" is no listing.
    "huge": (("status", "versions", "kernels", "ls"),
             r"the answer is larger than 64 MiB|" + UNEXPECTED + r"application/json; the answer holds no \"FileStatuses\""),
    "http-redirect": (ALL, r"refused redirect to \"http://.*\": only https is followed|"
                           r"redirect to another origin refused|" + HANDSHAKE),
    "short-download": (("get",), r"the download ended after 10 of its 1000 bytes"),
}

# Listings without end: each fails at its fault, in little memory.
ENDLESS_LISTINGS = {
    "blank-after-listing": "the answer goes on after its JSON value",
    "wrong-then-entries": "cannot read member 'length' of FileStatus: expected an integer",
    "huge-name": "a JSON string longer than 1048576 bytes",
}
MAX_MEMORY = 100 << 20  # bytes of peak memory a listing that fails early may take


class HostileServerTest(HostileServerCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="quillon-hostile-")
        self.addCleanup(self.work.cleanup)
        self.dir = Path(self.work.name)

    def fresh_files(self):
        """The work folder as every case starts: a file to keep, a file to upload, an empty TMPDIR."""
        for path in self.dir.rglob("*"):
            if path.is_file():
                path.unlink()
        (self.dir / "tmp").mkdir(exist_ok=True)
        (self.dir / "old.txt").write_text("old")
        (self.dir / "local.py").write_text("print(1)\n")

    def run_against(self, server, name):
        self.fresh_files()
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

    def test_ranges_a_server_does_not_honour_are_read_again_over_one_stream(self):
        expected = hashlib.sha256(ranged_file()).hexdigest()
        for mode in ("ranges-from-start", "ranges-whole"):
            with self.subTest(mode=mode), HostileServer(self.cert, self.key, mode) as server:
                self.fresh_files()
                self.home.run("endpoint", self.home.endpoint, stdin=f"{server.port}\n{server.port}\n")
                local = self.dir / "old.txt"
                result = self.home.run("file-system", *self.home.credentials(), "get", "/data/f", str(local),
                                       stdin="y\n", env={"TMPDIR": str(self.dir / "tmp"), "VELMORA_TRACE": "true"})
                self.assertEqual(result.returncode, 0, result.stdout[-2000:])
                self.assertEqual(hashlib.sha256(local.read_bytes()).hexdigest(), expected)
                output = result.stdout + result.stderr
                self.assertIn("Reading '/data/f' over one stream: the answer for bytes ", output)
                self.assertEqual(sum("op=OPEN" in t and "offset=" not in t for t in server.targets), 1)
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["local.py", "old.txt", "tmp"])

    # First of the tests: the peak memory of the children so far is theirs alone.
    def test_a_listing_without_end_fails_at_its_fault_in_little_memory(self):
        for mode, reason in ENDLESS_LISTINGS.items():
            with HostileServer(self.cert, self.key, mode) as server:
                with self.subTest(mode=mode):
                    result, took = self.run_against(server, "ls")
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(f"FAILED\nCannot read HDFS directory '/data': {UNEXPECTED_TEXT}{reason}\n",
                                  result.stdout)
                    self.assertLess(took, BOUND)
                    self.assert_nothing_changed()
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
        if not SANITIZED:
            self.assertLess(peak, MAX_MEMORY)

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


    def test_logs_outside_their_folder_are_looked_for_past_a_bad_ambari_and_application_record(self):
        app = "application_1_0001"
        folders = [f"/tmp/logs/livy/bucket-logs-tfile/0001/{app}", f"/tmp/logs/livy/logs-tfile/{app}",
                   f"/tmp/logs/livy/logs/{app}"]
        failure = (f"FAILED\nCannot find driver log from HDFS: Cannot read HDFS directory '/app-logs/livy/logs/{app}': "
                   "File not found; nor are they in " + ", ".join(f"'{f}'" for f in folders) + "\n")
        for mode in ("logs-moved-html", "logs-moved-stall"):
            with self.subTest(mode=mode), HostileServer(self.cert, self.key, mode) as server:
                self.fresh_files()
                self.home.run("endpoint", self.home.endpoint, stdin=f"{server.port}\n{server.port}\n")
                start = time.monotonic()
                result = self.home.run("spark-logs", *self.home.credentials(), "--driver", "--applicationID",
                                       "--outputDir", str(self.dir), app, env=TIMEOUTS)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(failure, result.stdout)
                self.assertLess(time.monotonic() - start, BOUND)
                self.assertIn("/api/v1/clusters", server.targets)
                self.assertIn(f"/gateway/default/resourcemanager/v1/cluster/apps/{app}", server.targets)
                listed = [t.split("/webhdfs/v1", 1)[1].split("?")[0] for t in server.targets if "LISTSTATUS" in t]
                self.assertEqual(listed, [f"/app-logs/livy/logs/{app}"] + folders)
                self.assert_nothing_changed()


if __name__ == "__main__":
    unittest.main()
