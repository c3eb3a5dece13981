"""Every exchange takes the one proxy decision: requests to the gateway and to Ambari go
through HTTPS_PROXY's CONNECT tunnel unless NO_PROXY names the host, and a proxy that wants a
login, or a setting that carries one, is refused with words that say so."""

import unittest
from urllib.parse import urlsplit

from connect_proxy import ConnectProxy
from support import ClusterTestCase


class ProxyTest(ClusterTestCase):

    def run_through(self, proxy_url, *args, no_proxy=""):
        env = {"HTTPS_PROXY": proxy_url, "https_proxy": "", "NO_PROXY": no_proxy, "no_proxy": ""}
        return self.home.run(*args, env=env)

    def listing(self, proxy_url, no_proxy=""):
        return self.run_through(proxy_url, "file-system", *self.home.credentials(), "ls", "/", no_proxy=no_proxy)

    def test_requests_go_through_the_tunnel_unless_no_proxy_names_the_host(self):
        host = urlsplit(self.home.endpoint).hostname
        knox = f"{host}:{self.home.cluster['DEVCLUSTER_KNOX_PORT']}"
        ambari = f"{host}:{self.home.cluster['DEVCLUSTER_AMBARI_PORT']}"
        with ConnectProxy() as proxy:
            listed = self.listing(f"http://127.0.0.1:{proxy.port}")
            self.assertEqual(listed.returncode, 0, listed.stdout)
            self.assertEqual(set(proxy.targets), {knox})
            versions = self.run_through(f"127.0.0.1:{proxy.port}", "versions", *self.home.credentials())
            self.assertEqual(versions.returncode, 0, versions.stdout)
            self.assertIn(ambari, proxy.targets)
            tunnels = len(proxy.asked)
            for no_proxy in (host, f"example.com, {host.upper()}", "*"):
                bypassed = self.listing(f"http://127.0.0.1:{proxy.port}", no_proxy)
                self.assertEqual(bypassed.returncode, 0, bypassed.stdout)
            self.assertEqual(len(proxy.asked), tunnels)

    def test_a_proxy_that_wants_a_login_is_refused_once(self):
        with ConnectProxy(login=True) as proxy:
            refused = self.listing(f"http://127.0.0.1:{proxy.port}")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("FAILED\n", refused.stdout)
        self.assertIn("proxy CONNECT refused: 407 Proxy Authentication Required; a proxy that asks for a login is "
                      "not supported", refused.stdout)
        self.assertEqual(len(proxy.asked), 1)  # a refusal is not tried again

    def test_a_setting_with_a_login_or_another_scheme_is_not_used(self):
        with ConnectProxy() as proxy:
            for setting in (f"http://someone:s3cret-word@127.0.0.1:{proxy.port}", f"https://127.0.0.1:{proxy.port}"):
                result = self.listing(setting)
                self.assertEqual(result.returncode, 1, setting)
                self.assertIn("unusable HTTPS_PROXY setting (an http:// proxy URL without credentials is needed)",
                              result.stdout)
                self.assertNotIn("s3cret-word", result.stdout + result.stderr)
            self.assertEqual(proxy.asked, [])


if __name__ == "__main__":
    unittest.main()
