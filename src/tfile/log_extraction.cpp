#include "tfile/log_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "os/files.h"

namespace tfile {

util::Result<bool> ExtractLog(StreamReader& value, LogValue& log, int64_t length, const std::string& extract_dir,
                              ParseObserver& observer) {
  // A log's name may be as long as a file name can be: only its start marks the file.
  std::string pattern = extract_dir + "/logfile_" + os::SafeNamePart(log.LogFileName).substr(0, 64) + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  os::ScopedFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return util::OsError("open", pattern, errno).Wrapped("Unable to create temporary file for holding a value: ");
  }
  log.LogContentPath = name.data();
  observer.LogStarted(log.LogFileName, length);
  auto copied = value.Copy(length < 0 ? 0 : static_cast<uint64_t>(length), [&](std::string_view piece) {
    for (size_t done = 0; done < piece.size();) {
      ssize_t n = ::write(fd.get(), piece.data() + done, piece.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return util::Result<void>(util::OsError("write", log.LogContentPath, errno));
      done += static_cast<size_t>(n);
    }
    observer.LogBytes(piece);
    return util::Result<void>(util::Ok());
  });
  observer.LogFinished();
  if (::close(fd.release()) != 0) observer.CloseFailed(log.LogFileName);
  if (!copied) {
    struct stat info;
    int64_t written = ::stat(log.LogContentPath.c_str(), &info) == 0 ? info.st_size : 0;
    return copied.error().Wrapped(
        fmt::format("Unable to read all log file data. Expected {} but wrote {}: ", length, written), "\n");
  }
  if (static_cast<int64_t>(*copied) < length) {
    observer.LogCutShort(log, length, static_cast<int64_t>(*copied));
    return false;
  }
  return true;
}

}  // namespace tfile
