"""A folder of 100,000 entries listed by `file-system ls`, parsed as it arrives, against the
same listing fetched whole and laid out here."""

import os
import shutil
import subprocess
import time
import unittest
from pathlib import Path

from support import ClusterHome

FOLDER = "/tmp/integration-listing"
COUNT = 100_000
TZ = {"TZ": "UTC"}


def mode(status):
    bits = int(status["permission"], 8)
    letters = "".join(c if bits & (1 << (8 - i)) else "-" for i, c in enumerate("rwxrwxrwx"))
    return ("d" if status["type"] == "DIRECTORY" else "-") + letters


def table(statuses):
    """The ls table: every column but the last padded to its widest cell plus two."""
    rows = [[mode(s), str(s["replication"]), s["owner"], s["group"], str(s["length"]),
             time.strftime("%a %b %e %H:%M:%S %Z %Y", time.gmtime(s["modificationTime"] // 1000)).replace("GMT", "UTC"),
             s["pathSuffix"]] for s in statuses]
    widths = [max(len(row[i]) for row in rows) + 2 for i in range(6)]
    return "".join("".join(cell.ljust(widths[i]) for i, cell in enumerate(row[:6])) + row[6] + "\n" for row in rows)


class ListingAtScaleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = ClusterHome()
        state = Path(os.environ["DEVCLUSTER_STATE"])
        cls.disk = state / "data" / "webhdfs" / "root" / FOLDER[1:]
        maker = Path(os.environ.get("QUILLON_SOURCE", Path(__file__).resolve().parents[2])) / "devcluster" / "make-listing"
        subprocess.run([str(maker), FOLDER, str(COUNT), "--state", str(state)], check=True, capture_output=True,
                       timeout=300)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.disk, ignore_errors=True)
        cls.home.cleanup()

    def test_the_streamed_listing_matches_the_whole_one_row_for_row(self):
        status, listing = self.home.request("GET", f"{self.home.knox}/gateway/default/webhdfs/v1{FOLDER}?op=LISTSTATUS")
        self.assertEqual(status, 200)
        statuses = listing["FileStatuses"]["FileStatus"]
        self.assertEqual(len(statuses), COUNT)
        result = self.home.run("file-system", *self.home.credentials(), "ls", FOLDER, env=TZ)
        self.assertEqual(result.returncode, 0, result.stdout[-500:])
        lines = result.stdout.split("\n", 1)
        self.assertEqual(lines[0], f"Found {COUNT} files in '{FOLDER}'...")
        self.assertEqual(lines[1], table(statuses) + "OK\n")


if __name__ == "__main__":
    unittest.main()
