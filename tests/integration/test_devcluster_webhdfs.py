"""The dev cluster's WebHDFS service, spoken to through the gateway as a WebHDFS client speaks
to it: the name node's JSON operations, the two-step create and the open through the gateway's
data path, and the refusals with their RemoteException bodies and status codes."""

import base64
import http.client
import json
import ssl
import time
import unittest
import urllib.parse
import uuid

from support import devcluster

PREFIX = "/gateway/default/webhdfs/v1"
DATA_PREFIX = "/gateway/default/webhdfs/data/v1/"
STATUS_MEMBERS = ["accessTime", "blockSize", "childrenNum", "fileId", "group", "length", "modificationTime",
                  "owner", "pathSuffix", "permission", "replication", "storagePolicy", "type"]


def setUpModule():
    global CLUSTER, CONTEXT, ORIGIN, USER, AUTHORIZATION
    CLUSTER = devcluster()
    CONTEXT = ssl.create_default_context(cafile=CLUSTER["DEVCLUSTER_CA_FILE"])
    ORIGIN = f"{CLUSTER['DEVCLUSTER_ENDPOINT']}:{CLUSTER['DEVCLUSTER_KNOX_PORT']}"
    USER = CLUSTER["DEVCLUSTER_USER"]
    AUTHORIZATION = "Basic " + base64.b64encode(f"{USER}:{CLUSTER['DEVCLUSTER_PASSWORD']}".encode()).decode()


def connect():
    return http.client.HTTPSConnection(urllib.parse.urlsplit(ORIGIN).hostname, CLUSTER["DEVCLUSTER_KNOX_PORT"],
                                       context=CONTEXT, timeout=30)


def send(method, url, body=None):
    """(status, headers, body bytes) of one request, redirects not followed. url is a path on
    the gateway or an absolute URL on it; an iterable body goes chunked."""
    split = urllib.parse.urlsplit(url)
    connection = connect()
    try:
        connection.request(method, split.path + (f"?{split.query}" if split.query else ""), body=body,
                           headers={"Authorization": AUTHORIZATION})
        answer = connection.getresponse()
        return answer.status, answer.headers, answer.read()
    finally:
        connection.close()


def webhdfs(method, path, **params):
    """(status, JSON body) of a name node operation."""
    query = urllib.parse.urlencode(sorted(params.items()))
    status, _, body = send(method, f"{PREFIX}{urllib.parse.quote(path)}?{query}")
    return status, json.loads(body)


def remote(exception, java_class_name):
    return {"exception": exception, "javaClassName": java_class_name}


class WebHDFSTest(unittest.TestCase):
    def setUp(self):
        self.dir = f"/user/{USER}/webhdfs-{uuid.uuid4().hex[:8]}"
        self.assertEqual(webhdfs("PUT", self.dir, op="MKDIRS"), (200, {"boolean": True}))
        self.addCleanup(webhdfs, "DELETE", self.dir, op="DELETE", recursive="true")

    def create(self, path, content, **params):
        """The two-step create: (status, headers, body) of the data PUT."""
        status, headers, body = send("PUT", f"{PREFIX}{urllib.parse.quote(path)}?"
                                     + urllib.parse.urlencode(dict(op="CREATE", **params)))
        self.assertEqual((status, body), (307, b""))
        location = headers["Location"]
        self.assertTrue(location.startswith(ORIGIN + DATA_PREFIX), location)
        return send("PUT", location, body=iter([content[:3], content[3:]]))

    def read(self, path):
        status, headers, body = send("GET", f"{PREFIX}{urllib.parse.quote(path)}?op=OPEN")
        self.assertEqual(status, 307, body)
        self.assertTrue(headers["Location"].startswith(ORIGIN + DATA_PREFIX), headers["Location"])
        status, headers, body = send("GET", headers["Location"])
        self.assertEqual((status, headers["Content-Length"]), (200, str(len(body))))
        return body

    def assert_remote_exception(self, answer, status, exception, java_class_name):
        self.assertEqual(answer[0], status, answer)
        self.assertEqual({k: answer[1]["RemoteException"][k] for k in ("exception", "javaClassName")},
                         remote(exception, java_class_name))

    def test_home_directory_of_the_gateway_user(self):
        self.assertEqual(webhdfs("GET", "", op="GETHOMEDIRECTORY"), (200, {"Path": f"/user/{USER}"}))

    def test_directories_listed_and_statused_with_every_member(self):
        self.assertEqual(webhdfs("PUT", f"{self.dir}/a/b", op="MKDIRS"), (200, {"boolean": True}))
        self.assertEqual(webhdfs("PUT", f"{self.dir}/a/b", op="MKDIRS"), (200, {"boolean": True}))
        self.assertEqual(self.create(f"{self.dir}/z.txt", b"12345")[0], 201)

        status, listing = webhdfs("GET", self.dir, op="LISTSTATUS")
        self.assertEqual(status, 200)
        entries = listing["FileStatuses"]["FileStatus"]
        self.assertEqual([list(e) for e in entries], [STATUS_MEMBERS] * 2)
        self.assertEqual([(e["pathSuffix"], e["type"], e["permission"], e["owner"], e["length"], e["childrenNum"])
                          for e in entries], [("a", "DIRECTORY", "755", USER, 0, 1), ("z.txt", "FILE", "644", USER, 5, 0)])
        self.assertGreater(entries[1]["blockSize"], 0)
        self.assertGreater(entries[1]["replication"], 0)
        self.assertNotEqual(entries[0]["fileId"], entries[1]["fileId"])

        status, found = webhdfs("GET", f"{self.dir}/a", op="GETFILESTATUS")
        self.assertEqual(status, 200)
        self.assertEqual(found["FileStatus"], dict(entries[0], pathSuffix=""))
        # Listing a file lists the file itself.
        _, single = webhdfs("GET", f"{self.dir}/z.txt", op="LISTSTATUS")
        self.assertEqual([e["pathSuffix"] for e in single["FileStatuses"]["FileStatus"]], [""])

    def test_create_and_open_round_trip(self):
        path = f"{self.dir}/new dir/x y.bin"  # the missing parent is made, as WebHDFS does
        content = bytes(range(256)) * 41
        status, headers, body = self.create(path, content)
        self.assertEqual((status, body), (201, b""))
        self.assertEqual(headers["Location"], f"{ORIGIN}{PREFIX}{urllib.parse.quote(path)}")
        self.assertEqual(self.read(path), content)
        self.assertEqual(self.create(f"{self.dir}/empty", b"")[0], 201)
        self.assertEqual(self.read(f"{self.dir}/empty"), b"")

    def test_create_refuses_an_existing_path_unless_overwrite(self):
        path = f"{self.dir}/f"
        self.create(path, b"first")
        for target, params in ((path, {}), (self.dir, {"overwrite": "true"})):
            with self.subTest(target=target):
                status, _, body = self.create(target, b"second", **params)
                self.assert_remote_exception((status, json.loads(body)), 403, "FileAlreadyExistsException",
                                             "org.apache.hadoop.fs.FileAlreadyExistsException")
        self.assertEqual(self.read(path), b"first")
        self.assertEqual(self.create(path, b"second", overwrite="true")[0], 201)
        self.assertEqual(self.read(path), b"second")

    def test_cut_upload_leaves_the_old_content(self):
        path = f"{self.dir}/kept"
        self.create(path, b"old content")
        _, headers, _ = send("PUT", f"{PREFIX}{urllib.parse.quote(path)}?op=CREATE&overwrite=true")
        connection = connect()
        connection.putrequest("PUT", headers["Location"][len(ORIGIN):])
        connection.putheader("Authorization", AUTHORIZATION)
        connection.putheader("Transfer-Encoding", "chunked")
        connection.endheaders()
        connection.send(b"10000\r\n" + b"n" * 0x10000 + b"\r\n")
        time.sleep(0.5)  # the chunk reaches the service
        connection.close()
        time.sleep(0.5)
        self.assertEqual(self.read(path), b"old content")
        _, listing = webhdfs("GET", self.dir, op="LISTSTATUS")
        self.assertEqual([e["pathSuffix"] for e in listing["FileStatuses"]["FileStatus"]], ["kept"])

    def test_delete(self):
        self.create(f"{self.dir}/d/f", b"x")
        not_empty = webhdfs("DELETE", f"{self.dir}/d", op="DELETE", recursive="false")
        self.assert_remote_exception(not_empty, 403, "PathIsNotEmptyDirectoryException",
                                     "org.apache.hadoop.fs.PathIsNotEmptyDirectoryException")
        self.assertEqual(webhdfs("GET", f"{self.dir}/d/f", op="GETFILESTATUS")[0], 200)
        self.assertEqual(webhdfs("DELETE", f"{self.dir}/d", op="DELETE", recursive="true"), (200, {"boolean": True}))
        self.assertEqual(webhdfs("GET", f"{self.dir}/d", op="GETFILESTATUS")[0], 404)
        self.assertEqual(webhdfs("DELETE", f"{self.dir}/d", op="DELETE", recursive="false"), (200, {"boolean": False}))

    def test_rename(self):
        for name in ("a", "b", "c"):
            self.create(f"{self.dir}/{name}", name.encode())
        webhdfs("PUT", f"{self.dir}/dir", op="MKDIRS")
        cases = [  # source, destination, answer, where the source's content is then
            ("a", "a2", True, "a2"),
            ("a2", "dir", True, "dir/a2"),  # into an existing directory
            ("b", "c", False, "b"),  # onto an existing file
            ("b", "missing/b", False, "b"),  # no parent
            ("gone", "g", False, None),
        ]
        for source, destination, answer, now_at in cases:
            with self.subTest(source=source, destination=destination):
                self.assertEqual(webhdfs("PUT", f"{self.dir}/{source}", op="RENAME",
                                         destination=f"{self.dir}/{destination}"), (200, {"boolean": answer}))
                if now_at:
                    self.assertEqual(self.read(f"{self.dir}/{now_at}"), source[0].encode())
        self.assertEqual(webhdfs("GET", f"{self.dir}/a", op="GETFILESTATUS")[0], 404)

    def test_file_not_found(self):
        path = f"{self.dir}/nothing"
        self.assertEqual(webhdfs("GET", path, op="GETFILESTATUS"), (404, {"RemoteException": dict(
            remote("FileNotFoundException", "java.io.FileNotFoundException"), message=f"File does not exist: {path}")}))
        for op in ("LISTSTATUS", "OPEN"):
            with self.subTest(op=op):
                self.assert_remote_exception(webhdfs("GET", path, op=op), 404, "FileNotFoundException",
                                             "java.io.FileNotFoundException")

    def test_access_control(self):
        # /restricted belongs to hdfs with mode 700; the root is not writable by the user.
        for method, path, params in (("GET", "/restricted", {"op": "LISTSTATUS"}),
                                     ("GET", "/restricted/x", {"op": "GETFILESTATUS"}),
                                     ("PUT", "/restricted/d", {"op": "MKDIRS"}),
                                     ("DELETE", "/restricted", {"op": "DELETE", "recursive": "true"}),
                                     ("PUT", f"/{uuid.uuid4().hex}", {"op": "MKDIRS"})):
            with self.subTest(method=method, path=path):
                self.assert_remote_exception(webhdfs(method, path, **params), 403, "AccessControlException",
                                             "org.apache.hadoop.security.AccessControlException")
        status, _, body = self.create("/restricted/up", b"data")
        self.assert_remote_exception((status, json.loads(body)), 403, "AccessControlException",
                                     "org.apache.hadoop.security.AccessControlException")

    def test_bad_requests(self):
        for method, params in (("GET", {"op": "NOSUCHOP"}), ("GET", {"op": "MKDIRS"}),
                               ("DELETE", {"op": "DELETE", "recursive": "maybe"}), ("PUT", {"op": "RENAME"})):
            with self.subTest(method=method, params=params):
                self.assert_remote_exception(webhdfs(method, self.dir, **params), 400, "IllegalArgumentException",
                                             "java.lang.IllegalArgumentException")


if __name__ == "__main__":
    unittest.main()
