#pragma once
// Local file operations whose failures read the same everywhere: "<op> <path>: <reason>".

#include <string>
#include <sys/types.h>

#include "util/result.h"

namespace util {

// Closes the descriptor it owns when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The one place where an errno value becomes a user-facing text.
Error OsError(const std::string& operation, const std::string& path, int os_code);

// Creates the directory and its missing parents with `mode`.
Result<void> MakeDirectories(const std::string& dir, mode_t mode);
Result<std::string> ReadWholeFile(const std::string& path);
// Follows symbolic links to the file they finally name (which may not exist yet).
std::string ResolveLinks(const std::string& path);

}  // namespace util
