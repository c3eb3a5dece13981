#include "terminal/display_text.h"

#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

namespace terminal {
namespace {

// Per descriptor, -1 until decided.
std::atomic<int> output_is_terminal{-1};
std::atomic<int> error_output_is_terminal{-1};

bool IsTerminal(std::atomic<int>& decision, int fd) {
  int decided = decision;
  if (decided < 0) {
    decided = ::isatty(fd) == 1 ? 1 : 0;
    decision = decided;
  }
  return decided == 1;
}

void AppendOctal(std::string& out, unsigned char byte) { out += fmt::format("\\{:03o}", byte); }

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) {
      AppendOctal(out, byte);
      AppendOctal(out, static_cast<unsigned char>(text[++i]));
    } else if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
      AppendOctal(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::string ForDisplay(std::string_view text) {
  return IsTerminal(output_is_terminal, STDOUT_FILENO) ? EscapeControls(text) : std::string(text);
}

std::string ForErrorDisplay(std::string_view text) {
  return IsTerminal(error_output_is_terminal, STDERR_FILENO) ? EscapeControls(text) : std::string(text);
}

void SetOutputIsTerminal(bool is_terminal) { output_is_terminal = is_terminal ? 1 : 0; }

void SetErrorOutputIsTerminal(bool is_terminal) { error_output_is_terminal = is_terminal ? 1 : 0; }

}  // namespace terminal
