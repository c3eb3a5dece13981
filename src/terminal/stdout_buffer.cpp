#include "terminal/stdout_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace terminal {
namespace {

// Never destroyed: std::cout flushes through it as the process ends.
StdoutBuffer& Installed() {
  static StdoutBuffer* buffer = new StdoutBuffer();
  return *buffer;
}

}  // namespace

StdoutBuffer::StdoutBuffer() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

StdoutBuffer::int_type StdoutBuffer::overflow(int_type c) {
  if (sync() != 0) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int StdoutBuffer::sync() {
  const char* data = pbase();
  size_t left = static_cast<size_t>(pptr() - pbase());
  while (left > 0 && error_ == 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error_ = written < 0 ? errno : EIO;
    } else {
      data += written;
      left -= static_cast<size_t>(written);
    }
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0 ? 0 : -1;
}

void CheckStdoutWrites() { std::cout.rdbuf(&Installed()); }

int FinishStdout() {
  std::cout.flush();
  return Installed().error();
}

}  // namespace terminal
