#pragma once
// A temporary file that removes itself unless it is moved or released: every failure path
// leaves nothing behind, and so does an ending signal (util/signals.h) for as long as the
// file is ours.

#include <cstdint>
#include <string>

#include "os/environment.h"
#include "os/files.h"
#include "os/signals.h"
#include "util/result.h"

namespace os {

class TempFile {
 public:
  // A new file "<dir>/<prefix>XXXXXX", open for reading and writing, mode 0600, listed for
  // removal on a signal from the moment it exists. `dir` is the run's temporary
  // directory (TempDirFrom) or the folder the file is for. Fails when the file cannot be made, or when
  // kFilesRemovedOnSignal files are already listed.
  static util::Result<TempFile> Create(const std::string& dir, const std::string& prefix);

  TempFile(TempFile&&) noexcept = default;
  TempFile& operator=(TempFile&&) noexcept = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() = default;  // closes, then removes the file unless it was moved or released

  int fd() const { return fd_.get(); }
  // Where the file was made; it stays the same after a move or a release.
  const std::string& path() const { return path_; }

  // Writes all of `data` at the current position.
  util::Result<void> Write(const char* data, size_t size);
  // Writes all of `data` at `offset`, leaving the position as it is: parts of one download
  // may arrive on several threads at once, each into its own place.
  util::Result<void> WriteAt(const char* data, size_t size, int64_t offset) const;
  // Flushes the content to the disk.
  util::Result<void> Sync();
  // Closes the descriptor (the file stays until moved, released or destroyed).
  util::Result<void> Close();
  // Renames the file to `to` (same file system); from then on it is no longer ours, and a
  // signal removes nothing. On failure the file stays ours; os_code() EXDEV means `to` is
  // on another file system.
  util::Result<void> RenameTo(const std::string& to);
  // Keeps the file on disk: the caller takes it over.
  void Release() { removal_.Keep(); }

 private:
  TempFile(ScopedFd fd, std::string path, FileRemovedOnSignal removal)
      : removal_(std::move(removal)), path_(std::move(path)), fd_(std::move(fd)) {}

  FileRemovedOnSignal removal_;  // destroyed last: the file is closed before it is removed
  std::string path_;
  ScopedFd fd_;
};

// The run's temporary directory: TMPDIR when set, else /tmp.
std::string TempDirFrom(const Environment& environment);

}  // namespace os
