#include "util/temp_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "util/atomic_file.h"
#include "util/files.h"

namespace util {

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

namespace {

// Read by the signal handler, so a plain buffer: only async-signal-safe calls touch it.
char signal_cleanup_path[4096];
struct sigaction previous_int, previous_term;

void RemoveAndResignal(int signal_number) {
  ::unlink(signal_cleanup_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  std::snprintf(signal_cleanup_path, sizeof signal_cleanup_path, "%s", path.c_str());
  struct sigaction action {};
  action.sa_handler = RemoveAndResignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &previous_int);
  ::sigaction(SIGTERM, &action, &previous_term);
}

RemoveOnSignal::~RemoveOnSignal() {
  ::sigaction(SIGINT, &previous_int, nullptr);
  ::sigaction(SIGTERM, &previous_term, nullptr);
  signal_cleanup_path[0] = '\0';
}

Result<TempFile> TempFile::Create(const std::string& dir, const std::string& prefix) {
  std::string pattern = (dir.empty() ? TempDir() : dir) + "/" + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return OsError("open", pattern, errno);
  return TempFile(fd, name.data());
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempFile::~TempFile() { Discard(); }

void TempFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
  fd_ = -1;
  path_.clear();
}

Result<void> TempFile::Write(const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return OsError("write", path_, errno);
    data += written;
    size -= static_cast<size_t>(written);
  }
  return Ok();
}

Result<void> TempFile::Sync() {
  if (::fsync(fd_) != 0) return OsError("sync", path_, errno);
  return Ok();
}

Result<void> TempFile::Close() {
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return OsError("close", path_, errno);
  return Ok();
}

Result<void> MoveFile(const std::string& from, const std::string& destination) {
  std::string to = ResolveLinks(destination);  // a link keeps pointing at its replaced target
  if (::rename(from.c_str(), to.c_str()) == 0) return Ok();
  if (errno != EXDEV) return OsError("rename", to, errno);
  struct stat info;
  mode_t mode = ::stat(from.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0600;
  QN_TRY(CopyFileAtomically(from, to, mode));
  ::unlink(from.c_str());
  return Ok();
}

}  // namespace util
