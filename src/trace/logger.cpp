#include "trace/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>

#include "i18n/i18n.h"
#include "os/files.h"
#include "util/text.h"

namespace trace {
namespace {

// Writes each text with one write(2) call, so lines from several threads never interleave.
class FdLogger final : public Printer {
 public:
  // Writes to a descriptor someone else keeps open (standard error).
  explicit FdLogger(int fd) : fd_(fd) {}
  // Writes to a file of its own, closed with the logger.
  explicit FdLogger(os::ScopedFd owned) : owned_(std::move(owned)), fd_(owned_.get()) {}
  FdLogger(const FdLogger&) = delete;
  FdLogger& operator=(const FdLogger&) = delete;

  void Print(std::string_view text) override {
    std::string line(text);
    if (line.empty() || line.back() != '\n') line += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t written = ::write(fd_, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // a failing trace write is ignored
      data += written;
      left -= static_cast<size_t>(written);
    }
  }

 private:
  os::ScopedFd owned_;  // before fd_, which may name it
  int fd_;
  std::mutex mutex_;
};

std::mutex logger_mutex;
std::unique_ptr<Printer>& Current() {
  static std::unique_ptr<Printer> current = std::make_unique<NullLogger>();
  return current;
}

}  // namespace

Printer& Logger() {
  std::lock_guard<std::mutex> lock(logger_mutex);
  return *Current();
}

void SetLogger(std::unique_ptr<Printer> printer) {
  std::lock_guard<std::mutex> lock(logger_mutex);
  Current() = std::move(printer);
}

std::unique_ptr<Printer> NewStdLogger() { return std::make_unique<FdLogger>(STDERR_FILENO); }

std::unique_ptr<Printer> NewFileLogger(const std::string& path) {
  os::ScopedFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (file.get() >= 0) return std::make_unique<FdLogger>(std::move(file));
  std::string reason = util::OsError("open", path, errno).message();
  auto fallback = NewStdLogger();
  fallback->Print(i18n::T("An error occurred when creating log file '{{.Path}}':\n{{.Error}}\n\n",
                          {{"Path", path}, {"Error", reason}}));
  return fallback;
}

std::unique_ptr<Printer> NewLogger(const std::string& setting) {
  std::string lowered = util::ToLower(setting);
  if (lowered.empty() || lowered == "false") return std::make_unique<NullLogger>();
  if (lowered == "true") return NewStdLogger();
  return NewFileLogger(setting);
}

}  // namespace trace
