"""spark-submit against the dev cluster: submission, staging, the wait and the report."""

import json
import re
import tempfile
import unittest
from pathlib import Path

from support import ClusterHome, ClusterTestCase


def posted_body(trace_text):
    """The JSON body of the traced submission."""
    request = trace_text.split("POST /gateway/default/livy/v1/batches HTTP/1.1", 1)[1]
    body = request.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in request else request.split("\n\n", 1)[1]
    return body.split("\n", 1)[0]


class SubmitTest(ClusterTestCase):
    @property
    def knox(self):
        return self.home.knox

    def submit(self, *args, stdin="", trace=None):
        env = {"VELMORA_TRACE": str(trace)} if trace else None
        return self.home.run("spark-submit", *self.home.credentials(), *args, stdin=stdin, env=env)

    def test_asynchronous_minimal_and_typical_bodies(self):
        trace = self.home.path / "minimal.log"
        result = self.submit("--asynchronous", "hdfs:///apps/x.py", trace=trace)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertRegex(result.stdout,
                         rf"^Contacting endpoint '{re.escape(self.knox)}'\.\.\.\nFinished contacting endpoint "
                         rf"'{re.escape(self.knox)}'\nOK\nJob ID '\d+'\nApplication ID ''\n$")
        self.assertEqual(posted_body(trace.read_text()), '{"file":"hdfs:///apps/x.py"}')

        trace = self.home.path / "typical.log"
        result = self.submit("--asynchronous", "--className", "org.Main", "--args", "1", "--args", "two",
                             "--jars", "hdfs:///a.jar", "--driverMemory", "2g", "--driverCores", "0",
                             "--executorCores", "-1", "--numExecutors", "3", "--name", "NOTSET",
                             "--conf", "a=1", "--conf", "a=2", "--conf", "b=x=y", "--queue", "q1",
                             "hdfs:///apps/Main.jar", trace=trace)
        self.assertEqual(result.returncode, 0, result.stdout)
        text = trace.read_text()
        self.assertEqual(posted_body(text),
                         '{"file":"hdfs:///apps/Main.jar","className":"org.Main","args":["1","two"],'
                         '"jars":["hdfs:///a.jar"],"driverMemory":"2g","numExecutors":3,"queue":"q1",'
                         '"conf":{"a":"2","b":"x=y"}}')
        self.assertIn(" inputArgs [1 two]\n jars [hdfs:///a.jar]\n", text)
        self.assertIn(" driverCores 0\n", text)
        self.assertIn(" name NOTSET\n conf map[a:2 b:x=y]\n asynchronous true\n upload false\n", text)
        self.assertIn("X-Requested-By: livy", text)
        self.assertNotIn(self.home.password, text)

    def test_job_secrets_are_hidden_alike_in_the_dump_and_the_body(self):
        trace = self.home.path / "secrets.log"
        result = self.submit("--asynchronous", "--args", "--db-password=x1", "--args", "--api-token",
                             "--args", "x2", "--conf", "spark.hadoop.fs.s3a.secret.key=x3", "--conf", "a=1",
                             "hdfs:///apps/x.py", trace=trace)
        self.assertEqual(result.returncode, 0, result.stdout)
        text = trace.read_text()
        for secret in ("x1", "x2", "x3"):
            self.assertNotRegex(text, rf"\b{secret}\b")
        self.assertIn(" inputArgs [--db-password=[PRIVATE DATA HIDDEN] --api-token [PRIVATE DATA HIDDEN]]\n", text)
        self.assertIn(" conf map[a:1 spark.hadoop.fs.s3a.secret.key:[PRIVATE DATA HIDDEN]]\n", text)
        self.assertEqual(posted_body(text),
                         '{"file":"hdfs:///apps/x.py","args":["--db-password=[PRIVATE DATA HIDDEN]","--api-token",'
                         '"[PRIVATE DATA HIDDEN]"],"conf":{"a":"1","spark.hadoop.fs.s3a.secret.key":'
                         '"[PRIVATE DATA HIDDEN]"}}')

    def test_synchronous_wait_ends_with_the_application_id(self):
        # The first poll comes after 10 seconds; the dev cluster assigns an ID within a second.
        result = self.submit("--conf", "devcluster.appIdDelay=1", self.home.app_file())
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertRegex(result.stdout,
                         r"Job ID '(\d+)'\nWaiting for job to return application ID\. Will check every 10 seconds, "
                         r"and stop checking after 2 minutes\. Press Control C to stop waiting\.\n"
                         r"Finished contacting endpoint '.*'\nOK\nJob ID '\d+'\nApplication ID 'application_\d+_\d+'\n"
                         r"Done\n$")

    def test_refusals(self):
        # Livy's counts are 32-bit integers: a larger one is a malformed request.
        malformed = self.submit("--asynchronous", "--numExecutors", "99999999999", "hdfs:///x.py")
        self.assertEqual(malformed.returncode, 1)
        self.assertIn("FAILED\nServer call failed. Arguments provided are not correct. Message: '", malformed.stdout)

        wrong = self.home.run("spark-submit", "--user", "clsadmin", "--password", "wrong", "--asynchronous", "x.py")
        self.assertEqual(wrong.returncode, 1)
        self.assertIn("FAILED\nServer call failed. Credentials provided are not correct. Message: '", wrong.stdout)

        late_option = self.submit("x.py", "--args", "1")
        self.assertEqual(late_option.returncode, 1)
        self.assertTrue(late_option.stdout.startswith("FAILED\nMissing required argument FILE\n\nNAME:\n   spark-submit"))

        bad_conf = self.submit("--conf", "novalue", "--asynchronous", "hdfs:///x.py")
        self.assertIn('invalid value "novalue" for flag -conf: value supplied was not in key=value format',
                      bad_conf.stderr)

    def test_staging_with_duplicate_names_and_the_repeat_line(self):
        local = Path(tempfile.mkdtemp(dir=self.home.path))
        (local / "a").mkdir()
        (local / "b").mkdir()
        app = local / "app.py"
        app.write_text("print(1)\n")
        for folder in ("a", "b"):
            (local / folder / "dep.txt").write_text(folder)
        result = self.submit("--upload", "--asynchronous", "--files", str(local / "a" / "dep.txt"),
                             "--files", str(local / "b" / "dep.txt"), "--conf", "p=100%", str(app))
        self.assertEqual(result.returncode, 0, result.stdout)
        match = re.search(r"vx qn spark-submit --user clsadmin --password <YOUR PASSWORD HERE> "
                          r"--files (hdfs://devcluster-nn:8020/user/clsadmin/cli/[0-9a-f-]{36})/dep\.txt "
                          r"--files \1/2_dep\.txt --conf p=100%  --asynchronous \1/app\.py\n", result.stdout)
        self.assertIsNotNone(match, result.stdout)
        self.assertTrue(result.stdout.startswith(
            f"Contacting endpoint '{self.knox}'...\nIf you would like to repeat this request without re-uploading "
            "your files again, please use:\n\n\n"), result.stdout)
        work_dir = match.group(1).replace("hdfs://devcluster-nn:8020", "")
        listing = self.home.run("file-system", *self.home.credentials(), "ls", work_dir)
        self.assertEqual(sorted(line.split()[-1] for line in listing.stdout.splitlines()[1:-1]),
                         ["2_dep.txt", "app.py", "dep.txt"])

    def test_a_remote_reference_is_refused_and_the_work_directory_removed(self):
        before = self.home.run("file-system", *self.home.credentials(), "ls", "cli").stdout
        result = self.submit("--upload", "--asynchronous", "hdfs:///apps/x.py")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout,
                         "FAILED\nAn error occurred while trying to upload\n\n"
                         "FAILED\nUpload Failed: One of the files failed to upload: Input provided seems to be a URI: "
                         "hdfs:///apps/x.py. Mixing local and remote file references is not supported.\n\n")
        after = self.home.run("file-system", *self.home.credentials(), "ls", "cli").stdout
        self.assertEqual(len(after.splitlines()), len(before.splitlines()) if before.startswith("Found") else 2)

    def test_endpoints_are_both_required(self):
        home = ClusterHome()
        try:
            settings = home.settings()
            del settings["ambariPort"]
            home.settings_file.write_text(json.dumps(settings))
            result = home.run("spark-submit", "x.py")
            self.assertEqual(result.returncode, 1)
            self.assertTrue(result.stdout.startswith("FAILED\nPort ambariPort was not set or found."), result.stdout)
        finally:
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
