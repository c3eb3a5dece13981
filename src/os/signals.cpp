#include "os/signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace os {
namespace {

// Entry states. Only the handler moves an entry to kTaken, and a taken entry is never
// reused, so the handler never reads a path that changes under it. Normal code marks an
// entry kBusy while it touches the file, with its own signals held off; a handler on
// another thread waits for kBusy to pass.
enum State : int { kFree, kBusy, kListed, kTaken };

struct Entry {
  std::atomic<int> state{kFree};
  bool directory = false;    // set before the entry is listed
  char path[PATH_MAX] = {};  // the kernel refuses longer paths, so every made file fits
};
static_assert(std::atomic<int>::is_always_lock_free, "read by the signal handler");

// constinit: zeroed by the loader, not written at start-up, which would touch all of its
// pages (128 KiB) in every run.
constinit Entry entries[kFilesRemovedOnSignal];

struct SavedTerminal {
  std::atomic<int> state{kFree};
  int fd = -1;
  struct termios saved = {};
};
constinit SavedTerminal terminal;

// Set by the handler before it scans: a file listed after the scan passed its entry is
// removed by the code that lists it.
std::atomic<bool> ending{false};
// 0: no handler yet; 1: a handler is removing files; 2: done. Signals on two threads at
// once remove the files once, and neither ends the process before that is over.
std::atomic<int> removal{0};

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
// Writing to a pipe whose reader went away (`quillon ... | head`) ends the process too, and
// cleans up the same way; it is never held off or caught, as it comes from the write itself.
constexpr int kBrokenPipe = SIGPIPE;

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kEndingSignals) sigaddset(&set, number);
  return set;
}

// Async-signal-safe: one millisecond, at most `budget` times in all.
bool WaitAMoment(int& budget) {
  if (budget-- <= 0) return false;
  ::poll(nullptr, 0, 1);
  return true;
}

// Async-signal-safe: removes a listed file, or a listed directory with the files in it
// (the program makes no directories inside its temporary ones). Removing entries while
// reading a directory may hide some from that read, so it reads again until rmdir succeeds.
void RemovePath(const Entry& entry) {
  if (!entry.directory) {
    ::unlink(entry.path);
    return;
  }
  for (int pass = 0; pass < 8 && ::rmdir(entry.path) != 0 && errno == ENOTEMPTY; ++pass) {
    int fd = ::open(entry.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(struct dirent64) char buffer[4096];
    ssize_t length;
    while ((length = ::getdents64(fd, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < length;) {
        const auto* record = reinterpret_cast<const struct dirent64*>(buffer + at);
        const char* name = record->d_name;
        bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        if (!dots) ::unlinkat(fd, name, 0);
        at += record->d_reclen;
      }
    }
    ::close(fd);
  }
}

void RemoveListedFiles() {
  int budget = 1000;
  int expected = 0;
  if (!removal.compare_exchange_strong(expected, 1)) {
    while (removal.load() != 2 && WaitAMoment(budget)) {
    }
    return;
  }
  ending.store(true);
  for (Entry& entry : entries) {
    int state = entry.state.load();
    while (state == kBusy && WaitAMoment(budget)) state = entry.state.load();
    if (state == kListed && entry.state.compare_exchange_strong(state, kTaken)) RemovePath(entry);
  }
  removal.store(2);
}

void OnSignal(int number) {
  RemoveListedFiles();
  int listed = kListed;
  if (terminal.state.compare_exchange_strong(listed, kTaken)) {
    ::tcsetattr(terminal.fd, TCSANOW, &terminal.saved);
    ::_exit(2);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(number, &fallback, nullptr);
  ::raise(number);  // blocked until the handler returns, then it ends the process
}

void InstallHandlerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigfillset(&action.sa_mask);
    auto install = [&action](int number) {
      struct sigaction current {};
      if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
      ::sigaction(number, &action, nullptr);
    };
    for (int number : kEndingSignals) install(number);
    install(kBrokenPipe);
  });
}

// kListed -> kBusy; false when the handler has taken the entry (the process is ending).
bool MarkBusy(Entry& entry) {
  int listed = kListed;
  return entry.state.compare_exchange_strong(listed, kBusy);
}

}  // namespace

SignalsHeldOff::SignalsHeldOff() {
  sigset_t set = HandledSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeldOff::~SignalsHeldOff() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

util::Result<FileRemovedOnSignal> FileRemovedOnSignal::Make(const std::function<util::Result<std::string>()>& make,
                                                            Kind kind) {
  InstallHandlerOnce();
  SignalsHeldOff held;
  int index = -1;
  for (size_t i = 0; i < kFilesRemovedOnSignal && index < 0; ++i) {
    int free = kFree;
    if (entries[i].state.compare_exchange_strong(free, kBusy)) index = static_cast<int>(i);
  }
  if (index < 0)
    return util::Error("too many temporary files at once (" + std::to_string(kFilesRemovedOnSignal) + ")",
                       util::ErrorKind::kLocalIo);
  Entry& entry = entries[index];
  entry.directory = kind == Kind::kDirectory;
  auto path = make();
  if (path && path->size() >= sizeof entry.path) {
    entry.directory ? ::rmdir(path->c_str()) : ::unlink(path->c_str());
    path = util::OsError("open", *path, ENAMETOOLONG);
  }
  if (!path) {
    entry.state.store(kFree);
    return path.error();
  }
  std::memcpy(entry.path, path->c_str(), path->size() + 1);
  entry.state.store(kListed);
  if (ending.load()) {  // the handler's scan may have passed this entry while it was free
    int listed = kListed;
    if (entry.state.compare_exchange_strong(listed, kTaken)) RemovePath(entry);
  }
  return FileRemovedOnSignal(index);
}

FileRemovedOnSignal::FileRemovedOnSignal(FileRemovedOnSignal&& other) noexcept
    : index_(std::exchange(other.index_, -1)) {}

FileRemovedOnSignal& FileRemovedOnSignal::operator=(FileRemovedOnSignal&& other) noexcept {
  if (this != &other) {
    Remove();
    index_ = std::exchange(other.index_, -1);
  }
  return *this;
}

void FileRemovedOnSignal::Remove() {
  if (index_ < 0) return;
  Entry& entry = entries[std::exchange(index_, -1)];
  SignalsHeldOff held;
  if (!MarkBusy(entry)) return;  // the handler removes it
  RemovePath(entry);
  entry.state.store(kFree);
}

util::Result<void> FileRemovedOnSignal::RenameTo(const std::string& to) {
  if (index_ < 0) return util::Error("rename " + to + ": no file to rename");
  Entry& entry = entries[index_];
  SignalsHeldOff held;
  if (!MarkBusy(entry)) return util::Error("rename " + to + ": interrupted", util::ErrorKind::kCancelled);
  if (::rename(entry.path, to.c_str()) != 0) {
    int error = errno;
    entry.state.store(kListed);
    return util::OsError("rename", to, error);
  }
  entry.state.store(kFree);  // after the rename: the entry names a path that no longer exists
  index_ = -1;
  return util::Ok();
}

void FileRemovedOnSignal::Keep() {
  if (index_ < 0) return;
  Entry& entry = entries[std::exchange(index_, -1)];
  int listed = kListed;
  entry.state.compare_exchange_strong(listed, kFree);
}

RestoreTerminalOnSignal::RestoreTerminalOnSignal(int fd, const struct termios& state) {
  InstallHandlerOnce();
  int free = kFree;
  if (!terminal.state.compare_exchange_strong(free, kBusy)) return;
  terminal.fd = fd;
  terminal.saved = state;
  terminal.state.store(kListed);
  owner_ = true;
}

RestoreTerminalOnSignal::~RestoreTerminalOnSignal() {
  if (!owner_) return;
  int listed = kListed;
  terminal.state.compare_exchange_strong(listed, kFree);
}

SignalCatcher::SignalCatcher() {
  sigset_t set = HandledSignals();
  fd_ = ScopedFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

SignalCatcher::~SignalCatcher() {
  struct signalfd_siginfo info;
  while (fd_.get() >= 0 && ::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
}

bool SignalPending() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  sigset_t handled = HandledSignals();
  for (int number = 1; number < NSIG; ++number) {
    if (sigismember(&handled, number) != 1 || sigismember(&pending, number) != 1) continue;
    struct sigaction action;
    if (::sigaction(number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) return true;
  }
  return false;
}

}  // namespace os
