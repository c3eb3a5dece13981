"""What a run loads: libcurl only once a command sends its first request."""

import ctypes
import shutil
import tempfile
import unittest
from pathlib import Path

from support import Home, unused_port

CURL = "libcurl.so.4"


def loaded_libraries(result):
    """The libraries the dynamic loader initialised, from LD_DEBUG=libs on standard error."""
    return [line.split("calling init: ", 1)[1] for line in result.stderr.splitlines() if "calling init: " in line]


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        # Nothing listens on the ports: a request is refused at once, without a cluster.
        answers = f"{unused_port()}\n{unused_port()}\n"
        self.assertEqual(self.home.run("endpoint", "https://127.0.0.1", stdin=answers).returncode, 0)
        self.libs = Path(tempfile.mkdtemp(prefix="quillon-libs-", dir=self.home.path))

    def tearDown(self):
        self.home.cleanup()

    def ls(self, env=None):
        return self.home.run("file-system", "--user", "u", "--password", "p", "ls", "/", env=env)

    def test_commands_without_a_request_do_not_load_libcurl(self):
        cases = [
            ["SendMetadata"],
            ["username"],
            ["username", "alice"],
            ["endpoint"],
            ["endpoint", "-h"],
            ["file-system"],
            ["spark-job-status", "--bogus"],
            ["nope"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = self.home.run(*args, env={"LD_DEBUG": "libs"})
                self.assertTrue(loaded_libraries(result), result.stderr)  # the probe sees libraries
                self.assertFalse([lib for lib in loaded_libraries(result) if CURL in lib])

    def test_the_first_request_loads_libcurl(self):
        result = self.ls(env={"LD_DEBUG": "libs"})
        self.assertTrue([lib for lib in loaded_libraries(result) if lib.endswith("/" + CURL)], result.stderr)
        self.assertIn("Couldn't connect to server", result.stdout)

    def test_an_unusable_libcurl_fails_the_request_with_the_reason(self):
        # The loader looks in LD_LIBRARY_PATH before the system's folders.
        fake = self.libs / CURL
        ctypes.CDLL("libz.so.1")  # a real library without libcurl's functions; its file, from our own map
        zlib = next(line.split()[-1] for line in Path("/proc/self/maps").read_text().splitlines()
                    if "/libz.so" in line)
        cases = [
            (lambda: fake.write_bytes(b""), "file too short"),
            (lambda: shutil.copyfile(zlib, fake), "undefined symbol: curl_global_init"),
        ]
        for make, reason in cases:
            with self.subTest(reason=reason):
                make()
                result = self.ls(env={"LD_LIBRARY_PATH": str(self.libs)})
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, f"FAILED\nCannot read HDFS directory '/': cannot load {CURL}: "
                                                f"{fake}: {reason}\n\n")


if __name__ == "__main__":
    unittest.main()
