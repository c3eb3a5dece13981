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
#include "util/temp_file.h"

namespace util {
namespace {

namespace fs = std::filesystem;

// Fills a new file beside the destination, then syncs it and renames it over the
// destination (the target, when the destination is a symbolic link).
util::Result<void> Replace(const std::string& path, mode_t mode,
                           const std::function<util::Result<void>(TempFile&)>& fill) {
  fs::path destination = ResolveLinks(path);
  std::string dir = destination.parent_path().string();
  auto temp = TempFile::Create(dir.empty() ? "." : dir, "." + destination.filename().string() + ".tmp-");
  if (!temp) return temp.error();
  QN_TRY(fill(*temp));
  if (::fchmod(temp->fd(), mode) != 0) return OsError("chmod", temp->path(), errno);
  QN_TRY(temp->Sync());
  QN_TRY(temp->Close());
  if (::rename(temp->path().c_str(), destination.c_str()) != 0) return OsError("rename", destination.string(), errno);
  temp->Release();
  return util::Ok();
}

}  // namespace

util::Result<void> WriteFileAtomically(const std::string& path, std::string_view content,
                                       mode_t mode) {
  return Replace(path, mode, [&](TempFile& temp) { return temp.Write(content.data(), content.size()); });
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
      QN_TRY(temp.Write(buffer, static_cast<size_t>(n)));
    }
  });
  ::close(in);
  return result;
}

}  // namespace util
