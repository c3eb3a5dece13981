#include "util/json_parse.h"

#include <string>

#include <gtest/gtest.h>

namespace util {
namespace {

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParseTest, NestingIsBoundedOutsideStringsOnly) {
  struct Case {
    std::string text;
    bool strict_ok;
    bool first_ok;
    std::string error;  // of the strict parse, "" for any
  };
  const Case cases[] = {
      {Nested(512), true, true, ""},
      {Nested(513), false, false, "JSON nested deeper than 512 levels"},
      {"{\"a\":" + Nested(513).substr(1) + "}", false, false, "JSON nested deeper than 512 levels"},
      {"\"" + std::string(1000, '[') + "\"", true, true, ""},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", true, true, ""},
      {"{\"a\":1} {\"b\":2}", false, true, ""},
      {"[1,", false, false, ""},
  };
  for (const Case& c : cases) {
    auto strict = ParseJson(c.text);
    auto first = ParseFirstJsonValue(c.text);
    EXPECT_EQ(strict.ok(), c.strict_ok) << c.text.substr(0, 40);
    EXPECT_EQ(first.ok(), c.first_ok) << c.text.substr(0, 40);
    if (!strict) {
      EXPECT_EQ(strict.error().kind(), ErrorKind::kCorruptData);
      if (!c.error.empty()) {
        EXPECT_EQ(strict.error().message(), c.error);
      }
    }
  }
  EXPECT_EQ(ParseFirstJsonValue("{\"a\":1} {\"b\":2}")->dump(), "{\"a\":1}");
}

}  // namespace
}  // namespace util
