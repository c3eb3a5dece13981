#include "terminal/ui.h"

#include <unistd.h>

#include "i18n/i18n.h"
#include "style/color.h"
#include "trace/logger.h"

namespace terminal {

UI::UI(std::istream& in, std::ostream& out, int in_fd) : UI(in, out, std::cerr, in_fd) {}

UI::UI(std::istream& in, std::ostream& out, std::ostream& err, int in_fd) : in_{&in, in_fd}, out_(out), err_(err) {}

UI UI::Std() { return UI(std::cin, std::cout, STDIN_FILENO); }

void UI::Say(std::string_view text) {
  out_ << text << '\n';
  out_.flush();
}

void UI::SayOnErrors(std::string_view text) {
  // Standard output first, so that lines written to both keep their order on a terminal.
  out_.flush();
  err_ << text << '\n';
  err_.flush();
}

void UI::Warn(std::string_view text) { Say(style::WarningColor(text)); }

void UI::Ok() { Say(style::SuccessColor(i18n::T("OK"))); }

void UI::Failed(std::string_view text) {
  std::string failed = i18n::T("FAILED");
  Say(style::FailureColor(failed));
  Say(text);
  Say("");
  trace::Printer& logger = trace::Logger();
  logger.Print(failed);
  logger.Print(std::string(text) + "\n");
}

Prompt UI::MakePrompt(std::string message, PromptOptions options) {
  return Prompt(std::move(message), {}, std::move(options), in_, out_);
}

Prompt UI::ChoicesPrompt(std::string message, std::vector<std::string> choices, PromptOptions options) {
  return Prompt(std::move(message), std::move(choices), std::move(options), in_, out_);
}

std::string UI::Ask(std::string message) {
  std::string answer;
  if (!MakePrompt(std::move(message), {.HideDefault = true, .NoLoop = true}).Resolve(answer)) return "";
  return answer;
}

std::string UI::AskForPassword(std::string message) {
  std::string answer;
  if (!MakePrompt(std::move(message), {.HideInput = true, .HideDefault = true, .NoLoop = true}).Resolve(answer))
    return "";
  return answer;
}

bool UI::Confirm(std::string message) { return ConfirmWithDefault(false, std::move(message)); }

bool UI::ConfirmWithDefault(bool default_value, std::string message) {
  bool answer = default_value;
  if (!MakePrompt(std::move(message), {.HideDefault = true, .NoLoop = true}).Resolve(answer)) return default_value;
  return answer;
}

int UI::SelectOne(const std::vector<std::string>& choices, std::string message) {
  std::string chosen;
  if (!ChoicesPrompt(std::move(message), choices, {.HideDefault = true}).Resolve(chosen)) return -1;
  for (size_t i = 0; i < choices.size(); ++i)
    if (choices[i] == chosen) return static_cast<int>(i);
  return -1;
}

Table UI::MakeTable(std::vector<std::string> headers) { return Table(out_, std::move(headers)); }

}  // namespace terminal
