#include "rest/cookie_jar.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rest/client.h"
#include "rest/loopback_server.h"

namespace rest {
namespace {

TEST(CookieJar, KeepsReplacesAndRemovesByOrigin) {
  const std::string gateway = "https://h:8443";
  struct Case {
    const char* name;
    std::vector<std::string> set_cookies;
    std::string want;
  };
  const Case cases[] = {
      {"a session cookie with attributes", {"KNOXSESSIONID=s1; Path=/gateway; Secure; HttpOnly"}, "KNOXSESSIONID=s1"},
      {"a second cookie", {"rememberMe=deleteMe; Max-Age=-1", "lang=en"}, "KNOXSESSIONID=s1; lang=en"},
      {"the same name replaced", {"KNOXSESSIONID=s2"}, "KNOXSESSIONID=s2; lang=en"},
      {"expired by a past date", {"lang=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, "KNOXSESSIONID=s2"},
      {"a future date keeps it", {"lang=fr; Expires=Fri, 01 Jan 2100 00:00:00 GMT"}, "KNOXSESSIONID=s2; lang=fr"},
      {"removed by Max-Age=0", {"KNOXSESSIONID=; Max-Age=0"}, "lang=fr"},
      {"values without a name are ignored", {"novalue", "=x", ""}, "lang=fr"},
  };
  CookieJar jar;
  for (const Case& c : cases) {
    jar.Take(gateway, c.set_cookies);
    EXPECT_EQ(jar.HeaderFor(gateway), c.want) << c.name;
  }
  EXPECT_EQ(jar.HeaderFor("https://h:9443"), "") << "another port is another origin";
  EXPECT_EQ(jar.HeaderFor("http://h:8443"), "") << "another scheme is another origin";
}

// The session cookie a gateway sets comes back on the run's later requests to it, and to
// no other server.
// A server that sets ever more cookies cannot make later requests too large to answer: the
// oldest go past the count and size caps, and a cookie too large is not kept at all.
TEST(CookieJar, AFloodKeepsTheNewestWithinTheCaps) {
  const std::string origin = "https://h:8443";
  CookieJar large;
  for (int answer = 0; answer < 3; ++answer) {
    std::vector<std::string> set;
    for (int i = 0; i < 60; ++i) set.push_back(fmt::format("c{}_{}={}", answer, i, std::string(1500, 'x')));
    large.Take(origin, set);
  }
  std::string header = large.HeaderFor(origin);
  EXPECT_LE(header.size(), kMaxCookieHeaderBytes);
  EXPECT_NE(header.find("c2_59="), std::string::npos);
  EXPECT_EQ(header.find("c0_"), std::string::npos);

  CookieJar many;
  std::vector<std::string> set;
  for (int i = 0; i < 60; ++i) set.push_back(fmt::format("n{:02}=v", i));
  many.Take(origin, set);
  header = many.HeaderFor(origin);
  EXPECT_EQ(std::count(header.begin(), header.end(), '='), static_cast<long>(kMaxCookiesPerOrigin));
  EXPECT_EQ(header.find("n09="), std::string::npos);
  EXPECT_NE(header.find("n10="), std::string::npos);

  CookieJar one;
  one.Take(origin, {"small=1", "big=" + std::string(kMaxCookieBytes, 'x')});
  EXPECT_EQ(one.HeaderFor(origin), "small=1");
}

TEST(CookieJar, TheClientSendsTheCookieBackToItsOriginOnly) {
  resttest::LoopbackTls tls;
  resttest::LoopbackServer gateway(
      [](const resttest::RecordedRequest& request) {
        resttest::CannedResponse answer{200, "OK", {}, "{}"};
        if (!request.Header("Cookie")) answer.headers.emplace_back("Set-Cookie", "SESSION=abc; Path=/; Secure");
        return answer;
      },
      &tls);
  resttest::LoopbackServer other([](const resttest::RecordedRequest&) { return resttest::CannedResponse{}; }, &tls);
  Client client = tls.Client();
  ASSERT_TRUE(client.Send(GetRequest(gateway.Url("/first"))).ok());
  ASSERT_TRUE(client.Send(GetRequest(gateway.Url("/second"))).ok());
  ASSERT_TRUE(client.Send(GetRequest(other.Url("/elsewhere"))).ok());
  ASSERT_TRUE(tls.Client().Send(GetRequest(gateway.Url("/another-run"))).ok());

  auto sent = gateway.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0].Header("Cookie"));
  EXPECT_EQ(sent[1].Header("Cookie").value_or(""), "SESSION=abc");
  EXPECT_FALSE(sent[2].Header("Cookie")) << "a new run starts without cookies";
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].Header("Cookie"));
}

}  // namespace
}  // namespace rest
