#pragma once

#include <string>

#include "util/result.h"

namespace util {

// A random version-4 UUID (RFC 4122 variant) from the system's secure random source:
// 36 lower-case characters in the groups 8-4-4-4-12.
Result<std::string> NewUUIDV4();

}  // namespace util
