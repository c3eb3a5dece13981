#pragma once
// A byte sink that counts what a long copy moves and redraws one progress line on
// standard output, only when that is a terminal. It stores nothing.

#include <cstdint>
#include <ostream>
#include <string_view>

namespace terminal {

class ProgressWriter {
 public:
  // `total_size` <= 0: no expected total (a spinner instead of a bar). `out` and
  // `is_terminal` exist for tests; by default standard output decides.
  ProgressWriter(int64_t total_size, int bar_size);
  ProgressWriter(int64_t total_size, int bar_size, std::ostream& out, bool is_terminal);

  void Write(std::string_view chunk);
  // Clears the progress line; call once after the copy, also after a failed one.
  void Flush();

  double position() const { return current_position_; }

 private:
  std::ostream& out_;
  bool is_terminal_;
  double current_position_ = 0;
  int64_t total_size_;
  int64_t iteration_ = 0;
  int progress_bar_size_;
};

}  // namespace terminal
