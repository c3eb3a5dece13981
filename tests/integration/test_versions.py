"""The versions command against the dev cluster's Ambari."""

import unittest

from support import ClusterTestCase


class VersionsTest(ClusterTestCase):

    def test_cluster_version(self):
        result = self.home.run("versions", *self.home.credentials())
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertRegex(result.stdout, r"^OK\nCombined hadoop spark cluster version: \S+\n$")

    def test_service_table_in_the_order_ambari_gives(self):
        trace = self.home.path / "trace.log"
        result = self.home.run("versions", *self.home.credentials(), "--serviceDetails",
                               env={"VELMORA_TRACE": str(trace)})
        self.assertEqual(result.returncode, 0, result.stdout)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "OK")
        self.assertTrue(lines[1].startswith("Service Name"))
        self.assertGreater(len(lines), 3)
        text = trace.read_text()
        self.assertIn("Accept: */*", text)
        self.assertIn("X-Requested-By: ambari", text)
        self.assertIn("GET /api/v1/stacks?versions/Versions/active=true&fields=versions/services/StackServices/"
                      "display_name,versions/services/StackServices/service_version HTTP/1.1", text)

    def test_empty_cluster_list(self):
        result = self.home.run("versions", "--user", "noclusters", "--password", self.home.password)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "FAILED\nNo cluster items were found, so cluster name cannot be determined. "
                                        "Unable to proceed.\n\n")

    def test_wrong_credentials_and_usage(self):
        wrong = self.home.run("versions", "--user", "clsadmin", "--password", "wrong")
        self.assertEqual(wrong.returncode, 1)
        self.assertEqual(wrong.stdout, "FAILED\nServer call failed. Credentials provided are not correct.\n\n")

        extra = self.home.run("versions", *self.home.credentials(), "extra")
        self.assertEqual(extra.returncode, 1)
        self.assertTrue(extra.stdout.startswith("FAILED\nIncorrect Usage.\n\nNAME:\n   versions - "), extra.stdout)
        self.assertIn("   --serviceDetails value Provides information", extra.stdout)


if __name__ == "__main__":
    unittest.main()
