"""The dev cluster's Livy, ResourceManager and Ambari services, spoken to directly over the
gateway as a client speaks to the real ones: batch states (decided by the application file in
the cluster's HDFS), the YARN application records, paging, deletion and refusals; the
ResourceManager's application states and attempts, and the logs aggregated into HDFS when an
application ends; Ambari's own login, its cluster list, the HDFS configuration and the active
stack's services."""

import base64
import json
import ssl
import struct
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import uuid
from pathlib import Path

from support import devcluster
from test_aggregated_log_writer import read_aggregated_log
from test_indexed_log_writer import java_string, read_indexed_log

LIVY = "/gateway/default/livy/v1"
WEBHDFS = "/gateway/default/webhdfs/v1"
RESOURCE_MANAGER = "/gateway/default/resourcemanager/v1"
DEFAULT_FS = "hdfs://devcluster-nn:8020"
# Short delays, so a batch runs its whole course within the test.
QUICK = {"devcluster.appIdDelay": "0.2", "devcluster.runningDelay": "0.4", "devcluster.finishDelay": "0.6"}
FINAL_STATES = ("success", "dead", "killed", "error")
# The lines Livy keeps of a batch log's stdout, and of its stderr (the cluster's default).
LOG_CAP = 200
VIEW_MEMBERS = ["id", "name", "owner", "proxyUser", "state", "appId", "appInfo", "log"]
ATTEMPT_MEMBERS = ["id", "startTime", "finishedTime", "containerId", "nodeHttpAddress", "nodeId", "logsLink",
                   "blacklistedNodes", "appAttemptId"]


def setUpModule():
    global CLUSTER, CONTEXT, KNOX, AMBARI, FOLDER, APP
    CLUSTER = devcluster()
    CONTEXT = ssl.create_default_context(cafile=CLUSTER["DEVCLUSTER_CA_FILE"])
    KNOX = f"{CLUSTER['DEVCLUSTER_ENDPOINT']}:{CLUSTER['DEVCLUSTER_KNOX_PORT']}"
    AMBARI = f"{CLUSTER['DEVCLUSTER_ENDPOINT']}:{CLUSTER['DEVCLUSTER_AMBARI_PORT']}"
    # The application file the batches run: a batch only succeeds when it is in HDFS.
    FOLDER = f"/user/{CLUSTER['DEVCLUSTER_USER']}/services-{uuid.uuid4().hex[:8]}"
    APP = FOLDER + "/app.py"
    status, headers, _ = call("PUT", f"{KNOX}{WEBHDFS}{APP}?op=CREATE", headers={})
    assert status == 307, status
    status, _, _ = call("PUT", headers["Location"], b"print(1)\n", headers={"Content-Type": "application/octet-stream"})
    assert status == 201, status


def tearDownModule():
    call("DELETE", f"{KNOX}{WEBHDFS}{FOLDER}?op=DELETE&recursive=true", headers={})


def basic(user=None, password=None):
    user = CLUSTER["DEVCLUSTER_USER"] if user is None else user
    password = CLUSTER["DEVCLUSTER_PASSWORD"] if password is None else password
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def call(method, url, body=None, user=None, password=None, headers=None):
    """(status, headers, body parsed as JSON when it is JSON, else text)."""
    data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method)
    if user != "":
        request.add_header("Authorization", basic(user, password))
    if headers is None:
        headers = {"X-Requested-By": "tests", "Content-Type": "application/json"}
    for name, value in headers.items():
        request.add_header(name, value)
    try:
        with urllib.request.urlopen(request, context=CONTEXT, timeout=30) as answer:
            status, answer_headers, text = answer.status, answer.headers, answer.read().decode()
    except urllib.error.HTTPError as error:
        status, answer_headers, text = error.code, error.headers, error.read().decode()
    try:
        return status, answer_headers, json.loads(text)
    except ValueError:
        return status, answer_headers, text


def livy(method, path, body=None, **kwargs):
    status, _, document = call(method, KNOX + LIVY + path, body, **kwargs)
    return status, document


def submit(**body):
    body.setdefault("file", DEFAULT_FS + APP)
    status, batch = livy("POST", "/batches", body)
    assert status == 201, (status, batch)
    return batch


def wait_for_state(batch_id, state, seconds=15):
    deadline = time.monotonic() + seconds
    while True:
        status, answer = livy("GET", f"/batches/{batch_id}/state")
        if status != 200 or answer["state"] in (state, *FINAL_STATES) or time.monotonic() > deadline:
            return status, answer
        time.sleep(0.1)


def log_sections(log):
    """The stdout, stderr and YARN diagnostics sections of a batch log's lines."""
    stderr = log.index("\nstderr: ")
    diagnostics = log.index("\nYARN Diagnostics: ")
    assert log[0] == "stdout: ", log[:1]
    return log[1:stderr], log[stderr + 1:diagnostics], log[diagnostics + 1:]


def hdfs_file(path):
    """A file's bytes, opened through the gateway (the redirect to the data path followed)."""
    request = urllib.request.Request(f"{KNOX}{WEBHDFS}{path}?op=OPEN", headers={"Authorization": basic()})
    with urllib.request.urlopen(request, context=CONTEXT, timeout=30) as answer:
        return answer.read()


def yarn_application(app_id):
    """The ResourceManager's record of an application, as the dev cluster keeps it."""
    state_dir = Path(CLUSTER["DEVCLUSTER_PASSWORD_FILE"]).parent
    records = json.loads((state_dir / "data" / "yarn" / "applications.json").read_text())
    return next(app for app in records["apps"] if app["id"] == app_id)


class LivyTest(unittest.TestCase):
    def test_a_batch_runs_its_course_while_one_without_application_waits(self):
        waiting = submit(conf={"devcluster.appIdDelay": "never"})
        name = f"course-{uuid.uuid4().hex[:8]}"
        status, headers, batch = call("POST", KNOX + LIVY + "/batches",
                                      {"file": DEFAULT_FS + APP, "name": name, "conf": QUICK})
        self.assertEqual(status, 201)
        self.assertEqual(headers["Location"], f"/batches/{batch['id']}")
        self.assertEqual(list(batch), VIEW_MEMBERS)
        self.assertEqual((batch["name"], batch["owner"], batch["proxyUser"]),
                         (name, "knox", CLUSTER["DEVCLUSTER_USER"]))
        self.assertEqual((batch["state"], batch["appId"]), ("starting", None))
        self.assertEqual(batch["appInfo"], {"driverLogUrl": None, "sparkUiUrl": None})
        self.assertGreater(batch["id"], waiting["id"])

        self.assertEqual(wait_for_state(batch["id"], "success"), (200, {"id": batch["id"], "state": "success"}))
        _, done = livy("GET", f"/batches/{batch['id']}")
        self.assertRegex(done["appId"], r"^application_\d{13}_\d{4}$")
        self.assertIn(done["appId"], done["appInfo"]["sparkUiUrl"])
        self.assertEqual(len(done["log"]), 10)
        self.assertEqual(done["log"][-2:], ["\nstderr: ", "\nYARN Diagnostics: "])
        self.assertEqual(livy("GET", f"/batches/{name}")[1]["id"], batch["id"])  # found by name too

        _, log = livy("GET", f"/batches/{batch['id']}/log")
        self.assertEqual(log["log"][0], "stdout: ")
        self.assertEqual(log["total"], len(log["log"]))
        self.assertTrue(any("(state: RUNNING)" in line for line in log["log"]))
        _, page = livy("GET", f"/batches/{batch['id']}/log?from=1&size=2")
        self.assertEqual(page, {"id": batch["id"], "from": 1, "total": log["total"], "log": log["log"][1:3]})

        _, still = livy("GET", f"/batches/{waiting['id']}")
        self.assertEqual((still["state"], still["appId"]), ("starting", None))
        livy("DELETE", f"/batches/{waiting['id']}")

        # YARN keeps the application, with the container and node its driver ran in.
        app = yarn_application(done["appId"])
        sequence = done["appId"][len("application_"):]
        self.assertEqual({key: app[key] for key in ("user", "name", "queue", "state", "finalStatus")},
                         {"user": "livy", "name": name, "queue": "default", "state": "FINISHED",
                          "finalStatus": "SUCCEEDED"})
        self.assertLess(0, app["startedTime"])
        self.assertLess(app["startedTime"], app["finishedTime"])
        self.assertEqual([(a["containerId"], a["nodeHttpAddress"]) for a in app["attempts"]],
                         [(f"container_{sequence}_01_000001", app["amHostHttpAddress"])])

    def test_the_application_file_must_be_in_the_clusters_hdfs(self):
        missing = f"{FOLDER}/missing.py"
        not_found = 'Exception in thread "main" java.io.FileNotFoundException: File does not exist: '
        cases = [
            (DEFAULT_FS + APP, None),
            ("hdfs://" + APP, None),
            (APP, None),  # a path on the default file system
            ("hdfs://" + missing, not_found + DEFAULT_FS + missing),
            # Other file systems are not in the dev cluster.
            ("s3a://bucket" + APP, not_found + "s3a://bucket" + APP),
            ("hdfs://elsewhere:8020" + APP, not_found + "hdfs://elsewhere:8020" + APP),
            # spark-submit runs as livy, who may not enter /restricted.
            ("/restricted/app.py", 'Exception in thread "main" org.apache.hadoop.security.AccessControlException: '
                                   'Permission denied: user=livy, access=EXECUTE, inode="/restricted":hdfs:hdfs:drwx------'),
        ]
        batches = [(submit(file=file, conf=QUICK)["id"], file, failure) for file, failure in cases]
        for batch_id, file, failure in batches:
            with self.subTest(file=file):
                state = "success" if failure is None else "dead"
                self.assertEqual(wait_for_state(batch_id, state), (200, {"id": batch_id, "state": state}))
                _, batch = livy("GET", f"/batches/{batch_id}")
                _, log = livy("GET", f"/batches/{batch_id}/log")
                if failure is None:
                    self.assertRegex(batch["appId"], r"^application_\d{13}_\d{4}$")
                else:
                    # spark-submit failed before YARN got the application.
                    self.assertIsNone(batch["appId"])
                    self.assertIn(failure, log["log"])
                    self.assertTrue(batch["log"][-1].startswith("java.lang.Exception: spark-submit exited with code 1"))
                livy("DELETE", f"/batches/{batch_id}")

    def test_listing_pages_by_from_and_size(self):
        mine = [submit()["id"] for _ in range(3)]
        # Other tests add and delete batches meanwhile: compare a page with the list around it.
        for _ in range(5):
            _, everything = livy("GET", "/batches?from=0&size=100000")
            ids = [b["id"] for b in everything["sessions"]]
            start = ids.index(mine[0])
            _, page = livy("GET", f"/batches?from={start}&size=2")
            if [b["id"] for b in page["sessions"]] == ids[start:start + 2]:
                break
        else:
            self.fail(f"page from {start} never matched the list: {page}")
        self.assertEqual((page["from"], page["total"] >= 3), (start, True))
        self.assertEqual(livy("GET", f"/batches?from={len(ids) + 1000}&size=5")[1]["sessions"], [])
        self.assertEqual(livy("GET", "/batches?size=0")[1]["sessions"], [])
        for batch_id in mine:
            livy("DELETE", f"/batches/{batch_id}")

    def test_delete_removes_the_batch(self):
        batch_id = submit()["id"]
        status, page = livy("DELETE", f"/batches/{batch_id}", headers={})
        self.assertEqual(status, 400)  # Livy's CSRF protection wants X-Requested-By
        self.assertIn("Missing Required Header for CSRF protection.", page)
        self.assertEqual(livy("DELETE", f"/batches/{batch_id}"), (200, {"msg": "deleted"}))
        gone = (404, {"msg": f"Session '{batch_id}' not found."})
        for method, path in (("GET", ""), ("GET", "/state"), ("GET", "/log"), ("DELETE", "")):
            with self.subTest(method=method, path=path):
                self.assertEqual(livy(method, f"/batches/{batch_id}{path}"), gone)

    def test_a_log_that_grows_while_the_job_runs_keeps_the_last_lines_of_each_section(self):
        at_once = {"devcluster.appIdDelay": "0", "devcluster.runningDelay": "0"}
        cases = [  # the batch's conf, the stdout and stderr lines its job prints, whether it ends
            (dict(at_once, **{"devcluster.runningDelay": "0.3", "devcluster.finishDelay": "2",
                              "devcluster.outputLines": "500", "devcluster.stderrLines": "50"}), 500, 50, True),
            # Without an end, at a rate; past the cap on stderr.
            (dict(at_once, **{"devcluster.finishDelay": "never", "devcluster.outputRate": "100",
                              "devcluster.outputLines": "30", "devcluster.stderrLines": "250"}), 30, 250, False),
            (QUICK, 0, 0, True),  # the job prints nothing of its own
        ]
        for conf, out_lines, err_lines, ends in cases:
            with self.subTest(conf=conf):
                batch_id = submit(conf=conf)["id"]
                seen = [(0, 0)]  # the last stdout and stderr line numbers at each read
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline:
                    state = livy("GET", f"/batches/{batch_id}/state")[1]["state"]
                    stdout, stderr, _ = log_sections(livy("GET", f"/batches/{batch_id}/log?size=1000")[1]["log"])
                    printed = [line for line in stdout if line.startswith("output line ")]
                    last = (int(printed[-1].split()[2]) if printed else 0, int(stderr[-1].split()[2]) if stderr else 0)
                    # Each section holds at most the cap, its lines in order and none missing;
                    # lines go from its start, and only once it is full.
                    self.assertEqual(printed, [f"output line {n} of {out_lines}"
                                               for n in range(last[0] - len(printed) + 1, last[0] + 1)])
                    self.assertEqual(stderr, [f"stderr line {n} of {err_lines}"
                                              for n in range(last[1] - len(stderr) + 1, last[1] + 1)])
                    self.assertLessEqual(max(len(stdout), len(stderr)), LOG_CAP)
                    if printed and printed[0] != f"output line 1 of {out_lines}":
                        self.assertEqual((len(stdout), stdout[0]), (LOG_CAP, printed[0]))
                    if stderr and stderr[0] != f"stderr line 1 of {err_lines}":
                        self.assertEqual(len(stderr), LOG_CAP)
                    self.assertTrue(last[0] >= seen[-1][0] and last[1] >= seen[-1][1], (seen, last))
                    seen.append(last)
                    if state in FINAL_STATES or (not ends and last == (out_lines, err_lines)):
                        break
                    time.sleep(0.05)
                self.assertEqual((state, last), ("success" if ends else "running", (out_lines, err_lines)))
                if out_lines or err_lines:  # read while the job printed
                    self.assertTrue(any(0 < n < out_lines or 0 < e < err_lines for n, e in seen), seen)
                self.assertEqual(len(stdout) == LOG_CAP, out_lines >= LOG_CAP)
                self.assertEqual(len(stderr), min(LOG_CAP, err_lines))
                if ends:
                    self.assertTrue(stdout[-1].endswith("INFO ShutdownHookManager: Shutdown hook called"))
                livy("DELETE", f"/batches/{batch_id}")

    def test_each_end_as_livy_and_yarn_report_it(self):
        cases = [  # Livy's final state, YARN's final status given, YARN's state and final status
            ("success", None, "FINISHED", "SUCCEEDED"),
            ("dead", None, "FAILED", "FAILED"),
            ("killed", None, "KILLED", "KILLED"),
            ("error", None, "FAILED", "FAILED"),
            # YARN contradicts Livy, as for a driver in client mode.
            ("success", "FAILED", "FAILED", "FAILED"),
            ("success", "KILLED", "KILLED", "KILLED"),
            ("dead", "SUCCEEDED", "FINISHED", "SUCCEEDED"),
        ]
        batches = []
        for final_state, yarn_status, _, _ in cases:
            conf = dict(QUICK, **{"devcluster.finalState": final_state})
            if yarn_status:
                conf["devcluster.yarnFinalStatus"] = yarn_status
            batches.append(submit(conf=conf)["id"])
        for batch_id, (final_state, yarn_status, app_state, final_status) in zip(batches, cases):
            with self.subTest(final_state=final_state, yarn=yarn_status):
                self.assertEqual(wait_for_state(batch_id, final_state), (200, {"id": batch_id, "state": final_state}))
                _, batch = livy("GET", f"/batches/{batch_id}")
                app = yarn_application(batch["appId"])
                self.assertEqual((app["state"], app["finalStatus"]), (app_state, final_status))
                stdout, _, diagnostics = log_sections(livy("GET", f"/batches/{batch_id}/log")[1]["log"])
                self.assertIn(f"\t final status: {final_status}", stdout)
                self.assertEqual(diagnostics, app["diagnostics"].split("\n") if app["diagnostics"] else [])
                # spark-submit fails on a failed application, unless Livy saw it succeed.
                failed = f"Application {batch['appId']} finished with failed status"
                self.assertEqual(any(failed in line for line in stdout),
                                 final_status == "FAILED" and final_state != "success")
                livy("DELETE", f"/batches/{batch_id}")

    def test_livy_forgets_an_ended_batch_after_its_forget_delay(self):
        batch = submit(name=f"forgotten-{uuid.uuid4().hex[:8]}", conf=dict(QUICK, **{"devcluster.forgetDelay": "0.5"}))
        self.assertEqual(wait_for_state(batch["id"], "success")[1]["state"], "success")
        app_id = livy("GET", f"/batches/{batch['id']}")[1]["appId"]
        deadline = time.monotonic() + 10
        while livy("GET", f"/batches/{batch['id']}/state")[0] == 200 and time.monotonic() < deadline:
            time.sleep(0.1)
        for key in (batch["id"], batch["name"]):
            gone = (404, {"msg": f"Session '{key}' not found."})
            for method, path in (("GET", ""), ("GET", "/state"), ("GET", "/log"), ("DELETE", "")):
                with self.subTest(key=key, method=method, path=path):
                    self.assertEqual(livy(method, f"/batches/{key}{path}"), gone)
        _, listing = livy("GET", "/batches?from=0&size=100000")
        self.assertNotIn(batch["id"], [b["id"] for b in listing["sessions"]])
        status, _, record = call("GET", f"{KNOX}{RESOURCE_MANAGER}/cluster/apps/{app_id}")
        self.assertEqual((status, record["app"]["state"], record["app"]["finalStatus"]), (200, "FINISHED", "SUCCEEDED"))

    def test_refusals(self):
        cases = [
            ("GET", "/batches/999999999", None, 404, {"msg": "Session '999999999' not found."}),
            ("GET", "/batches/99999999999", None, 400, {"msg": 'For input string: "99999999999"'}),
            ("GET", "/batches?from=x", None, 400, {"msg": 'For input string: "x"'}),
            ("POST", "/batches", {"name": "no-file"}, 400, {"msg": "requirement failed: File is required."}),
            # References Livy cannot resolve: relative paths, local files.
            ("POST", "/batches", {"file": "app.py"}, 400, {"msg": "requirement failed: Path 'app.py' is not absolute."}),
            ("POST", "/batches", {"file": APP, "jars": ["file:///opt/x.jar"]}, 400,
             {"msg": "requirement failed: Local path /opt/x.jar cannot be added to user sessions."}),
            # Bodies Jackson cannot map: the message alone, as a JSON string.
            ("POST", "/batches", b"not json", 400, str),
            ("POST", "/batches", b"{x", 400, str),
            ("POST", "/batches", {"file": "f", "kind": "spark"}, 400, str),
            ("POST", "/batches", {"file": "f", "args": "not a list"}, 400, str),
            ("POST", "/batches", {"file": "f", "numExecutors": 2**31}, 400, str),
            # The cluster's own conf keys.
            ("POST", "/batches", {"file": APP, "conf": {"devcluster.logLayout": "sideways"}}, 400,
             {"msg": "devcluster.logLayout must be one of livy, owner, buckets, got 'sideways'"}),
            ("POST", "/batches", {"file": APP, "conf": {"devcluster.logFormat": "zip"}}, 400,
             {"msg": "devcluster.logFormat must be one of tfile, ifile, got 'zip'"}),
            ("POST", "/batches", {"file": APP, "conf": {"devcluster.finalState": "failed"}}, 400,
             {"msg": "devcluster.finalState must be one of success, dead, killed, error, got 'failed'"}),
            ("POST", "/batches", {"file": APP, "conf": {"devcluster.yarnFinalStatus": "failed"}}, 400,
             {"msg": "devcluster.yarnFinalStatus must be one of SUCCEEDED, FAILED, KILLED, got 'failed'"}),
            ("POST", "/batches", {"file": APP, "conf": {"devcluster.forgetDelay": "-1"}}, 400,
             {"msg": "devcluster.forgetDelay must be a number of seconds (0-86400) or never, got '-1'"}),
            ("POST", "/batches", {"file": APP, "conf": {"devcluster.outputLines": "1.5"}}, 400,
             {"msg": "devcluster.outputLines must be a whole number of lines (0-2147483647), got '1.5'"}),
            ("POST", "/batches", {"file": APP, "conf": {"devcluster.stderrLines": "2147483648"}}, 400,
             {"msg": "devcluster.stderrLines must be a whole number of lines (0-2147483647), got '2147483648'"}),
            ("POST", "/batches", {"file": APP, "conf": {"devcluster.outputRate": "0"}}, 400,
             {"msg": "devcluster.outputRate must be a number of lines a second (more than 0, at most 1000000), "
                     "got '0'"}),
        ]
        for method, path, body, status, expected in cases:
            with self.subTest(method=method, path=path, body=body):
                answer_status, answer = livy(method, path, body)
                self.assertEqual(answer_status, status)
                if expected is str:
                    self.assertIsInstance(answer, str)
                else:
                    self.assertEqual(answer, expected)
        self.assertEqual(livy("GET", "/batches", password="wrong")[0], 401)  # the gateway's own check


class ResourceManagerTest(unittest.TestCase):
    def rm(self, method, path):
        status, _, document = call(method, KNOX + RESOURCE_MANAGER + path)
        return status, document

    def test_ended_applications_their_attempts_and_aggregated_logs(self):
        never = {"devcluster.appIdDelay": "0", "devcluster.runningDelay": "0", "devcluster.finishDelay": "never"}
        cases = [  # the batch, how it ends, YARN's state then, its executors, the driver's last report
            ({"conf": QUICK}, "success", "FINISHED", 2, "Final app status: SUCCEEDED, exitCode: 0"),
            ({"conf": dict(QUICK, **{"devcluster.finalState": "dead"})}, "dead", "FAILED", 2,
             "Final app status: FAILED, exitCode: 1"),
            # Deleted while it runs; the driver's node runs an executor too.
            ({"conf": never, "numExecutors": 3}, "delete", "KILLED", 3,
             "ERROR ApplicationMaster: RECEIVED SIGNAL TERM"),
        ]
        for body, end, state, executors, report in cases:
            with self.subTest(end=end):
                batch_id = submit(**body)["id"]
                if end == "delete":
                    self.assertEqual(wait_for_state(batch_id, "running")[1]["state"], "running")
                    app_id = livy("GET", f"/batches/{batch_id}")[1]["appId"]
                    self.assertEqual(self.rm("GET", f"/cluster/apps/{app_id}/state"), (200, {"state": "RUNNING"}))
                    livy("DELETE", f"/batches/{batch_id}")
                else:
                    self.assertEqual(wait_for_state(batch_id, end)[1]["state"], end)
                    app_id = livy("GET", f"/batches/{batch_id}")[1]["appId"]
                self.assertEqual(self.rm("GET", f"/cluster/apps/{app_id}/state"), (200, {"state": state}))
                status, record = self.rm("GET", f"/cluster/apps/{app_id}")
                self.assertEqual(status, 200)
                self.assertEqual({key: record["app"][key] for key in ("id", "user", "state")},
                                 {"id": app_id, "user": "livy", "state": state})

                status, attempts = self.rm("GET", f"/cluster/apps/{app_id}/appattempts")
                self.assertEqual(status, 200)
                [attempt] = attempts["appAttempts"]["appAttempt"]
                self.assertEqual(list(attempt), ATTEMPT_MEMBERS)
                sequence = app_id[len("application_"):]
                driver = f"container_{sequence}_01_000001"
                host = urllib.parse.urlsplit(attempt["logsLink"]).hostname
                self.assertEqual({key: attempt[key] for key in ("id", "containerId", "appAttemptId", "nodeId",
                                                                "nodeHttpAddress", "logsLink", "blacklistedNodes")},
                                 {"id": 1, "containerId": driver, "appAttemptId": f"appattempt_{sequence}_000001",
                                  "nodeId": f"{host}:45454", "nodeHttpAddress": f"{host}:8042",
                                  "logsLink": f"http://{host}:8042/node/containerlogs/{driver}/livy",
                                  "blacklistedNodes": ""})
                self.assertLess(0, attempt["startTime"])
                self.assertLessEqual(attempt["startTime"], attempt["finishedTime"])

                # Each node that ran a container uploaded their logs; the driver's is named after
                # the host of the attempt's logs link.
                folder = f"/app-logs/livy/logs/{app_id}"
                _, _, listing = call("GET", f"{KNOX}{WEBHDFS}{folder}?op=LISTSTATUS", headers={})
                nodes = [entry["pathSuffix"] for entry in listing["FileStatuses"]["FileStatus"]]
                self.assertGreaterEqual(len(nodes), 2)
                self.assertIn(f"{host}_45454", nodes)
                logs = {node: read_aggregated_log(hdfs_file(f"{folder}/{node}")) for node in nodes}
                containers = {container: dict(files) for log in logs.values()
                              for container, files, _ in log["containers"]}
                self.assertEqual(sorted(containers),
                                 [f"container_{sequence}_01_{n:06d}" for n in range(1, executors + 2)])
                self.assertTrue(all(list(files) == ["stderr", "stdout"] for files in containers.values()))
                self.assertEqual((logs[f"{host}_45454"]["owner"], logs[f"{host}_45454"]["compression"]),
                                 ("livy", "gz"))
                self.assertIn(driver, [container for container, _, _ in logs[f"{host}_45454"]["containers"]])
                stderr = containers[driver]["stderr"].decode()
                self.assertGreater(stderr.count("\n"), 10)
                self.assertIn(f"ApplicationAttemptId: appattempt_{sequence}_000001", stderr)
                self.assertIn(f"Added file {DEFAULT_FS + APP}", stderr)
                self.assertIn(report, "\n".join(stderr.splitlines()[-8:]))  # the driver's end

    def test_log_layouts_and_formats(self):
        user = CLUSTER["DEVCLUSTER_USER"]
        cases = [  # layout, format, whom the application runs as, its logs' folder
            ("livy", "tfile", "livy", "/app-logs/livy/logs/{app}"),
            ("livy", "ifile", "livy", "/app-logs/livy/logs/{app}"),
            ("owner", "tfile", user, f"/app-logs/{user}/logs/{{app}}"),
            ("owner", "ifile", user, f"/app-logs/{user}/logs/{{app}}"),
            ("buckets", "tfile", user, f"/app-logs/{user}/bucket-logs-tfile/{{bucket}}/{{app}}"),
            ("buckets", "IFile", user, f"/app-logs/{user}/bucket-logs-ifile/{{bucket}}/{{app}}"),
        ]
        for layout, log_format, owner, folder in cases:
            with self.subTest(layout=layout, format=log_format):
                conf = dict(QUICK, **{"devcluster.logLayout": layout, "devcluster.logFormat": log_format})
                batch_id = submit(conf=conf)["id"]
                self.assertEqual(wait_for_state(batch_id, "success")[1]["state"], "success")
                app_id = livy("GET", f"/batches/{batch_id}")[1]["appId"]
                self.assertEqual(self.rm("GET", f"/cluster/apps/{app_id}")[1]["app"]["user"], owner)
                [attempt] = self.rm("GET", f"/cluster/apps/{app_id}/appattempts")[1]["appAttempts"]["appAttempt"]
                self.assertTrue(attempt["logsLink"].endswith(f"/{attempt['containerId']}/{owner}"))
                self.assertIn(f"\t user: {owner}", livy("GET", f"/batches/{batch_id}/log?size=-1")[1]["log"])

                bucket = f"{int(app_id.rsplit('_', 1)[1]) % 10000:04d}"
                folder = folder.format(app=app_id, bucket=bucket)
                elsewhere = {f"/app-logs/{someone}/{suffix}/{app_id}" for someone in ("livy", user)
                             for suffix in ("logs", f"bucket-logs-tfile/{bucket}", f"bucket-logs-ifile/{bucket}")}
                for other in sorted(elsewhere - {folder}):
                    status, _, _ = call("GET", f"{KNOX}{WEBHDFS}{other}?op=GETFILESTATUS", headers={})
                    self.assertEqual(status, 404, other)
                _, _, listing = call("GET", f"{KNOX}{WEBHDFS}{folder}?op=LISTSTATUS", headers={})
                files = {entry["pathSuffix"]: entry for entry in listing["FileStatuses"]["FileStatus"]}
                record = yarn_application(app_id)
                nodes = {}
                for container in record["containers"]:
                    nodes.setdefault(container["nodeId"], []).append(container["id"])
                self.assertEqual(sorted(files), sorted(node.replace(":", "_") for node in nodes))
                logs = {}  # container: {log file name: content}
                for node, containers in nodes.items():
                    name = node.replace(":", "_")
                    self.assertEqual(files[name]["owner"], owner)
                    data = hdfs_file(f"{folder}/{name}")
                    if log_format == "tfile":
                        log = read_aggregated_log(data)
                        self.assertEqual(log["owner"], owner)
                        self.assertEqual([container for container, _, _ in log["containers"]], containers)
                        logs.update((container, dict(logged)) for container, logged, _ in log["containers"])
                        continue
                    streams, index = read_indexed_log(data, app_id)
                    # One cycle: per container its stderr, then its stdout, all modified at the end.
                    for text in (*containers, node, name, owner, "stderr", "stdout"):
                        self.assertIn(java_string(text), index)
                    self.assertIn(struct.pack(">q", record["finishedTime"]), index)
                    self.assertEqual(len(streams), 2 * len(containers))
                    logs.update((container, {"stderr": streams[2 * n], "stdout": streams[2 * n + 1]})
                                for n, container in enumerate(containers))
                driver = record["containers"][0]["id"]
                self.assertEqual(sorted(logs), sorted(container["id"] for container in record["containers"]))
                self.assertTrue(all(files["stdout"] == b"" for files in logs.values()))
                self.assertIn(f"ApplicationAttemptId: appattempt_{app_id[len('application_'):]}_000001",
                              logs[driver]["stderr"].decode())
                self.assertIn(f"Changing view acls to: {owner}", logs[driver]["stderr"].decode())

    def test_refusals(self):
        missing = "application_1000000000000_9999"
        not_found = {"RemoteException": {
            "exception": "NotFoundException", "message": f"java.lang.Exception: app with id: {missing} not found",
            "javaClassName": "org.apache.hadoop.yarn.webapp.NotFoundException"}}

        def bad_request(message):
            return {"RemoteException": {"exception": "BadRequestException",
                                        "message": f"java.lang.IllegalArgumentException: {message}",
                                        "javaClassName": "org.apache.hadoop.yarn.webapp.BadRequestException"}}
        cases = [
            ("GET", f"/cluster/apps/{missing}/state", 404, not_found),
            ("GET", f"/cluster/apps/{missing}/appattempts", 404, not_found),
            ("GET", f"/cluster/apps/{missing}", 404, not_found),
            ("GET", "/cluster/apps/app_1_1/state", 400, bad_request(
                "Invalid ApplicationId prefix: app_1_1. The valid ApplicationId should start with prefix application")),
            ("GET", "/cluster/apps/application_x_1/appattempts", 400,
             bad_request("Invalid ApplicationId: application_x_1")),
            ("GET", "/cluster/apps/application_1/state", 400, bad_request("Invalid ApplicationId: application_1")),
        ]
        for method, path, status, body in cases:
            with self.subTest(method=method, path=path):
                self.assertEqual(self.rm(method, path), (status, body))
        for method in ("POST", "PUT", "DELETE"):
            with self.subTest(method=method):
                self.assertEqual(self.rm(method, f"/cluster/apps/{missing}/state")[0], 405)


class AmbariTest(unittest.TestCase):
    def ambari(self, path, **kwargs):
        status, _, document = call("GET", AMBARI + path, headers={"Accept": "*/*", "X-Requested-By": "ambari"},
                                   **kwargs)
        return status, document

    def test_ambari_checks_the_login_itself(self):
        cases = [
            ({"password": "wrong"}, "Unable to sign in. Invalid username/password combination."),
            ({"user": "somebody"}, "Unable to sign in. Invalid username/password combination."),
            ({"user": ""}, "Full authentication is required to access this resource"),
        ]
        for login, message in cases:
            with self.subTest(login=login):
                self.assertEqual(self.ambari("/api/v1/clusters", **login), (403, {"status": 403, "message": message}))

    def test_cluster_list(self):
        status, clusters = self.ambari("/api/v1/clusters")
        self.assertEqual(status, 200)
        self.assertEqual(clusters["href"], AMBARI + "/api/v1/clusters")
        self.assertEqual(clusters["items"], [{"href": AMBARI + "/api/v1/clusters/devcluster",
                                              "Clusters": {"cluster_name": "devcluster", "version": "QDS-2.6"}}])
        # An account without a role on the cluster sees none.
        self.assertEqual(self.ambari("/api/v1/clusters", user="noclusters")[1]["items"], [])

    def test_hdfs_configuration(self):
        path = "/api/v1/clusters/devcluster/configurations/service_config_versions"
        status, current = self.ambari(path + "?is_current=true&service_name.in(HDFS)")
        self.assertEqual(status, 200)
        self.assertTrue(all(i["service_name"] == "HDFS" and i["is_current"] for i in current["items"]))
        core_sites = [c["properties"].get("fs.defaultFS") for i in current["items"]
                      for c in i["configurations"] if c["type"] == "core-site"]
        self.assertEqual(core_sites[-1], "hdfs://devcluster-nn:8020")
        _, history = self.ambari(path + "?service_name=HDFS")
        self.assertGreater(len(history["items"]), len(current["items"]))

        status, missing = self.ambari("/api/v1/clusters/nope/configurations/service_config_versions")
        self.assertEqual((status, missing["status"]), (404, 404))
        self.assertEqual(missing["message"],
                         "The requested resource doesn't exist: Cluster not found, clusterName=nope")

    def test_active_stack_services(self):
        status, stacks = self.ambari("/api/v1/stacks?versions/Versions/active=true&fields=versions/services/"
                                     "StackServices/display_name,versions/services/StackServices/service_version")
        self.assertEqual(status, 200)
        versions = [v for stack in stacks["items"] for v in stack["versions"]]
        self.assertEqual([v["Versions"]["active"] for v in versions], [True])
        services = {s["StackServices"]["service_name"]: s["StackServices"] for s in versions[0]["services"]}
        self.assertLessEqual({"HDFS", "YARN", "SPARK2"}, set(services))
        self.assertEqual(set(services["SPARK2"]), {"display_name", "service_name", "service_version",
                                                   "stack_name", "stack_version"})
        self.assertEqual(services["SPARK2"]["service_version"], "2.3.0")


if __name__ == "__main__":
    unittest.main()
