#include "terminal/input.h"
#include "util/text.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>

namespace terminal {
namespace {

// The terminal state to restore when a signal arrives during a no-echo read.
struct termios saved_state;
int saved_fd = -1;

void RestoreAndExit(int) {
  if (saved_fd >= 0) ::tcsetattr(saved_fd, TCSANOW, &saved_state);
  ::_exit(2);
}

}  // namespace

bool Input::IsTerminal() const { return fd >= 0 && ::isatty(fd) == 1; }

util::Result<std::string> Input::ReadLine() const {
  std::string line;
  bool any = false;
  for (;;) {
    int c = stream->get();
    if (c == std::char_traits<char>::eof()) {
      if (stream->bad()) return util::Error("read error");
      stream->clear();
      if (!any) return util::Error("EOF");
      break;
    }
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  return std::string(util::TrimSpace(line));
}

util::Result<std::string> Input::ReadLineWithoutEcho() const {
  struct termios state;
  if (::tcgetattr(fd, &state) != 0) return ReadLine();
  saved_state = state;
  saved_fd = fd;
  struct sigaction restore {}, old_int {}, old_term {};
  restore.sa_handler = RestoreAndExit;
  sigemptyset(&restore.sa_mask);
  ::sigaction(SIGINT, &restore, &old_int);
  ::sigaction(SIGTERM, &restore, &old_term);

  struct termios silent = state;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  ::tcsetattr(fd, TCSANOW, &silent);
  auto line = ReadLine();
  ::tcsetattr(fd, TCSANOW, &state);

  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);
  saved_fd = -1;
  return line;
}

}  // namespace terminal
