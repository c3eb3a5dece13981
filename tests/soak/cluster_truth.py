"""What the dev cluster really holds, asked straight at its gateway (never through the fault
gateway): the soak sets its scene with it and checks every command's effect against it."""

import base64
import json
import ssl
import time
import urllib.error
import urllib.parse
import urllib.request

TIMEOUT = 60
WEBHDFS = "/gateway/default/webhdfs/v1"
LIVY = "/gateway/default/livy/v1"
KERNELS = "/gateway/default/jkg/api/kernels"


class ClusterTruth:
    def __init__(self, endpoint, knox_port, user, password, cafile):
        self.base = f"{endpoint}:{knox_port}"
        self.context = ssl.create_default_context(cafile=cafile)
        self.authorization = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()

    def request(self, method, url, body=None, content_type="application/json"):
        """(status, body bytes) of a request to the gateway or a URL it redirected to."""
        if not url.startswith("https://"):
            url = self.base + url
        request = urllib.request.Request(url, data=body, method=method)
        request.add_header("Authorization", self.authorization)
        request.add_header("X-Requested-By", "soak")
        if body is not None:
            request.add_header("Content-Type", content_type)
        try:
            with urllib.request.urlopen(request, context=self.context, timeout=TIMEOUT) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def json(self, method, url, body=None):
        status, data = self.request(method, url, None if body is None else json.dumps(body).encode())
        return status, json.loads(data) if data.strip() else None

    @staticmethod
    def hdfs(path, op, **query):
        return f"{WEBHDFS}{urllib.parse.quote(path)}?" + urllib.parse.urlencode({"op": op, **query})

    # --- HDFS ---------------------------------------------------------------------------------

    def mkdir(self, path):
        status, _ = self.json("PUT", self.hdfs(path, "MKDIRS"))
        assert status == 200, status

    def write(self, path, content):
        status, answer = self.json("PUT", self.hdfs(path, "CREATE", overwrite="true", noredirect="true"))
        assert status == 200, (status, answer)
        status, _ = self.request("PUT", answer["Location"], content, "application/octet-stream")
        assert status == 201, status

    def read(self, path):
        """The file's bytes; None when there is no file there."""
        status, data = self.request("GET", self.hdfs(path, "OPEN"))
        if status == 200:
            return data
        assert status in (403, 404), (status, data[:200])
        return None

    def status(self, path):
        """"FILE", "DIRECTORY", or None when nothing is there."""
        status, answer = self.json("GET", self.hdfs(path, "GETFILESTATUS"))
        if status == 404:
            return None
        assert status == 200, (status, answer)
        return answer["FileStatus"]["type"]

    def listing(self, path):
        """The names in a folder; None when there is no folder."""
        status, answer = self.json("GET", self.hdfs(path, "LISTSTATUS"))
        if status == 404:
            return None
        assert status == 200, (status, answer)
        return [entry["pathSuffix"] for entry in answer["FileStatuses"]["FileStatus"]]

    # --- Livy -----------------------------------------------------------------------------------

    def batches(self):
        found, start = [], 0
        while True:
            status, answer = self.json("GET", f"{LIVY}/batches?from={start}&size=1000")
            assert status == 200, (status, answer)
            found += answer["sessions"]
            start += 1000
            if start >= answer["total"]:
                return found

    def batch(self, job):
        status, answer = self.json("GET", f"{LIVY}/batches/{job}")
        return answer if status == 200 else None

    def submit(self, file, name, finish=None):
        body = {"file": file, "name": name}
        if finish:
            body["conf"] = {"devcluster.finishDelay": finish}
        status, batch = self.json("POST", f"{LIVY}/batches", body)
        assert status in (200, 201), (status, batch)
        return batch

    def wait_ended(self, job, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if (self.batch(job) or {}).get("state") in ("success", "dead", "killed", "error"):
                return
            time.sleep(0.2)
        raise AssertionError(f"batch {job} did not end")

    def delete_batch(self, job):
        self.request("DELETE", f"{LIVY}/batches/{job}")

    # --- kernels --------------------------------------------------------------------------------

    def kernels(self):
        # The Jupyter server fails a listing (500) that meets a kernel still starting: asked
        # again a moment later, it answers.
        for _ in range(50):
            status, answer = self.json("GET", KERNELS)
            if status == 200:
                return [kernel["id"] for kernel in answer]
            assert status == 500, (status, answer)
            time.sleep(0.1)
        raise AssertionError(f"the kernel listing kept failing: {answer}")

    def delete_kernel(self, kernel):
        self.request("DELETE", f"{KERNELS}/{kernel}")
