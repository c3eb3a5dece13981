#include "util/url.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(Url, NormalizeKeepsSchemeInLowerCaseAndHostAsTyped) {
  auto normal = NormalizeURL("HTTPS://My.Host.com:8443/path?q=1#frag");
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->String(), "https://My.Host.com");
}

TEST(Url, ValidEndpoints) {
  struct {
    const char* text;
    bool valid;
  } cases[] = {{"https://h", true}, {"HTTPS://h:1/x", true},  {"http://h", false},    {"https://", false}, {"h", false},
               {"://h", false},     {"https://h:abc", false}, {"https://a b", false}, {"ftp://h", false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidEndpoint(c.text), c.valid) << c.text;
}

TEST(Url, SetPortReplacesAnExistingPort) {
  EXPECT_EQ(SetUrlPort("https://h", 8443)->String(), "https://h:8443");
  EXPECT_EQ(SetUrlPort("https://h:1", 9443)->String(), "https://h:9443");
}

TEST(Url, SegmentEscapingKeepsTextInOneSegment) {
  EXPECT_EQ(PathSegmentEscape("../../webhdfs/v1/x?op=DELETE"), "..%2F..%2Fwebhdfs%2Fv1%2Fx%3Fop%3DDELETE");
  EXPECT_EQ(PathEscape("/user/a b/c#d"), "/user/a%20b/c%23d");
  EXPECT_EQ(QueryEscape("a b&c=d"), "a+b%26c%3Dd");
}

TEST(Url, SegmentEscapingEncodesOnlyWholeDotSegments) {
  struct {
    const char* text;
    const char* escaped;
  } cases[] = {{".", "%2E"}, {"..", "%2E%2E"}, {"...", "..."}, {"a.b", "a.b"}, {".a", ".a"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(PathSegmentEscape(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace util
