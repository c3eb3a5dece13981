#include "commands/jobs/interruptible_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <thread>

#include "commands/command.h"
#include "os/files.h"

namespace commands {

namespace {

// What the caller and the call's thread share; the thread may outlive the caller's wait.
struct Completion {
  os::ScopedFd done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

}  // namespace

bool RunUnlessInterrupted(std::function<void()> call, int signal_fd) {
  auto completion = std::make_shared<Completion>();
  if (completion->done.get() < 0) {
    call();
    return true;
  }
  std::thread worker([call = std::move(call), completion]() mutable {
    call();
    call = nullptr;  // what the call owns goes before the caller may take its results
    uint64_t one = 1;
    (void)!::write(completion->done.get(), &one, sizeof one);
  });
  struct pollfd fds[2] = {{signal_fd, POLLIN, 0}, {completion->done.get(), POLLIN, 0}};
  for (;;) {
    // With these descriptors poll fails only when a signal handler interrupts it: try again.
    if (::poll(fds, 2, -1) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      worker.detach();
      LeaveThreadsRunning();
      return false;
    }
    if (fds[1].revents & POLLIN) {
      // Joining the finished call's thread makes its writes the caller's, and frees what the
      // thread holds of its own (the TLS library's per-thread state) before the process ends.
      worker.join();
      return true;
    }
  }
}

bool SleepUnlessInterrupted(const os::Clock& clock, os::Clock::TimePoint until, int signal_fd) {
  for (;;) {
    auto now = clock.Now();
    if (now >= until) return true;
    auto wait = clock.RealWait(std::chrono::ceil<std::chrono::milliseconds>(until - now));
    struct pollfd fd = {signal_fd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), INT_MAX))) > 0 &&
        (fd.revents & POLLIN))
      return false;
  }
}

}  // namespace commands
