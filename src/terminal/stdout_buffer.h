#pragma once
// std::cout's buffer for the whole run: it writes to standard output and keeps the reason
// of the first failed write. stdio drops unwritten bytes and their errno at the first
// failure, so a full disk or a broken device would otherwise end the run as a success.

#include <array>
#include <streambuf>

namespace terminal {

class StdoutBuffer final : public std::streambuf {
 public:
  StdoutBuffer();
  // 0 while every write succeeded; otherwise the errno of the first that failed. After a
  // failure nothing more is written.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  std::array<char, 8192> buffer_;
  int error_ = 0;
};

// Puts a StdoutBuffer under std::cout for the rest of the process.
void CheckStdoutWrites();
// Flushes std::cout; 0 when everything reached standard output, else the errno of the
// first failed write. Needs CheckStdoutWrites.
int FinishStdout();

}  // namespace terminal
