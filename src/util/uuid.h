#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

// A random version-4 UUID (RFC 4122 variant) from the system's secure random source:
// 36 lower-case characters in the groups 8-4-4-4-12. Its steps (the random bytes, each
// field's bits, the version and variant bits before and after) go to `trace` when given.
using TraceSink = std::function<void(std::string_view line)>;
Result<std::string> NewUUIDV4(const TraceSink& trace = {});

// The version-4 UUID made of `random` (its version and variant bits set), with the steps
// from the random bytes on traced as NewUUIDV4 traces them.
std::string UUIDV4FromRandomBytes(std::array<unsigned char, 16> random, const TraceSink& trace = {});

}  // namespace util
