#pragma once
// Parsing JSON that comes from outside (servers, files) with a bound on nesting: a value
// nested deep enough exhausts the stack in anything that walks it recursively (dump,
// copy, comparison), so it is refused before it is built.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace util {

// How deep arrays and objects may nest in parsed JSON.
inline constexpr int kMaxJsonDepth = 512;

// Whether arrays and objects in `text` nest at most kMaxJsonDepth deep, without parsing:
// fails with "JSON nested deeper than 512 levels".
Result<void> CheckJsonDepth(std::string_view text);

// How a text that is not JSON is said to be: "not JSON: invalid value at line 1, column 2".
inline constexpr std::string_view kNotJson = "not JSON: ";

// What a failure of the JSON library means, in plain words rather than the library's: for a
// text that is not JSON, kNotJson and what is wrong where ("the text ends early at line 3,
// column 1"); for a value of another kind than asked for, the library's sentence without
// its code ("type must be string, but is number").
std::string JsonFailureText(const nlohmann::json::exception& failure);

// `text` as one JSON value, with nothing but white space after it. Errors (kCorruptData):
// JsonFailureText of the parser's failure, or "JSON nested deeper than 512 levels".
Result<nlohmann::json> ParseJson(std::string_view text);

// The first JSON value of `text`; whatever follows it is ignored. Errors as above.
Result<nlohmann::json> ParseFirstJsonValue(std::string_view text);

// As ParseJson, keeping the members of objects in the order of the text: for showing a
// server's message re-indented as it was sent.
Result<nlohmann::ordered_json> ParseOrderedJson(std::string_view text);

}  // namespace util
