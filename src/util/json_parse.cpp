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

// The parser's account of a syntax error, "syntax error while parsing value - invalid
// literal; last read: 'no'", as what is wrong.
std::string_view SyntaxProblem(std::string_view account) {
  if (account.find("empty input") != std::string_view::npos) return "nothing to read";
  if (account.find("unexpected end of input") != std::string_view::npos) return "the text ends early";
  if (account.find("expected end of input") != std::string_view::npos) return "more text after the value";
  if (account.find("invalid string") != std::string_view::npos) return "invalid string";
  if (account.find("invalid number") != std::string_view::npos) return "invalid number";
  return "invalid value";
}

template <class Json>
Result<Json> Parse(std::string_view text, bool strict) {
  QN_TRY(CheckJsonDepth(text));
  Json value;
  try {
    if (strict) {
      value = Json::parse(text);
    } else {
      // The stream form is the parser's only lenient one: it stops after the first value.
      std::istringstream in{std::string(text)};
      in >> value;
    }
  } catch (const nlohmann::json::exception& e) {
    return Error(JsonFailureText(e));
  }
  return value;
}

}  // namespace

std::string JsonFailureText(const nlohmann::json::exception& failure) {
  std::string_view what = failure.what();
  // "[json.exception.parse_error.101] " names the library's code, not the problem.
  if (what.starts_with("[json.exception.")) {
    if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  if (dynamic_cast<const nlohmann::json::parse_error*>(&failure) == nullptr) return std::string(what);
  // "parse error at line 1, column 2: <account>"; a parse with no lines names a byte instead.
  std::string where;
  std::string_view account = what;
  if (size_t at = what.find(" at "), colon = what.find(": ");
      at != std::string_view::npos && colon != std::string_view::npos && at < colon) {
    where = std::string(what.substr(at, colon - at));
    account = what.substr(colon + 2);
  }
  return std::string(kNotJson) + std::string(SyntaxProblem(account)) + where;
}

Result<nlohmann::json> ParseJson(std::string_view text) { return Parse<nlohmann::json>(text, true); }

Result<nlohmann::json> ParseFirstJsonValue(std::string_view text) { return Parse<nlohmann::json>(text, false); }

Result<nlohmann::ordered_json> ParseOrderedJson(std::string_view text) {
  return Parse<nlohmann::ordered_json>(text, true);
}

}  // namespace util
