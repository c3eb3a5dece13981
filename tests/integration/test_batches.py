"""spark-job-status, spark-job-statuses and spark-job-cancel against the dev cluster's Livy."""

import unittest

from support import ClusterHome, ClusterTestCase, unused_port


class BatchCommandsTest(ClusterTestCase):

    def run_cmd(self, *args, stdin="", env=None):
        return self.home.run(*args, stdin=stdin, env=env)

    def test_status_of_a_batch(self):
        batch = self.home.create_batch(name="status-test", conf={"devcluster.appIdDelay": "0",
                                                                  "devcluster.runningDelay": "0"})
        result = self.run_cmd("spark-job-status", *self.home.credentials(), str(batch["id"]))
        self.assertEqual(result.returncode, 0, result.stdout)
        knox = self.home.knox
        self.assertTrue(result.stdout.startswith(
            f"Contacting endpoint '{knox}'...\nFinished contacting endpoint '{knox}'\nOK\nApp ID '"), result.stdout)
        self.assertRegex(result.stdout, r"\nApp ID '\S+'\nState '(running|success)'\n")
        self.assertIn("App Info 'driverLogUrl' = ''\n", result.stdout)
        self.assertRegex(result.stdout, r"\nLog lines '(.|\n)*'\n$")

    def test_status_failures(self):
        missing = self.run_cmd("spark-job-status", *self.home.credentials(), "999999")
        self.assertEqual(missing.returncode, 1)
        self.assertTrue(missing.stdout.endswith("FAILED\nServer call failed. Job '999999' was not found.\n\n"),
                        missing.stdout)

        wrong = self.run_cmd("spark-job-status", "--user", "clsadmin", "--password", "wrong", "0")
        self.assertEqual(wrong.returncode, 1)
        self.assertIn("FAILED\nServer call failed. Credentials provided are not correct.\n", wrong.stdout)

        none = self.run_cmd("spark-job-status", *self.home.credentials())
        self.assertEqual(none.returncode, 1)
        self.assertTrue(none.stdout.startswith(
            "FAILED\nExpected arguments missing.\nPlease provide the JOB-ID argument.\n\nNAME:\n   spark-job-status"),
            none.stdout)

    def test_a_typed_job_id_never_reaches_another_resource(self):
        trace = self.home.path / "trace.log"
        job_id = "../../webhdfs/v1/x?op=DELETE"
        result = self.run_cmd("spark-job-cancel", *self.home.credentials(), job_id, env={"VELMORA_TRACE": str(trace)})
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"Server call failed. Job '{job_id}' was not found.", result.stdout)
        self.assertIn("DELETE /gateway/default/livy/v1/batches/..%2F..%2Fwebhdfs%2Fv1%2Fx%3Fop%3DDELETE HTTP/1.1",
                      trace.read_text())

    def test_prompted_password_and_stored_user(self):
        batch = self.home.create_batch()
        result = self.run_cmd("spark-job-status", str(batch["id"]), stdin=self.home.password + "\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertTrue(result.stdout.startswith("Current user is 'clsadmin'\nPassword> \n"), result.stdout)
        self.assertNotIn(self.home.password, result.stdout)

    def test_listing_pages_and_queries(self):
        for _ in range(2):
            self.home.create_batch()
        trace = self.home.path / "statuses.log"
        result = self.run_cmd("spark-job-statuses", *self.home.credentials(), "--includeSubmissionLogs",
                              stdin="abc\n0\n2\n", env={"VELMORA_TRACE": str(trace)})
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Start index to fetch jobs [Optional: Press enter for no value]> abc\nabc is not a number\n",
                      result.stdout)
        self.assertIn("Start index of jobs '0'\nTotal jobs active '", result.stdout)
        self.assertIn("Displaying '2' jobs:\n", result.stdout)
        self.assertEqual(result.stdout.count("Log lines '"), 2)
        self.assertIn("_" * 84 + "\nID '", result.stdout)
        text = trace.read_text()
        self.assertIn("DEBUG: INPUTS PROVIDED\n\n from 0\n size 2\n", text)
        self.assertIn("GET /gateway/default/livy/v1/batches?from=0&size=2 HTTP/1.1", text)
        self.assertIn("X-Requested-By: livy", text)
        self.assertIn("Authorization: [PRIVATE DATA HIDDEN]", text)
        self.assertNotIn(self.home.password, text)

        plain = self.run_cmd("spark-job-statuses", *self.home.credentials(), "ignored", stdin="\n\n",
                             env={"VELMORA_TRACE": str(trace)})
        self.assertEqual(plain.returncode, 0, plain.stdout)
        self.assertNotIn("Log lines", plain.stdout)
        self.assertIn("GET /gateway/default/livy/v1/batches HTTP/1.1", trace.read_text())

    def test_listing_an_empty_range(self):
        result = self.run_cmd("spark-job-statuses", *self.home.credentials(), stdin="100000\n5\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertTrue(result.stdout.endswith(
            "_" * 84 + "\nNo jobs were found with the range you selected, so there is nothing to display\n"),
            result.stdout)

    def test_listing_with_wrong_credentials(self):
        result = self.run_cmd("spark-job-statuses", "--user", "clsadmin", "--password", "nope", stdin="\n\n")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith("FAILED\nServer call failed. Credentials provided are not correct.\n\n"))

    def test_cancel_deletes_the_batch(self):
        batch = self.home.create_batch()
        job_id = str(batch["id"])
        result = self.run_cmd("spark-job-cancel", *self.home.credentials(), job_id)
        self.assertEqual(result.returncode, 0, result.stdout)
        knox = self.home.knox
        self.assertEqual(result.stdout,
                         f"Contacting endpoint '{knox}'...\nFinished contacting endpoint '{knox}'\nOK\ndeleted\n")
        again = self.run_cmd("spark-job-cancel", *self.home.credentials(), job_id)
        self.assertEqual(again.returncode, 1)
        self.assertIn(f"Server call failed. Job '{job_id}' was not found.", again.stdout)

    def test_other_error_statuses(self):
        huge = "99999999999"  # too large for Livy's ids: answered 400 with {"msg": ...}
        status = self.run_cmd("spark-job-status", *self.home.credentials(), huge)
        self.assertEqual(status.returncode, 1)
        self.assertNotIn("Finished contacting", status.stdout)

        cancel = self.run_cmd("spark-job-cancel", *self.home.credentials(), huge)
        self.assertEqual(cancel.returncode, 1)
        self.assertIn("FAILED\nServer call failed. 'Error response from server. Status code: 400; message: {", cancel.stdout)
        self.assertNotIn("OK", cancel.stdout)

        listing = self.run_cmd("spark-job-statuses", *self.home.credentials(), stdin=huge + "\n\n")
        self.assertEqual(listing.returncode, 1)
        self.assertIn("FAILED\nServer call failed. 'Error response from server. Status code: 400; message: {", listing.stdout)
        self.assertNotIn("Finished contacting", listing.stdout)

    def test_no_answer_at_all(self):
        home = ClusterHome()
        try:
            port = unused_port()
            home.run("endpoint", home.endpoint, stdin=f"{port}\n{port}\n")
            cases = [("spark-job-status", "FAILED\nServer call failed. \n'"),
                     ("spark-job-cancel", "FAILED\nServer call failed. '"),
                     ("spark-job-statuses", "FAILED\nServer call failed. '")]
            for command, failure in cases:
                with self.subTest(command=command):
                    result = home.run(command, *home.credentials(), "1", stdin="\n\n")
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(failure, result.stdout)
                    self.assertIn("Couldn't connect to server", result.stdout)
                    self.assertNotIn("Finished contacting", result.stdout)
        finally:
            home.cleanup()

    def test_commands_need_the_endpoint(self):
        home = ClusterHome()
        try:
            home.run("endpoint", "--unset")
            for command in ("spark-job-status", "spark-job-statuses", "spark-job-cancel"):
                result = home.run(command, "1")
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stdout.startswith(
                    "FAILED\nEndpoint was not set or found. Call endpoint first.\nEndpoint usage:\nvx qn endpoint\n"))
        finally:
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
