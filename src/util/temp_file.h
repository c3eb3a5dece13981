#pragma once
// A temporary file that removes itself unless it is moved or released: every failure path
// leaves nothing behind, and so does an ending signal (util/signals.h) for as long as the
// file is ours.

#include <cstdint>
#include <string>

#include "util/atomic_file.h"
#include "util/files.h"
#include "util/result.h"
#include "util/signals.h"

namespace util {

class TempFile {
 public:
  // A new file "<dir>/<prefix>XXXXXX", open for reading and writing, mode 0600, listed for
  // removal on a signal from the moment it exists. `dir` empty means the system's
  // temporary directory (TMPDIR, else /tmp). Fails when the file cannot be made, or when
  // kFilesRemovedOnSignal files are already listed.
  static Result<TempFile> Create(const std::string& dir, const std::string& prefix);

  TempFile(TempFile&&) noexcept = default;
  TempFile& operator=(TempFile&&) noexcept = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() = default;  // closes, then removes the file unless it was moved or released

  int fd() const { return fd_.get(); }
  // Where the file was made; it stays the same after a move or a release.
  const std::string& path() const { return path_; }

  // Writes all of `data` at the current position.
  Result<void> Write(const char* data, size_t size);
  // Writes all of `data` at `offset`, leaving the position as it is: parts of one download
  // may arrive on several threads at once, each into its own place.
  Result<void> WriteAt(const char* data, size_t size, int64_t offset) const;
  // Flushes the content to the disk.
  Result<void> Sync();
  // Closes the descriptor (the file stays until moved, released or destroyed).
  Result<void> Close();
  // Renames the file to `to` (same file system); from then on it is no longer ours, and a
  // signal removes nothing. On failure the file stays ours; os_code() EXDEV means `to` is
  // on another file system.
  Result<void> RenameTo(const std::string& to);
  // Keeps the file on disk: the caller takes it over.
  void Release() { removal_.Keep(); }

 private:
  TempFile(ScopedFd fd, std::string path, FileRemovedOnSignal removal)
      : removal_(std::move(removal)), path_(std::move(path)), fd_(std::move(fd)) {}

  FileRemovedOnSignal removal_;  // destroyed last: the file is closed before it is removed
  std::string path_;
  ScopedFd fd_;
};

// The system's temporary directory: TMPDIR when set, else /tmp.
std::string TempDir();

// Moves `from` onto `to`, replacing `to` only once the new content is complete: a rename,
// or across file systems a synced copy beside `to` renamed over it, then `from` removed.
// `from` stays listed for removal on a signal until it is renamed or removed, and so does
// the copy (see CopyFileAtomically, which reports the copy's progress to `progress`).
// Whatever happens, `from` is no longer ours afterwards: moved on success, removed on failure.
Result<void> MoveFile(TempFile from, const std::string& to, const CopyProgress& progress = {});

}  // namespace util
