#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "util/files.h"

namespace util {
namespace {

namespace fs = std::filesystem;

util::Result<void> WriteAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("write", path, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return util::Ok();
}

// A temporary file beside the destination, removed unless it was renamed into place.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates the file, mode 0600 until Commit, in the directory of `destination`.
  util::Result<void> Open(const fs::path& destination) {
    std::string path = (destination.parent_path() /
                        ("." + destination.filename().string() + ".tmp-XXXXXX")).string();
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) return OsError("open", destination.string(), errno);
    path_ = std::move(path);
    return util::Ok();
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Sets the mode, syncs, closes and renames the file over `destination`.
  util::Result<void> Commit(mode_t mode, const fs::path& destination) {
    if (::fchmod(fd_, mode) != 0) return OsError("chmod", path_, errno);
    if (::fsync(fd_) != 0) return OsError("sync", path_, errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return OsError("close", path_, errno);
    if (::rename(path_.c_str(), destination.c_str()) != 0)
      return OsError("rename", destination.string(), errno);
    path_.clear();
    return util::Ok();
  }

 private:
  int fd_ = -1;
  std::string path_;
};


util::Result<void> Replace(const std::string& path, mode_t mode,
                           const std::function<util::Result<void>(TempFile&)>& fill) {
  fs::path destination = ResolveLinks(path);
  TempFile temp;
  QN_TRY(temp.Open(destination));
  QN_TRY(fill(temp));
  return temp.Commit(mode, destination);
}

}  // namespace

util::Result<void> WriteFileAtomically(const std::string& path, std::string_view content,
                                       mode_t mode) {
  return Replace(path, mode, [&](TempFile& temp) {
    return WriteAll(temp.fd(), content.data(), content.size(), temp.path());
  });
}

util::Result<void> CopyFileAtomically(const std::string& source, const std::string& path,
                                      mode_t mode) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return OsError("open", source, errno);
  auto result = Replace(path, mode, [&](TempFile& temp) -> util::Result<void> {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n == 0) return util::Ok();
      if (n < 0) {
        if (errno == EINTR) continue;
        return OsError("read", source, errno);
      }
      QN_TRY(WriteAll(temp.fd(), buffer, static_cast<size_t>(n), temp.path()));
    }
  });
  ::close(in);
  return result;
}

}  // namespace util
