#include "util/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "util/text.h"

namespace util {

std::string TempDir() {
  std::string dir = Env("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

Result<TempFile> TempFile::Create(const std::string& dir, const std::string& prefix) {
  std::string pattern = (dir.empty() ? TempDir() : dir) + "/" + prefix + "XXXXXX";
  ScopedFd fd;
  std::string path;
  // The handler removes the path as made; the program never changes its working directory,
  // so a relative one still names the same file then.
  auto removal = FileRemovedOnSignal::Make([&]() -> Result<std::string> {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = ScopedFd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return OsError("open", pattern, errno);
    path = name.data();
    return path;
  });
  if (!removal) return removal.error();
  return TempFile(std::move(fd), std::move(path), std::move(*removal));
}

Result<void> TempFile::Write(const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd_.get(), data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return OsError("write", path_, errno);
    data += written;
    size -= static_cast<size_t>(written);
  }
  return Ok();
}

Result<void> TempFile::WriteAt(const char* data, size_t size, int64_t offset) const {
  while (size > 0) {
    ssize_t written = ::pwrite(fd_.get(), data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return OsError("write", path_, errno);
    data += written;
    size -= static_cast<size_t>(written);
    offset += written;
  }
  return Ok();
}

Result<void> TempFile::Sync() {
  if (::fsync(fd_.get()) != 0) return OsError("sync", path_, errno);
  return Ok();
}

Result<void> TempFile::Close() {
  int fd = fd_.release();
  if (fd >= 0 && ::close(fd) != 0) return OsError("close", path_, errno);
  return Ok();
}

Result<void> TempFile::RenameTo(const std::string& to) { return removal_.RenameTo(to); }

Result<void> MoveFile(TempFile from, const std::string& destination, const CopyProgress& progress) {
  std::string to = ResolveLinks(destination);  // a link keeps pointing at its replaced target
  auto renamed = from.RenameTo(to);
  if (renamed || renamed.error().os_code() != EXDEV) return renamed;
  struct stat info;
  mode_t mode = ::stat(from.path().c_str(), &info) == 0 ? (info.st_mode & 07777) : 0600;
  return CopyFileAtomically(from.path(), to, mode, progress);  // `from` goes when this returns
}

}  // namespace util
