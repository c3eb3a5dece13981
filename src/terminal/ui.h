#pragma once
// The terminal UI: every line, status word, warning, table and question of a command
// goes through it. It takes finished texts: callers format, so a "%" from a server or a
// user is printed as it is.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/input.h"
#include "terminal/prompt.h"
#include "terminal/table.h"

namespace terminal {

class UI {
 public:
  // `in` and `out` must outlive the UI; `in_fd` is the descriptor behind `in`, or -1.
  // Lines for standard error go to std::cerr.
  UI(std::istream& in, std::ostream& out, int in_fd = -1);
  // The same with those lines going to `err`, which must outlive the UI too.
  UI(std::istream& in, std::ostream& out, std::ostream& err, int in_fd = -1);
  // Standard input and standard output.
  static UI Std();

  void Say(std::string_view text);
  // A line on standard error: output a user may keep apart from the rest (a job's own
  // error stream), never a failure of ours, which Failed reports.
  void SayOnErrors(std::string_view text);
  void Warn(std::string_view text);
  void Ok();
  // "FAILED", the text and an empty line; the same to the trace log.
  void Failed(std::string_view text);

  Prompt MakePrompt(std::string message, PromptOptions options = {});
  Prompt ChoicesPrompt(std::string message, std::vector<std::string> choices, PromptOptions options = {});
  // Free text; empty when the prompt failed.
  std::string Ask(std::string message);
  std::string AskForPassword(std::string message);
  bool Confirm(std::string message);
  bool ConfirmWithDefault(bool default_value, std::string message);
  // The index of the chosen text, or -1 when the prompt failed or nothing was chosen.
  int SelectOne(const std::vector<std::string>& choices, std::string message);

  Table MakeTable(std::vector<std::string> headers);
  std::ostream& Writer() { return out_; }

 private:
  Input in_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace terminal
