#pragma once
// The help texts all commands share: the full help layouts, the options listing, the
// usage of commands with subcommand words, and the separator line.

#include <map>
#include <string>
#include <vector>

#include "plugin/metadata.h"
#include "terminal/ui.h"

namespace cli {

// The option table by option name.
std::map<std::string, plugin::Flag> FlagMap(const std::vector<plugin::Flag>& flags);

// "   --name\tvalue\tdescription\t" rows, aligned.
std::string DisplayOptions(const std::vector<plugin::Flag>& flags);

// "NAME:\n   name - description\n\nUSAGE:\n   usage" and, when `options` is not empty,
// "\n\nOPTIONS:\n" followed by it.
std::string FullUsage(const std::string& name, const std::string& description, const std::string& usage,
                      const std::string& options = "");

// A subcommand word of a command such as file-system.
struct SubCmd {
  std::string Name;
  std::string Description;
  std::string Args;
  std::string ArgsDescription;
};

// The usage of a command with subcommand words, rows sorted by name, followed by the
// "SUB-COMMANDS:" listing. `description_tabs` is the number of tabs before each row's
// argument description.
std::string SubcommandUsage(const std::string& ns, const std::string& command, std::vector<SubCmd> rows,
                            int description_tabs = 1);

// A full-width separator line: underlined blanks with colour on, underscores without.
void InsertHorizontalLine(terminal::UI& ui);

}  // namespace cli
