"""--follow against the dev cluster: a job's output as it grows past Livy's cap, each line once;
the lost-lines line when the log rolls faster than the polls; each final state and its exit
status, YARN contradicting Livy included; a job Livy forgets; Ctrl-C; one connection and no
password check for a whole follow."""

import re
import signal
import subprocess
import time
import unittest

from hostile_server import HostileServer, HostileServerCase
from support import BIN, TIMEOUT, ClusterTestCase, fixture_state

LOST = "(lines were lost between two reads of the log)"


def numbers(text, pattern):
    """The numbers of the whole lines of text that match pattern (with one group)."""
    return [int(match.group(1)) for match in re.finditer(rf"^{pattern}$", text, re.M)]


class FollowTest(ClusterTestCase):
    def conf(self, **settings):
        """--conf options of the dev cluster's devcluster.<key> settings."""
        options = []
        for key, value in settings.items():
            options += ["--conf", f"devcluster.{key}={value}"]
        return options

    def argv(self, command, *args):
        return [str(BIN / "quillon"), command, *self.home.credentials(), "--follow", *args]

    def env(self, **settings):
        return dict(self.home.env, QUILLON_POLL_INTERVAL="1", **settings)

    def submit(self, app=None, **conf):
        """spark-submit --follow of a job with the dev cluster's conf (its application ID
        comes with the submission): the finished process."""
        args = self.argv("spark-submit", *self.conf(appIdDelay=0, **conf), app or self.home.app_file())
        return subprocess.run(args, capture_output=True, text=True, env=self.env(), timeout=TIMEOUT)

    def job_id(self, result):
        return re.search(r"^Job ID '(\d+)'$", result.stdout, re.M).group(1)

    def livy(self, job_id):
        return f"{self.home.knox}/gateway/default/livy/v1/batches/{job_id}"

    def test_a_log_that_grows_past_the_cap_comes_once_a_line_on_its_streams(self):
        app = self.home.app_file()
        access_log = fixture_state() / "logs" / "access.log"
        backend_log = fixture_state() / "logs" / "backend.log"
        offset, backend_offset = access_log.stat().st_size, backend_log.stat().st_size
        result = self.submit(app, runningDelay=0.5, finishDelay=6.5, outputLines=400, stderrLines=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        job = self.job_id(result)
        # 400 and 300 lines over 6 seconds, read every second: less than the cap of 200 per
        # read, so nothing is lost, and every line comes once, in order, on its own stream.
        self.assertEqual(numbers(result.stdout, r"output line (\d+) of 400"), list(range(1, 401)))
        self.assertEqual(numbers(result.stderr, r"stderr line (\d+) of 300"), list(range(1, 301)))
        self.assertNotIn("stderr line", result.stdout)
        self.assertNotIn("output line", result.stderr)
        self.assertNotIn(LOST, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"\nState 'running'\n(.*\n)*State 'success'\n")
        self.assertTrue(result.stdout.endswith(f"Job {job} ended: success (YARN: SUCCEEDED)\n"), result.stdout)

        # The whole follow over one connection, and no password check for it: the session
        # cookie of the submission serves it. Other tests use the cluster at the same time, so
        # only this job's and its application's lines count.
        app_id = re.search(r"^Application ID '([^']+)'$", result.stdout, re.M).group(1)
        with open(access_log) as log:
            log.seek(offset)
            followed = [line for line in log.read().splitlines()
                        if f"/livy/v1/batches/{job}" in line or f"/cluster/apps/{app_id}" in line]
        self.assertGreaterEqual(len(followed), 10, "\n".join(followed))
        self.assertEqual(len({line.split()[-2] for line in followed}), 1, "\n".join(followed))
        with open(backend_log) as log:
            log.seek(backend_offset)
            checks = [line for line in log.read().splitlines()
                      if "password check of" in line and f"/livy/v1/batches/{job}" in line]
        self.assertEqual(checks, [])

    def test_a_log_that_rolls_faster_than_the_polls_says_lines_were_lost(self):
        result = self.submit(runningDelay=0.5, finishDelay=3.5, outputLines=6000)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        printed = numbers(result.stdout, r"output line (\d+) of 6000")
        self.assertIn(LOST, result.stdout.splitlines())
        self.assertNotIn(LOST, result.stderr)
        self.assertEqual(printed, sorted(set(printed)))  # never twice, never out of order
        self.assertLess(len(printed), 6000)
        self.assertEqual(printed[-1], 6000)

    def test_each_ending_has_its_exit_status(self):
        cases = [
            ("success", None, 0, "success (YARN: SUCCEEDED)"),
            ("dead", None, 3, "dead (YARN: FAILED)"),
            ("error", None, 3, "error (YARN: FAILED)"),
            ("killed", None, 4, "killed (YARN: KILLED)"),
            ("success", "FAILED", 3, "success (YARN: FAILED)"),
            ("success", "KILLED", 4, "success (YARN: KILLED)"),
        ]
        app = self.home.app_file()
        running = []
        for state, yarn, status, ended in cases:
            conf = dict(appIdDelay=0, runningDelay=0.2, finishDelay=1.5, finalState=state)
            if yarn:
                conf["yarnFinalStatus"] = yarn
            process = subprocess.Popen(self.argv("spark-submit", *self.conf(**conf), app), stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True, env=self.env())
            running.append((state, yarn, status, ended, process))
        for state, yarn, status, ended, process in running:
            out, err = process.communicate(timeout=TIMEOUT)
            with self.subTest(state=state, yarn=yarn):
                self.assertEqual(process.returncode, status, out + err)
                job = re.search(r"^Job ID '(\d+)'$", out, re.M).group(1)
                self.assertTrue(out.endswith(f"Job {job} ended: {ended}\n"), out)
                if status != 0:
                    self.assertIn("\nYARN Diagnostics:\n", out)

    def test_a_job_livy_forgets_ends_by_yarn(self):
        batch = self.home.create_batch(conf={"devcluster.appIdDelay": "0", "devcluster.runningDelay": "0.2",
                                             "devcluster.finishDelay": "2", "devcluster.finalState": "dead",
                                             "devcluster.forgetDelay": "0"})
        job = str(batch["id"])
        result = subprocess.run(self.argv("spark-job-status", job), capture_output=True, text=True, env=self.env(),
                                timeout=TIMEOUT)
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertTrue(result.stdout.endswith(f"Job {job} ended: no longer known to Livy (YARN: FAILED)\n"),
                        result.stdout)
        self.assertEqual(self.home.request("GET", self.livy(job))[0], 404)

    def test_ctrl_c_leaves_the_job_running(self):
        batch = self.home.create_batch(conf={"devcluster.appIdDelay": "0", "devcluster.runningDelay": "0",
                                             "devcluster.finishDelay": "never", "devcluster.outputLines": "100000"})
        job = str(batch["id"])
        self.addCleanup(self.home.request, "DELETE", self.livy(job))
        process = subprocess.Popen(self.argv("spark-job-status", job), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=self.env())
        for _ in range(100):  # until the first output line shows, at most 10 s
            line = process.stdout.readline()
            if not line or line.startswith("output line "):
                break
        time.sleep(1.5)  # a poll or two later
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, 130, out + err)
        self.assertTrue(out.endswith(f"Job {job} keeps running; cancel it with: vx qn spark-job-cancel {job}\n"),
                        out[-500:])
        status, answer = self.home.request("GET", self.livy(job))
        self.assertEqual((status, answer["state"]), (200, "running"))

    def test_a_bad_poll_interval_fails_before_any_request(self):
        result = subprocess.run(self.argv("spark-job-status", "1"), capture_output=True, text=True,
                                env=dict(self.home.env, QUILLON_POLL_INTERVAL="0"), timeout=TIMEOUT)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout,
                         'FAILED\nQUILLON_POLL_INTERVAL must be a whole number of seconds from 1 to 3600: "0"\n\n')


class FollowHostileServerTest(HostileServerCase):
    def test_a_server_that_goes_quiet_ends_the_follow_after_three_polls(self):
        with HostileServer(self.cert, self.key, "follow-stall") as server:
            self.home.run("endpoint", self.home.endpoint, stdin=f"{server.port}\n{server.port}\n")
            start = time.monotonic()
            result = self.home.run("spark-job-status", *self.home.credentials(), "--follow", "7",
                                   env={"QUILLON_POLL_INTERVAL": "1", "QUILLON_STALL_TIMEOUT": "1",
                                        "QUILLON_RETRIES": "0"})  # each poll once: the follow's own count
            self.assertLess(time.monotonic() - start, 20)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertRegex(result.stdout, r"\nFAILED\nServer call failed\. 'Get \"https://[^\"]+/batches/7\": "
                                        r"no answer from 127\.0\.0\.1:\d+ for 1 s while [^']*'\n\n$")
        # The status, then three polls: the first reads only the log, the others the batch first.
        self.assertEqual([target.split("?")[0].rsplit("/", 2)[-2:] for target in server.targets],
                         [["batches", "7"], ["7", "log"], ["batches", "7"], ["batches", "7"]])


if __name__ == "__main__":
    unittest.main()
