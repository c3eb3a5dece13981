"""A dev cluster started with a log layout and format of its own (DEVCLUSTER_LOG_LAYOUT,
DEVCLUSTER_LOG_FORMAT): Ambari's yarn-site and livy2-conf say what its log aggregation does,
and a batch that chooses nothing has its logs written that way."""

import base64
import json
import ssl
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

from support import devcluster_env, own_devcluster, stop_devcluster
from test_indexed_log_writer import read_indexed_log

LIVY = "/gateway/default/livy/v1"
WEBHDFS = "/gateway/default/webhdfs/v1"
QUICK = {"devcluster.appIdDelay": "0.2", "devcluster.runningDelay": "0.4", "devcluster.finishDelay": "0.6"}


class ClusterLogSettingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        state = own_devcluster("devcluster-ifile", {"DEVCLUSTER_LOG_LAYOUT": "buckets", "DEVCLUSTER_LOG_FORMAT": "ifile"})
        cls.addClassCleanup(stop_devcluster, state)
        cls.cluster = devcluster_env(state)
        cls.user = cls.cluster["DEVCLUSTER_USER"]
        cls.password = Path(cls.cluster["DEVCLUSTER_PASSWORD_FILE"]).read_text()
        cls.tls = ssl.create_default_context(cafile=cls.cluster["DEVCLUSTER_CA_FILE"])

    def fetch(self, method, url, body=None):
        """(status, answer bytes) of a request as the cluster's user; a redirect is followed."""
        request = urllib.request.Request(url, data=body, method=method, headers={
            "Authorization": "Basic " + base64.b64encode(f"{self.user}:{self.password}".encode()).decode(),
            "X-Requested-By": "tests", "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, context=self.tls, timeout=30) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def call(self, method, port, path, body=None):
        """(status, the answer as JSON) of a request to the cluster's Knox or Ambari port."""
        url = f"{self.cluster['DEVCLUSTER_ENDPOINT']}:{self.cluster[f'DEVCLUSTER_{port}_PORT']}{path}"
        status, data = self.fetch(method, url, None if body is None else json.dumps(body).encode())
        return status, json.loads(data) if data else None

    def test_ambari_tells_the_log_aggregation_and_batches_follow_it(self):
        status, versions = self.call("GET", "AMBARI", "/api/v1/clusters/devcluster/configurations/"
                                     "service_config_versions?is_current=true&service_name.in(YARN,SPARK2)")
        self.assertEqual(status, 200)
        configurations = {c["type"]: c["properties"] for item in versions["items"] for c in item["configurations"]}
        self.assertEqual(configurations["yarn-site"], {
            "yarn.log-aggregation-enable": "true",
            "yarn.log-aggregation.file-controller.IFile.class":
                "org.apache.hadoop.yarn.logaggregation.filecontroller.ifile.LogAggregationIndexedFileController",
            "yarn.log-aggregation.file-controller.TFile.class":
                "org.apache.hadoop.yarn.logaggregation.filecontroller.tfile.LogAggregationTFileController",
            "yarn.log-aggregation.file-formats": "IFile,TFile",
            "yarn.nodemanager.log-aggregation.compression-type": "gz",
            "yarn.nodemanager.remote-app-log-dir": "/app-logs",
            "yarn.nodemanager.remote-app-log-dir-suffix": "logs",
            "yarn.resourcemanager.webapp.address": "devcluster-rm:8088"})
        self.assertEqual(configurations["livy2-conf"]["livy.impersonation.enabled"], "true")

        app = f"/user/{self.user}/log-settings/app.py"
        status, redirect = self.call("PUT", "KNOX", f"{WEBHDFS}{app}?op=CREATE&overwrite=true&noredirect=true")
        self.assertEqual(status, 200)
        self.assertEqual(self.fetch("PUT", redirect["Location"], b"print(1)\n")[0], 201)
        status, batch = self.call("POST", "KNOX", f"{LIVY}/batches", {"file": app, "conf": QUICK})
        self.assertEqual(status, 201)
        deadline = time.monotonic() + 15
        while batch["state"] != "success" and time.monotonic() < deadline:
            time.sleep(0.1)
            batch = self.call("GET", "KNOX", f"{LIVY}/batches/{batch['id']}")[1]
        self.assertEqual(batch["state"], "success")

        app_id = batch["appId"]
        status, record = self.call("GET", "KNOX", f"/gateway/default/resourcemanager/v1/cluster/apps/{app_id}")
        self.assertEqual(record["app"]["user"], self.user)
        folder = f"/app-logs/{self.user}/bucket-logs-ifile/{int(app_id.rsplit('_', 1)[1]) % 10000:04d}/{app_id}"
        status, listing = self.call("GET", "KNOX", f"{WEBHDFS}{folder}?op=LISTSTATUS")
        self.assertEqual(status, 200)
        node = urllib.parse.urlsplit(record["app"]["amContainerLogs"]).hostname + "_45454"
        self.assertIn(node, [entry["pathSuffix"] for entry in listing["FileStatuses"]["FileStatus"]])
        status, data = self.fetch("GET", f"{self.cluster['DEVCLUSTER_ENDPOINT']}:"
                                  f"{self.cluster['DEVCLUSTER_KNOX_PORT']}{WEBHDFS}{folder}/{node}?op=OPEN")
        self.assertEqual(status, 200)
        driver_stderr = read_indexed_log(data, app_id)[0][0].decode()
        self.assertIn(f"ApplicationAttemptId: appattempt_{app_id[len('application_'):]}_000001", driver_stderr)


if __name__ == "__main__":
    unittest.main()
