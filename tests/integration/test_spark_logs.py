"""spark-logs against the dev cluster: the submission log from Livy, the driver's and the
executors' logs that YARN aggregated into HDFS, and a failure at every step."""

import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

from support import ROOT, ClusterHome, ClusterTestCase, own_devcluster, stop_devcluster, unused_port

# A batch that ends as soon as it is looked at.
AT_ONCE = {"devcluster.appIdDelay": "0", "devcluster.runningDelay": "0", "devcluster.finishDelay": "0"}


def shapes(names, job, app):
    """Saved file names with the job and the application's containers made generic."""
    stem = app.replace("application_", "container_")
    return sorted(name.replace(f"_{job}_", "_JOB_").replace(stem, "CONTAINER") for name in names)


def trace_folders(stderr):
    """The folders spark-logs looked in, from its trace."""
    return re.findall(r"Looking for the aggregated logs in '([^']*)'", stderr)


class SparkLogsTest(ClusterTestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quillon-logs-tmp-")
        self.out = tempfile.TemporaryDirectory(prefix="quillon-logs-out-")
        self.addCleanup(self.tmp.cleanup)
        self.addCleanup(self.out.cleanup)

    def logs(self, *args, home=None, env=None):
        """Runs spark-logs with a private TMPDIR, which must be empty afterwards."""
        home = home or self.home
        result = home.run("spark-logs", *home.credentials(), *args, env={"TMPDIR": self.tmp.name, **(env or {})})
        self.assertEqual(os.listdir(self.tmp.name), [], "temporary files left behind")
        return result

    def saved(self):
        return sorted(os.listdir(self.out.name))

    def ended_batch(self, **conf):
        batch = self.home.create_batch(conf={**AT_ONCE, **conf})
        status, state = self.home.request("GET", f"{self.home.knox}/gateway/default/livy/v1/batches/{batch['id']}")
        self.assertEqual((status, state["state"]), (200, "success"))
        return str(batch["id"]), state["appId"]

    def test_the_submission_log_is_saved_whole(self):
        # One warning line per non-Spark property: a log far beyond Livy's default 100 lines.
        job, _ = self.ended_batch(**{f"extra.property{n}": "x" for n in range(150)})
        status, whole = self.home.request(
            "GET", f"{self.home.knox}/gateway/default/livy/v1/batches/{job}/log?from=0&size=100000")
        self.assertEqual(status, 200)
        self.assertGreater(whole["total"], 150)

        result = self.logs("--outputDir", self.out.name + "/new", job)
        self.assertEqual(result.returncode, 0, result.stdout)
        path = f"{self.out.name}/new/jobid_{job}_submission.log"
        self.assertEqual(result.stdout, f"Retreiving logs for job id '{job}'... \nOK\n"
                                        f"Creating output file '{path}'...\nOK\nWriting...\n")
        self.assertEqual(Path(path).read_text(), "\n".join(whole["log"]))

    def test_driver_and_executor_logs_of_an_ended_job(self):
        job, app = self.ended_batch()
        result = self.logs("--driver", "--executor", "--outputDir", self.out.name, job)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(f"App id: {app}\n", result.stdout)
        self.assertIn("State: FINISHED\n", result.stdout)
        driver = app.replace("application_", "container_") + "_01_000001"
        self.assertIn(f"Spark driver ContainerID: {driver}\nSpark driver Node: devcluster-node", result.stdout)
        saved = self.saved()
        self.assertIn(f"jobid_{job}_{driver}_driver_stderr.log", saved)
        executors = [name for name in saved if "_executor_" in name]
        self.assertGreaterEqual(len(executors), 4, saved)  # two containers or more, stderr and stdout each
        self.assertFalse(any(driver in name for name in executors))
        self.assertIn(app, Path(self.out.name, f"jobid_{job}_{driver}_driver_stderr.log").read_text())

    def test_application_id_without_livy(self):
        _, app = self.ended_batch()
        result = self.logs("--driver", "--applicationID", "--outputDir", self.out.name, app)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertNotIn("Retreiving YARN app id", result.stdout)
        driver = app.replace("application_", "container_") + "_01_000001"
        self.assertEqual(self.saved(), [f"appid_{app}_{driver}_driver_stderr.log", f"appid_{app}_{driver}_driver_stdout.log"])

    def test_a_running_application_downloads_nothing(self):
        batch = self.home.create_batch(conf={**AT_ONCE, "devcluster.finishDelay": "600"})
        result = self.logs("--executor", "--outputDir", self.out.name, str(batch["id"]))
        self.assertEqual(result.returncode, 1)
        self.assertIn("State: RUNNING\nFAILED\nApp execution not completed, can't get logs now.\n", result.stdout)
        self.assertNotIn("Downloading", result.stdout)
        self.assertEqual(self.saved(), [])

    def test_every_layout_and_format_saves_the_same_logs(self):
        user = self.home.cluster["DEVCLUSTER_USER"]
        cases = [("livy", "tfile"), ("livy", "ifile"), ("owner", "tfile"), ("owner", "ifile"), ("buckets", "tfile")]
        expected = None
        for layout, log_format in cases:
            with self.subTest(layout=layout, format=log_format):
                job, app = self.ended_batch(**{"devcluster.logLayout": layout, "devcluster.logFormat": log_format})
                out = tempfile.TemporaryDirectory(prefix="quillon-logs-out-")
                self.addCleanup(out.cleanup)
                result = self.logs("--driver", "--executor", "--outputDir", out.name, job,
                                   env={"VELMORA_TRACE": "true"})
                self.assertEqual(result.returncode, 0, result.stdout)
                names = os.listdir(out.name)
                if expected is None:
                    expected = shapes(names, job, app)
                self.assertEqual(shapes(names, job, app), expected)
                driver = app.replace("application_", "container_") + "_01_000001"
                self.assertIn(app, Path(out.name, f"jobid_{job}_{driver}_driver_stderr.log").read_text())
                folder = {"livy": f"/app-logs/livy/logs/{app}", "owner": f"/app-logs/{user}/logs/{app}",
                          "buckets": f"/app-logs/{user}/bucket-logs-tfile/{int(app[-4:]):04d}/{app}"}[layout]
                # Each step looks in the usual folder first; the others only when it is missing.
                folders = trace_folders(result.stderr)
                self.assertEqual(folders[0], f"/app-logs/livy/logs/{app}")
                self.assertEqual(folders[-1], folder)

    def test_a_large_ifile_is_read_in_parts(self):
        # Owned by the user, so that the test may replace its node file.
        user = self.home.cluster["DEVCLUSTER_USER"]
        _, app = self.ended_batch(**{"devcluster.logLayout": "owner", "devcluster.logFormat": "ifile"})
        _, record = self.home.request("GET", f"{self.home.knox}/gateway/default/resourcemanager/v1/cluster/apps/{app}")
        node = record["app"]["amHostHttpAddress"].split(":")[0] + ":45454"
        # The driver's node file again, with executors that wrote 40 MiB of logs.
        local = Path(self.tmp.name).parent / f"quillon-large-{app}"
        self.addCleanup(local.unlink, missing_ok=True)
        subprocess.run([str(ROOT / "devcluster" / "make-aggregated-log"), "--format", "ifile", "--application", app,
                        "--containers", "6", "--log-bytes", "4M", "--driver-bytes", "64K", "--node", node, "--owner", user,
                        str(local)], check=True, timeout=120)
        path = f"/gateway/default/webhdfs/v1/app-logs/{user}/logs/{app}/{node.replace(':', '_')}"
        status, created = self.home.request("PUT", f"{self.home.knox}{path}?op=CREATE&overwrite=true&noredirect=true")
        self.assertEqual(status, 200)
        self.assertEqual(self.home.request("PUT", created["Location"], local.read_bytes())[0], 201)
        size = local.stat().st_size
        self.assertGreater(size, 4 << 20)

        result = self.logs("--driver", "--applicationID", "--outputDir", self.out.name, app,
                           env={"VELMORA_TRACE": "true"})
        self.assertEqual(result.returncode, 0, result.stdout)
        # The same lines, in the same order, as a node file downloaded whole.
        self.assertIn(f"Downloading log file '{node.replace(':', '_')}'...\nOK\nParsing raw TFile log...\n"
                      "Processing log data block 0. Please wait...\n", result.stdout)
        read = re.search(r"Read (\d+) of the (\d+) bytes of '[^']*' in (\d+) ranges", result.stderr)
        self.assertIsNotNone(read, result.stderr[-2000:])
        self.assertEqual(int(read.group(2)), size)
        self.assertLess(int(read.group(1)), 256 << 10)
        whole = Path(self.out.name, "whole")
        subprocess.run([str(ROOT / "build" / "bin" / "quillon-logdump"), str(local), str(whole)], check=True,
                       capture_output=True, timeout=60)
        driver = app.replace("application_", "container_") + "_01_000001"
        for log in ("stderr", "stdout"):
            self.assertEqual(Path(self.out.name, f"appid_{app}_{driver}_driver_{log}.log").read_bytes(),
                             (whole / f"{driver}_{log}.log").read_bytes())

    def test_a_failure_at_each_step(self):
        job, _ = self.ended_batch()
        cases = [
            (["12", "--driver"], "FAILED\nExpected arguments missing.\nPlease provide the JOB-ID argument.\n"),
            (["--applicationID", "application_1_1"], "FAILED\n--applicationID flag is set, which makes either driver or "
             "executor flags mandatory. Please specify --driver and/or --executor flags to proceed.\n"),
            (["999999"], "FAILED\nServer call failed. Job '999999' was not found.\n"),
            (["--driver", "999999"], "FAILED\nServer call failed. Job '999999' was not found.\n"),
            (["--driver", "--applicationID", "application_1_0404"],
             "FAILED\nCannot get state of YARN application because resource was not found:  app with id: "
             "application_1_0404 not found\n"),
            (["--outputDir", "/proc/quillon-none/logs", job], "FAILED\nAn error occured trying to create output "
             "folder /proc/quillon-none/logs. "),
            (["--outputDir", "/dev/null/logs", job], "FAILED\nCannot create file: open /dev/null/logs/jobid_"),
        ]
        for args, failure in cases:
            with self.subTest(args=args):
                result = self.logs(*args)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(failure, result.stdout)

    def test_wrong_password_and_no_answer(self):
        result = self.home.run("spark-logs", "--user", "clsadmin", "--password", "wrong", "--driver", "0",
                               env={"TMPDIR": self.tmp.name})
        self.assertEqual(result.returncode, 1)
        self.assertIn("FAILED\nServer call failed. Credentials provided are not correct.\n", result.stdout)

        home = ClusterHome()
        self.addCleanup(home.cleanup)
        port = unused_port()
        home.run("endpoint", home.endpoint, stdin=f"{port}\n{port}\n")
        result = self.logs("0", home=home)
        self.assertEqual(result.returncode, 1)
        self.assertIn("FAILED\nServer call failed: ", result.stdout)
        self.assertIn("Couldn't connect to server", result.stdout)


class SparkLogsOnABucketsClusterTest(unittest.TestCase):
    """A cluster laid out as Hadoop 3.3 and later lay it out, writing IFiles: jobs run as
    their proxy user, their logs in bucket folders that yarn-site from Ambari leads to."""

    @classmethod
    def setUpClass(cls):
        state = own_devcluster("devcluster-buckets", {"DEVCLUSTER_LOG_LAYOUT": "buckets",
                                                      "DEVCLUSTER_LOG_FORMAT": "ifile"})
        cls.addClassCleanup(stop_devcluster, state)
        cls.home = ClusterHome(state)
        cls.addClassCleanup(cls.home.cleanup)

    def test_the_logs_are_found_in_the_owners_bucket(self):
        user = self.home.cluster["DEVCLUSTER_USER"]
        batch = self.home.create_batch(conf=AT_ONCE)
        _, state = self.home.request("GET", f"{self.home.knox}/gateway/default/livy/v1/batches/{batch['id']}")
        app, job = state["appId"], str(batch["id"])
        with tempfile.TemporaryDirectory(prefix="quillon-logs-out-") as out:
            result = self.home.run("spark-logs", *self.home.credentials(), "--driver", "--executor", "--outputDir",
                                   out, job, env={"VELMORA_TRACE": "true"})
            self.assertEqual(result.returncode, 0, result.stdout)
            driver = app.replace("application_", "container_") + "_01_000001"
            self.assertIn(app, Path(out, f"jobid_{job}_{driver}_driver_stderr.log").read_text())
            self.assertEqual(len([n for n in os.listdir(out) if "_executor_" in n]), 4)
        bucket = f"{int(app[-4:]):04d}"
        self.assertEqual(trace_folders(result.stderr)[:2],
                         [f"/app-logs/livy/logs/{app}", f"/app-logs/{user}/bucket-logs-ifile/{bucket}/{app}"])


if __name__ == "__main__":
    unittest.main()
