#pragma once
// Where a terminal UI reads its answers: a byte stream plus the descriptor behind it, so
// that prompts know whether they talk to a terminal and can switch echo off. With a
// descriptor, answers are read from it directly, one byte at a time: a buffered stream
// would take the lines after the answer too, and a second command on the same input
// would find them gone.

#include <istream>
#include <string>

#include "util/result.h"

namespace terminal {

struct Input {
  std::istream* stream;
  int fd = -1;  // -1: not backed by a descriptor (never a terminal); read through `stream`

  bool IsTerminal() const;
  // Reads one byte at a time up to the first line feed or the end of the input and trims
  // surrounding white space; nothing after the line feed is consumed. The end of the input
  // before any byte is an error ("EOF").
  util::Result<std::string> ReadLine() const;
  // As ReadLine, without echo. An ending signal while waiting (Ctrl-C, Ctrl-\, a kill,
  // a hang-up) restores the terminal and ends the process with exit status 2.
  util::Result<std::string> ReadLineWithoutEcho() const;
};

}  // namespace terminal
