#pragma once
// Text forms that our messages share with the cluster tools' conventions: a double-quoted
// escaped text and integers whose base follows their prefix.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

// The text in double quotes with quote, backslash and control characters escaped.
std::string Quote(std::string_view text);

// A signed integer; "0x" hexadecimal, "0o" or a leading "0" octal, "0b" binary, else
// decimal. Errors: "parse error" or "value out of range".
Result<int64_t> ParseInteger(std::string_view text);

}  // namespace util
