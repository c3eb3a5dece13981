// Which proxy an exchange goes through, and how a refused tunnel reads.

#include "rest/proxy.h"

#include <gtest/gtest.h>

#include "os/fake_environment.h"

namespace rest {
namespace {

TEST(ProxyTest, TheLowerCaseNamesComeFirst) {
  test_support::FakeEnvironment environment{
      {"HTTPS_PROXY", "upper:1"}, {"https_proxy", "lower:2"}, {"NO_PROXY", "upper.example"}};
  ProxySetting setting = ProxyFrom(environment);
  EXPECT_EQ(setting.https_proxy, "lower:2");
  EXPECT_EQ(setting.no_proxy, "upper.example");
}

TEST(ProxyTest, TheProxyOfAUrl) {
  const std::string kUnusable = "unusable HTTPS_PROXY setting (an http:// proxy URL without credentials is needed)";
  struct {
    const char* proxy;
    const char* no_proxy;
    const char* url;
    const char* chosen;  // the proxy's URL; "" for none
    std::string error;
  } cases[] = {
      {"", "", "https://gw.example:8443/x", "", ""},
      {"proxy.corp:3128", "", "https://gw.example:8443/x", "http://proxy.corp:3128", ""},
      {"http://proxy.corp:3128/", "", "wss://gw.example:8443/ws", "http://proxy.corp:3128/", ""},
      {"proxy.corp:3128", "", "http://gw.example/x", "", ""},  // HTTPS_PROXY is for https only
      {"proxy.corp:3128", "gw.example", "https://gw.example:8443/x", "", ""},
      {"proxy.corp:3128", "other.example, .EXAMPLE", "https://GW.example/x", "", ""},
      {"proxy.corp:3128", "example", "https://gw.example/x", "", ""},
      {"proxy.corp:3128", "*", "https://gw.example/x", "", ""},
      {"proxy.corp:3128", "ample", "https://gw.example/x", "http://proxy.corp:3128", ""},  // not a domain of it
      {"proxy.corp:3128", "w.example", "https://gw.example/x", "http://proxy.corp:3128", ""},
      {"proxy.corp:3128", "::1", "https://[::1]:8443/x", "", ""},
      {"http://user:pass@proxy.corp:3128", "", "https://gw.example/x", "", kUnusable},
      {"https://proxy.corp:3128", "", "https://gw.example/x", "", kUnusable},
      {"socks5://proxy.corp:1080", "", "https://gw.example/x", "", kUnusable},
      // A named host is never sent to the proxy, whatever the setting holds.
      {"http://user:pass@proxy.corp:3128", "gw.example", "https://gw.example/x", "", ""},
  };
  for (const auto& c : cases) {
    auto url = util::ParseUrl(c.url);
    ASSERT_TRUE(url) << c.url;
    auto chosen = ProxyFor({c.proxy, c.no_proxy}, *url);
    const std::string name = std::string(c.proxy) + " / " + c.no_proxy + " / " + c.url;
    if (!c.error.empty()) {
      ASSERT_FALSE(chosen) << name;
      EXPECT_EQ(chosen.error().message(), c.error) << name;
      EXPECT_EQ(chosen.error().kind(), util::ErrorKind::kUsage) << name;
      continue;
    }
    ASSERT_TRUE(chosen) << name << ": " << chosen.error().message();
    EXPECT_EQ(*chosen ? (*chosen)->String() : "", c.chosen) << name;
  }
}

TEST(ProxyTest, ARefusedTunnelSaysWhyALoginCannotHelp) {
  EXPECT_EQ(TunnelRefusal(403, "Forbidden"), "proxy CONNECT refused: 403 Forbidden");
  EXPECT_EQ(TunnelRefusal(407, "Proxy Authentication Required"),
            "proxy CONNECT refused: 407 Proxy Authentication Required; a proxy that asks for a login is not supported");
}

}  // namespace
}  // namespace rest
