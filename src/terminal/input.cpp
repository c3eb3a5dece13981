#include "terminal/input.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "os/signals.h"
#include "util/text.h"

namespace terminal {

bool Input::IsTerminal() const { return fd >= 0 && ::isatty(fd) == 1; }

namespace {

constexpr int kEnd = std::char_traits<char>::eof();
constexpr int kFailed = kEnd - 1;

// One byte from the descriptor, unbuffered; kEnd at the end of the input.
int ReadByte(int fd) {
  unsigned char byte = 0;
  for (;;) {
    ssize_t got = ::read(fd, &byte, 1);
    if (got == 1) return byte;
    if (got == 0 || (got < 0 && errno == EBADF)) return kEnd;  // a closed input is an empty one
    if (errno != EINTR) return kFailed;
  }
}

// One byte from the stream; kEnd at the end of the input, which is cleared for the next read.
int ReadByte(std::istream& stream) {
  int c = stream.get();
  if (c != kEnd) return c;
  if (stream.bad()) return kFailed;
  stream.clear();
  return kEnd;
}

}  // namespace

util::Result<std::string> Input::ReadLine() const {
  std::string line;
  bool any = false;
  for (;;) {
    int c = fd >= 0 ? ReadByte(fd) : ReadByte(*stream);
    if (c == kFailed) return util::Error("read error");
    if (c == kEnd) {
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
  // Armed before echo goes off, so no signal can leave the terminal silent.
  os::RestoreTerminalOnSignal restore(fd, state);
  struct termios silent = state;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  ::tcsetattr(fd, TCSANOW, &silent);
  auto line = ReadLine();
  ::tcsetattr(fd, TCSANOW, &state);
  return line;
}

}  // namespace terminal
