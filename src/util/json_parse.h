#pragma once
// Parsing JSON that comes from outside (servers, files) with a bound on nesting: a value
// nested deep enough exhausts the stack in anything that walks it recursively (dump,
// copy, comparison), so it is refused before it is built.

#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace util {

// How deep arrays and objects may nest in parsed JSON.
inline constexpr int kMaxJsonDepth = 512;

// Whether arrays and objects in `text` nest at most kMaxJsonDepth deep, without parsing:
// fails with "JSON nested deeper than 512 levels".
Result<void> CheckJsonDepth(std::string_view text);

// `text` as one JSON value, with nothing but white space after it. Errors (kCorruptData):
// the parser's message, or "JSON nested deeper than 512 levels".
Result<nlohmann::json> ParseJson(std::string_view text);

// The first JSON value of `text`; whatever follows it is ignored. Errors as above.
Result<nlohmann::json> ParseFirstJsonValue(std::string_view text);

}  // namespace util
