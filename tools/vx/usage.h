#pragma once
// What vx says about its own use, and how it reports its own errors: one line on standard
// error starting with "vx: ", exit status 1.

#include <cstdio>
#include <string>

namespace vx {

// The short usage text.
void PrintUsage(std::FILE* stream);

// Prints "vx: <message>" on standard error; returns the exit status 1.
int Fail(const std::string& message);

// As Fail, followed by the usage text, for a command line vx does not understand.
int FailWithUsage(const std::string& message);

}  // namespace vx
