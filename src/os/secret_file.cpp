#include "os/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/files.h"

namespace os {
namespace {

// A first line longer than this is no password.
constexpr size_t kMaxSecretBytes = 4096;

// A file the user named that cannot be read is the user's to mend.
util::Error Unusable(const util::Error& error) { return util::Error(error.message(), util::ErrorKind::kUsage); }

}  // namespace

util::Result<std::string> ReadSecretFile(const std::string& path) {
  auto refused = [&path](const std::string& why) {
    return util::Error("The password file '" + path + "' " + why, util::ErrorKind::kUsage);
  };
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return Unusable(util::OsError("open", path, errno));
  // Judged on the file opened, so nothing can swap it between the check and the read.
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return Unusable(util::OsError("stat", path, errno));
  if (!S_ISREG(info.st_mode)) return refused("is not a regular file");
  if (info.st_uid != ::geteuid()) return refused("belongs to another user");
  if ((info.st_mode & 077) != 0) return refused("may be read or written by others: allow its owner alone (chmod 600)");
  std::string secret;
  char buffer[512];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unusable(util::OsError("read", path, errno));
    if (n == 0) break;
    secret.append(buffer, static_cast<size_t>(n));
    if (secret.find('\n') != std::string::npos || secret.size() > kMaxSecretBytes) break;
  }
  secret = secret.substr(0, secret.find('\n'));
  if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  if (secret.size() > kMaxSecretBytes) return refused("holds a first line too long for a password");
  if (secret.empty()) return refused("holds no password on its first line");
  return secret;
}

}  // namespace os
