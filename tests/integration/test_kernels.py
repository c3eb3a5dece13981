"""kernels against the dev cluster's real Jupyter server, gateway answers it never gives (the
fault switch), and the WebSocket exchange against a scripted peer: silence, skipped messages,
lenient replies, a refused handshake, an untrusted certificate and a CONNECT proxy."""

import json
import re
import tempfile
import time
import unittest

from connect_proxy import ConnectProxy
from support import ClusterHome, ClusterTestCase
from ws_peer import WsPeer, cluster_certificate, make_self_signed, reply

FAULTS = "/gateway/default/devcluster/v1/kernel-gateway-fault"

INFO = {"status": "ok", "protocol_version": "5.3", "implementation": "ipython", "implementation_version": "8.5.0",
        "banner": "Python 3\nIPython", "help_links": [{"text": "Docs", "url": "https://docs.example"}],
        "language_info": {"name": "python", "version": "3.11.2", "file_extension": ".py",
                          "codemirror_mode": "ipython"}}


def info_reply(request, content=None):
    """A kernel_info_reply to request, with msg_type at the top as the gateway sends it."""
    message = json.loads(reply(request, "kernel_info_reply", INFO if content is None else content))
    return json.dumps({**message, "msg_type": "kernel_info_reply"})


class KernelsTest(ClusterTestCase):

    def kernels(self, *args, home=None, env=None):
        home = home or self.home
        return home.run("kernels", *home.credentials(), *args, env=env)

    def test_a_kernel_from_creation_to_deletion(self):
        specs = self.kernels("specs")
        self.assertEqual(specs.returncode, 0, specs.stdout)
        self.assertIn("\npython3\n", specs.stdout)
        self.assertIn("  Language:       python", specs.stdout)

        created = self.kernels("create", "python3")
        self.assertEqual(created.returncode, 0, created.stdout)
        kernel = re.search(r"^python3\s+(\S+)", created.stdout, re.M).group(1)
        try:
            listing = self.kernels("ls")
            self.assertIn(kernel, listing.stdout)
            self.assertRegex(listing.stdout, r"\nFound \d+ kernels\n")

            details = self.kernels("get", kernel)
            self.assertEqual(details.returncode, 0, details.stdout)
            self.assertIn("Language Name:           python\n", details.stdout)
            self.assertIn("Implementation:          ipython\n", details.stdout)
            self.assertTrue(details.stdout.endswith("\n\n\nOK\n"), details.stdout)

            for word, said in (("interrupt", f"Kernel {kernel} was interrupted"),
                               ("restart", "The following kernel was restarted:")):
                result = self.kernels(word, kernel)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn(said, result.stdout)
        finally:
            deleted = self.kernels("delete", kernel)
        self.assertEqual(deleted.stdout, f"Deleting kernel...\nOK\n\nKernel {kernel} was deleted\n\nOK\n")

    def test_unknown_kernels_and_a_wrong_password(self):
        unknown = "00000000-0000-4000-8000-000000000000"
        # The server answers a restart of an unknown kernel with 500, not 404.
        for word, message in (("get", f"Kernel {unknown} does not exist\n"),
                              ("delete", f"Server call failed. Kernel {unknown} does not exist.\n"),
                              ("restart", f"Server call failed. Unable to restart kernel {unknown}.\n"),
                              ("interrupt", f"Server call failed. Kernel {unknown} does not exist.\n")):
            with self.subTest(word=word):
                result = self.kernels(word, unknown)
                self.assertEqual(result.returncode, 1)
                self.assertIn("FAILED\n" + message, result.stdout)
                self.assertNotIn("OK", result.stdout)
        wrong = self.home.run("kernels", "--user", "clsadmin", "--password", "wrong", "ls")
        self.assertEqual(wrong.returncode, 1)
        self.assertIn("FAILED\nServer call failed. Credentials provided are not correct.\n", wrong.stdout)
        handshake = self.home.run("kernels", "--user", "clsadmin", "--password", "wrong", "get", "k")
        self.assertIn("FAILED\nAn error occurred while making a web socket connection: ", handshake.stdout)

    def test_answers_the_server_never_gives(self):
        cases = [
            ({"method": "GET", "path": "/api/kernels", "status": 403, "body": '{"message":"off"}'}, ["ls"],
             "Server call failed. Server is configured to not allow access. This method is not accessible when "
             "KernelGatewayApp.list_kernels is False."),
            ({"method": "POST", "path": "/api/kernels", "status": 500, "body": '{"message":"no such kernel"}'},
             ["create", "nope"], "Server call failed. Please check the kernel specification name."),
            ({"method": "POST", "path": "/api/kernels/k1/restart", "status": 502, "content_type": "text/html",
              "body": "<html>bad gateway</html>"}, ["restart", "k1"],
             "Error restarting kernel k1: Error response from server. Status code: 502; message: <html>bad "
             "gateway</html>"),
        ]
        for fault, args, message in cases:
            with self.subTest(args=args):
                status, _ = self.home.request("POST", self.home.knox + FAULTS, fault)
                self.assertEqual(status, 201)
                result = self.kernels(*args)
                self.assertEqual(result.returncode, 1)
                self.assertIn("FAILED\n" + message + "\n", result.stdout)


class KernelChannelTest(unittest.TestCase):
    """`kernels get` against a scripted peer that plays the gateway on a port of its own."""

    def setUp(self):
        self.home = ClusterHome()
        self.addCleanup(self.home.cleanup)
        self.cert, self.key = cluster_certificate()

    def get(self, peer, env=None):
        self.home.run("endpoint", self.home.endpoint, stdin=f"{peer.port}\n{peer.port}\n")
        start = time.monotonic()
        result = self.home.run("kernels", *self.home.credentials(), "get", "k1", env=env)
        return result, time.monotonic() - start

    def test_other_messages_are_skipped_and_replies_read_leniently(self):
        script = [("send", lambda request: reply(request, "status", {"execution_state": "busy"}, "iopub")),
                  ("send", lambda request: json.dumps({"msg_type": "kernel_info_reply",
                                                       "parent_header": {"msg_id": "another"}, "content": {}})),
                  ("send", info_reply)]
        with WsPeer(self.cert, self.key, script) as peer:
            result, _ = self.get(peer)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Language Name:           python\n", result.stdout)
        self.assertIn("Docs  https://docs.example\n", result.stdout)
        upgrade = [r for r in peer.requests if "jkgws" in r["path"]][0]
        self.assertTrue(upgrade["headers"]["Authorization"].startswith("Basic "))
        sent = json.loads(peer.received[0])
        self.assertEqual((sent["header"]["session"], sent["channel"]), ("", "shell"))

    def test_a_silent_kernel_ends_after_the_read_deadline(self):
        with WsPeer(self.cert, self.key, [("silence",)]) as peer:
            result, elapsed = self.get(peer)
        self.assertEqual(result.returncode, 1)
        self.assertIn("FAILED\nUnable to obtain details about the kernel instance\n", result.stdout)
        self.assertGreater(elapsed, 9)
        self.assertLess(elapsed, 30)

    def test_a_reply_that_never_ends_fails_within_the_read_deadline(self):
        # Empty continuation frames move bytes but add nothing: no stall, no size cap.
        with WsPeer(self.cert, self.key, [("receive",), ("fragments",)]) as peer:
            result, elapsed = self.get(peer)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("FAILED\nUnable to obtain details about the kernel instance: read: a message came in more than "
                      "65536 frames\n", result.stdout)
        self.assertLess(elapsed, 12)

    def test_a_refused_handshake_and_an_untrusted_certificate(self):
        with WsPeer(self.cert, self.key, [("refuse", 403)]) as peer:
            refused, _ = self.get(peer)
        self.assertIn("FAILED\nAn error occurred while making a web socket connection: the server refused the "
                      "WebSocket handshake: 403", refused.stdout)
        with tempfile.TemporaryDirectory() as folder:
            cert, key = make_self_signed(folder)
            with WsPeer(cert, key, [("silence",)]) as peer:
                untrusted, _ = self.get(peer)
        self.assertEqual(untrusted.returncode, 1)
        self.assertIn("An error occurred while making a web socket connection: TLS handshake: certificate verify "
                      "failed", untrusted.stdout)

    def test_the_channel_goes_through_the_https_proxy(self):
        script = [("send", info_reply)]
        with WsPeer(self.cert, self.key, script) as peer, ConnectProxy() as proxy:
            result, _ = self.get(peer, env={"HTTPS_PROXY": f"http://127.0.0.1:{proxy.port}", "NO_PROXY": "",
                                            "no_proxy": "", "https_proxy": ""})
            self.assertEqual(result.returncode, 0, result.stdout)
            # The kernel's details and its channel alike.
            self.assertEqual(set(proxy.targets), {f"127.0.0.1:{peer.port}"})
            self.assertTrue(any("jkgws" in r["path"] for r in peer.requests))
            tunnels = len(proxy.targets)
            bypassed, _ = self.get(peer, env={"HTTPS_PROXY": f"http://127.0.0.1:{proxy.port}",
                                              "NO_PROXY": "example.com, 127.0.0.1"})
            self.assertEqual(len(proxy.targets), tunnels)
            self.assertIn("FAILED\nUnable to obtain details", bypassed.stdout)  # the script is used up


if __name__ == "__main__":
    unittest.main()
