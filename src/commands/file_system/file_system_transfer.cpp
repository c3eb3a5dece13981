// The transfer subcommands of file-system: get (download) and put (upload).

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands/file_system/file_system_handlers.h"
#include "commands/progress_bar.h"
#include "os/atomic_file.h"
#include "os/files.h"
#include "os/temp_file.h"
#include "trace/logger.h"
#include "util/slash_path.h"

namespace commands::file_system {
namespace {

// "." as the last element names the source's own name in that place.
std::string WithSourceName(const std::string& destination, const std::string& source) {
  if (destination.empty()) return util::BasePath(source);
  if (util::BasePath(destination) != ".") return destination;
  return util::CleanPath(destination + "/" + util::BasePath(source));
}

std::string LocalDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file gets the mode the umask allows, as cp does; a replaced one keeps its mode and,
// where the system allows it, its owner and group.
util::Result<void> TakeOverMode(const std::string& path, const struct stat* replaced) {
  mode_t mode = 0666 & ~os::FileCreationMask();
  if (replaced != nullptr) {
    // Before the mode: a change of owner drops the set-user-ID and set-group-ID bits.
    if (::chown(path.c_str(), replaced->st_uid, replaced->st_gid) != 0)
      trace::Logger().Print("Cannot keep the owner of '" + path + "': " + util::OsReason(errno));
    mode = replaced->st_mode & 07777;
  }
  if (::chmod(path.c_str(), mode) != 0) return util::OsError("chmod", path, errno);
  return util::Ok();
}

}  // namespace

util::Result<void> Get(Context& context, const Args& args) {
  if (args.size() != 2) return UsageError(context);
  std::string destination = WithSourceName(args[1], args[0]);
  std::string local_dir = LocalDir(destination);
  struct stat info;
  if (::stat(local_dir.c_str(), &info) != 0 && errno == ENOENT)
    return util::Error("Local directory '" + local_dir + "' does not exist");
  bool replacing = ::stat(destination.c_str(), &info) == 0;
  if (replacing) {
    if (S_ISDIR(info.st_mode))
      return util::Error("Destination '" + destination + "' should be a file and not a directory");
    // A device or a pipe would be renamed over, not written to. stat follows links, as cp
    // does: a link to a regular file is fine, its target is replaced.
    if (!S_ISREG(info.st_mode)) return util::Error("Refusing to overwrite '" + destination + "': not a regular file");
    auto overwrite = AskOnce(context.ui, "Are you sure you want to overwrite the local file? '" + destination + "' ?");
    if (!overwrite) return overwrite.error();
    if (!*overwrite) {
      context.ui.Say("Skipping...");
      return util::Ok();
    }
  }
  QN_TRY_ASSIGN(std::string source, PathResolver(context.hdfs)(args[0]));
  context.ui.Say("Copying HDFS file '" + source + "' contents to '" + destination + "'...");
  ProgressBar progress;
  auto downloaded = context.hdfs.ReadFile(source, &progress);
  if (!downloaded) return downloaded.error();
  os::TempFile file = std::move(*downloaded);
  // An existing file is replaced only by content that is on disk: a crash right after the
  // rename must not leave it empty.
  if (auto synced = replacing ? file.Sync() : util::Ok(); !synced)
    return util::Error("Cannot write contents to local file '" + destination + "': " + synced.error().message());
  if (auto closed = file.Close(); !closed)
    trace::Logger().Print("Cannot close temporary file '" + file.path() + "': " + closed.error().message());
  // The download stays removable on Ctrl-C until it is in place, and so does the copy a
  // move to another file system makes beside the destination.
  if (auto moved = os::MoveFile(std::move(file), destination); !moved)
    return util::Error("Cannot write contents to local file '" + destination + "': " + moved.error().message());
  // Only once in place: in the shared temporary directory the download stays private.
  if (auto moded = TakeOverMode(destination, replacing ? &info : nullptr); !moded)
    return util::Error("Cannot set the mode of local file '" + destination + "': " + moded.error().message());
  return util::Ok();
}

util::Result<void> Put(Context& context, const Args& args) {
  if (args.size() != 2) return UsageError(context);
  const std::string& source = args[0];
  QN_TRY_ASSIGN(os::ScopedFd file, os::OpenForReading(source));
  QN_TRY_ASSIGN(std::string destination, PathResolver(context.hdfs)(WithSourceName(args[1], source)));
  context.ui.Say("Copying local file '" + source + "' to HDFS location '" + destination + "'...");
  auto stored = context.hdfs.WriteFile(destination, file.get(), source);
  if (!stored) return stored.error();
  return util::Ok();
}

}  // namespace commands::file_system
