#include "os/temp_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "os/atomic_file.h"
#include "os/files.h"
#include "os/temp_file.h"

namespace os {

util::Result<TempDirectory> TempDirectory::Create(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  std::string path;
  auto removal = FileRemovedOnSignal::Make(
      [&]() -> util::Result<std::string> {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) return util::OsError("mkdir", pattern, errno);
        path = name.data();
        return path;
      },
      FileRemovedOnSignal::Kind::kDirectory);
  if (!removal) return removal.error();
  return TempDirectory(std::move(path), std::move(*removal));
}

util::Result<void> MoveFileOut(const std::string& from, const std::string& destination) {
  std::string to = ResolveLinks(destination);  // a link keeps pointing at its replaced target
  if (::rename(from.c_str(), to.c_str()) == 0) return util::Ok();
  if (errno != EXDEV) return util::OsError("rename", to, errno);
  struct stat info;
  mode_t mode = ::stat(from.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0600;
  QN_TRY(CopyFileAtomically(from, to, mode));
  ::unlink(from.c_str());
  return util::Ok();
}

}  // namespace os
