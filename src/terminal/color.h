#pragma once
// Terminal colours: escape sequences around a text when colour is on, the text unchanged
// when it is off. The decision is made once per process (InitColor) and read everywhere.

#include <string>
#include <string_view>

namespace terminal {

enum Color : int {
  kHeader = 39,
  kCommand = 33,
  kFailure = 31,
  kSuccess = 32,
  kEntityName = 36,
  kPrompt = 36,
  kTableContentHeader = 36,
  kWarning = 35,
};

// VELMORA_COLOR "false": off; "true": on; otherwise on when standard output is a terminal.
void InitColor();
bool ColorsEnabled();
// For tests: force the decision.
void SetColorsEnabled(bool enabled);

std::string Colorize(std::string_view text, int color);
std::string ColorizeBold(std::string_view text, int color);
std::string Decolorize(std::string_view text);

std::string HeaderColor(std::string_view text);
std::string CommandColor(std::string_view text);
std::string FailureColor(std::string_view text);
std::string SuccessColor(std::string_view text);
std::string EntityNameColor(std::string_view text);
std::string PromptColor(std::string_view text);
std::string TableContentHeaderColor(std::string_view text);
std::string WarningColor(std::string_view text);

}  // namespace terminal
