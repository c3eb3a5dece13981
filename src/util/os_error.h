#pragma once
// The one place where an operating system's error number becomes a user-facing text, so
// every failed file or socket operation reads the same: "<op> <path>: <reason>".

#include <string>

#include "util/result.h"

namespace util {

// "<operation> <path>: <reason>", of kind kLocalIO, keeping the error number.
Error OsError(const std::string& operation, const std::string& path, int os_code);
// The reason alone, as OsError words it ("no such file or directory").
std::string OsReason(int os_code);

}  // namespace util
