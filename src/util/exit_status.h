#pragma once
// The process-wide exit status: 0 at start, set to 1 by a command that fails.

#include <atomic>

namespace util {

inline std::atomic<int> ExitStatus{0};

}  // namespace util
