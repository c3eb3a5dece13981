#pragma once
// Small text helpers shared across the layers.

#include <string>
#include <string_view>

namespace util {

// ASCII letters in lower case; other bytes unchanged.
std::string ToLower(std::string_view text);
// Without the white space (blank, tab, line ends, vertical tab, form feed) around it.
std::string_view TrimSpace(std::string_view text);

}  // namespace util
