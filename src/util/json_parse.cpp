#include "util/json_parse.h"

#include <sstream>
#include <string>

#include <fmt/format.h>

namespace util {

// Counts brackets outside strings: cheaper than parsing, and it runs before anything is
// built. A closing bracket too many makes the text invalid, which the parser reports.
Result<void> CheckJsonDepth(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return Error(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
    } else if (c == ']' || c == '}') {
      depth = depth > 0 ? depth - 1 : 0;
    }
  }
  return Ok();
}

namespace {

Result<nlohmann::json> Parse(std::string_view text, bool strict) {
  QN_TRY(CheckJsonDepth(text));
  nlohmann::json value;
  try {
    if (strict) {
      value = nlohmann::json::parse(text);
    } else {
      // The stream form is the parser's only lenient one: it stops after the first value.
      std::istringstream in{std::string(text)};
      in >> value;
    }
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  return value;
}

}  // namespace

Result<nlohmann::json> ParseJson(std::string_view text) { return Parse(text, true); }

Result<nlohmann::json> ParseFirstJsonValue(std::string_view text) { return Parse(text, false); }

}  // namespace util
