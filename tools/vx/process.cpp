#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "os/files.h"

extern char** environ;

namespace vx {
namespace {

// The host's environment with `overrides` replacing any variables of the same names.
std::vector<std::string> ChildEnvironment(const EnvOverrides& overrides) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : overrides) {
      if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') replaced = true;
    }
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

// The null-terminated pointer array that exec expects; `texts` must outlive it.
std::vector<char*> PointerArray(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Frees the spawn attributes and file actions however Spawn returns.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Starts the child with SIGINT and SIGTERM at their defaults and no blocked signals,
// whatever the host has done with them.
util::Result<pid_t> Spawn(const std::string& executable, std::vector<std::string> argv, std::vector<std::string> env,
                          SpawnSetup& setup) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv_pointers = PointerArray(argv);
  std::vector<char*> env_pointers = PointerArray(env);
  pid_t pid = 0;
  int error = posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attr, argv_pointers.data(),
                          env_pointers.data());
  if (error != 0) return util::Error(fmt::format("cannot start it: {}", std::strerror(error)));
  return pid;
}

// Waits for the child; its exit status, or 128 + the signal that ended it.
util::Result<int> Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return util::Error(fmt::format("cannot wait for it: {}", std::strerror(errno)));
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::vector<std::string> Argv(const std::string& executable, const std::vector<std::string>& args) {
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

util::Result<std::string> CaptureOutput(const std::string& executable, const std::vector<std::string>& args) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return util::Error(fmt::format("cannot start it: {}", std::strerror(errno)));
  os::ScopedFd read_end(ends[0]);
  os::ScopedFd write_end(ends[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
  auto pid = Spawn(executable, Argv(executable, args), ChildEnvironment({}), setup);
  if (!pid) return pid.error();
  write_end = os::ScopedFd();  // so the read below ends when the child closes its side

  std::string output;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  read_end = os::ScopedFd();  // a child still writing gets SIGPIPE rather than blocking forever

  auto status = Wait(*pid);
  if (!status) return status.error();
  if (*status != 0) return util::Error(fmt::format("it ended with exit status {}", *status));
  return output;
}

util::Result<int> RunInForeground(const std::string& executable, const std::vector<std::string>& args,
                                  const EnvOverrides& env) {
  // Ignored before the child exists, so no signal slips in between; the child gets the
  // defaults back through the spawn attributes.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int {
  }, old_term{};
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGTERM, &ignore, &old_term);

  SpawnSetup setup;
  auto pid = Spawn(executable, Argv(executable, args), ChildEnvironment(env), setup);
  util::Result<int> status = pid ? Wait(*pid) : util::Result<int>(pid.error());

  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);
  return status;
}

}  // namespace vx
