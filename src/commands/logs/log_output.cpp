#include "commands/logs/log_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <fmt/format.h>

#include "os/files.h"
#include "os/temp_directory.h"
#include "terminal/display_text.h"

namespace commands {

util::Result<std::string> OutputFolder(const std::string& option) {
  std::string folder = option;
  if (folder.empty()) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      return util::OsError("getcwd", ".", errno).Wrapped("Can't get the working directory to save the logs: ");
    }
    folder = cwd;
  }
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0 && errno == ENOENT) {
    if (auto made = os::MakeDirectories(folder, 0755); !made) {
      return made.error().WithMessage(
          fmt::format("An error occured trying to create output folder {}. {}", folder, made.error().message()));
    }
  }
  return folder;
}

std::string SubmissionLogPath(const std::string& folder, const std::string& id) {
  return fmt::format("{}/jobid_{}_submission.log", folder, os::SafeNamePart(id));
}

std::string ContainerLogPath(const std::string& folder, bool application_id, const std::string& id,
                             const tfile::LogValue& log, bool driver) {
  return fmt::format("{}/{}_{}_{}_{}_{}.log", folder, application_id ? "appid" : "jobid", os::SafeNamePart(id),
                     os::SafeNamePart(log.Key), driver ? "driver" : "executor", os::SafeNamePart(log.LogFileName));
}

util::Result<void> WriteSubmissionLog(terminal::UI& ui, const std::string& path, const std::string& text) {
  ui.Say(fmt::format("Creating output file '{}'...", terminal::ForDisplay(path)));
  os::ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return util::OsError("open", path, errno).Wrapped("Cannot create file: ");
  ui.Ok();
  ui.Say("Writing...");
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::OsError("write", path, errno).Wrapped("Cannot write to file: ");
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return util::OsError("sync", path, errno).Wrapped("Cannot flush file: ");
  if (::close(fd.release()) != 0) return util::OsError("close", path, errno).Wrapped("Cannot flush file: ");
  return util::Ok();
}

util::Result<void> MoveContainerLog(terminal::UI& ui, const tfile::LogValue& log, const std::string& path) {
  ui.Say(fmt::format("Creating output file '{}'...", terminal::ForDisplay(path)));
  if (auto moved = os::MoveFileOut(log.LogContentPath, path); !moved) {
    return moved.error().Wrapped(fmt::format("Cannot rename file to {}:  ", path));
  }
  ui.Ok();
  return util::Ok();
}

}  // namespace commands
