#include "terminal/progress_writer.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>

#include <fmt/format.h>

namespace terminal {
namespace {

constexpr double kMegabytesPerByte = 9.5367431640625e-7;
const char* const kSpinner[] = {"\u2014", "\\", "|", "/"};

std::string Repeat(std::string_view piece, int64_t times) {
  std::string out;
  for (int64_t i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

ProgressWriter::ProgressWriter(int64_t total_size, int bar_size)
    : ProgressWriter(total_size, bar_size, std::cout, ::isatty(STDOUT_FILENO) == 1) {}

ProgressWriter::ProgressWriter(int64_t total_size, int bar_size, std::ostream& out, bool is_terminal)
    : out_(out), is_terminal_(is_terminal), total_size_(total_size), progress_bar_size_(bar_size) {}

void ProgressWriter::Write(std::string_view chunk) {
  ++iteration_;
  current_position_ += static_cast<double>(chunk.size());
  if (!is_terminal_) return;
  if (total_size_ <= 0) {  // no usable total: a spinner
    out_ << fmt::format("\r[{}] {:.1f}MB", Repeat(kSpinner[iteration_ % 4], progress_bar_size_),
                        current_position_ * kMegabytesPerByte);
  } else {
    // More bytes than announced overfill the bar, but never beyond twice its width.
    double share = std::min(current_position_ / static_cast<double>(total_size_), 2.0);
    auto filled = static_cast<int64_t>(share * progress_bar_size_);
    int64_t blanks = progress_bar_size_ - filled;
    if (blanks < 0) blanks = progress_bar_size_;
    out_ << fmt::format("\r[{}{}] {:.1f} of {:.1f}MB", std::string(static_cast<size_t>(filled), '='),
                        std::string(static_cast<size_t>(blanks), ' '), current_position_ * kMegabytesPerByte,
                        static_cast<double>(total_size_) * kMegabytesPerByte);
  }
  out_.flush();
}

void ProgressWriter::Flush() {
  if (!is_terminal_) return;
  out_ << '\r' << std::string(70, ' ') << '\r' << std::flush;
}

}  // namespace terminal
