#pragma once
// A temporary file that removes itself unless it is released: every failure path leaves
// nothing behind.

#include <string>

#include "util/result.h"

namespace util {

class TempFile {
 public:
  // A new file "<dir>/<prefix>XXXXXX", open for reading and writing, mode 0600. `dir`
  // empty means the system's temporary directory (TMPDIR, else /tmp).
  static Result<TempFile> Create(const std::string& dir, const std::string& prefix);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Writes all of `data` at the current position.
  Result<void> Write(const char* data, size_t size);
  // Flushes the content to the disk.
  Result<void> Sync();
  // Closes the descriptor (the file stays until released or destroyed).
  Result<void> Close();
  // Keeps the file on disk: the caller has moved it or takes it over.
  void Release() { path_.clear(); }

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void Discard();

  int fd_ = -1;
  std::string path_;
};

// While alive, an interrupt or termination signal removes the file at `path` before the
// signal ends the process as usual. One at a time.
class RemoveOnSignal {
 public:
  explicit RemoveOnSignal(const std::string& path);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
};

// The system's temporary directory: TMPDIR when set, else /tmp.
std::string TempDir();

// Moves `from` onto `to`, replacing `to` only once the new content is complete: a rename,
// or across file systems a synced copy beside `to` renamed over it (then `from` is removed).
Result<void> MoveFile(const std::string& from, const std::string& to);

}  // namespace util
