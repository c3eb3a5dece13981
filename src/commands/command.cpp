#include "commands/command.h"

#include <iostream>

#include "cli/credentials.h"
#include "cli/usage.h"
#include "util/exit_status.h"

namespace commands {

void Fail(terminal::UI& ui, const std::string& text) {
  ui.Failed(text);
  util::ExitStatus = 1;
}

TextCommand::TextCommand(std::string name, std::string description, std::string usage,
                         std::vector<plugin::Flag> flags, bool show_options)
    : name_(std::move(name)),
      description_(std::move(description)),
      usage_(std::move(usage)),
      flags_(std::move(flags)),
      show_options_(show_options) {}

plugin::Command TextCommand::PluginCommand() const {
  return plugin::Command{kNamespace, name_, "", description_, usage_, flags_};
}

std::string TextCommand::FullUsage() const {
  return cli::FullUsage(name_, description_, usage_, show_options_ ? cli::DisplayOptions(flags_) : "");
}

void TextCommand::DumpUsage() const { terminal::UI::Std().Say(FullUsage()); }

void TextCommand::IncorrectUsage(terminal::UI& ui) const {
  ui.Say("Incorrect Usage.\n");
  ui.Say(FullUsage());
  util::ExitStatus = 1;
}

cli::FlagSet TextCommand::NewParser() const { return cli::FlagSet(Name(), [this] { DumpUsage(); }, std::cerr); }

cli::FlagSet TextCommand::NewParserWithCredentials(std::string& user, std::string& password) const {
  cli::FlagSet parser = NewParser();
  cli::InitializeUserNamePasswordArgs(user, password, cli::NOTSET, cli::FlagMap(flags_), parser);
  return parser;
}

std::vector<std::string> TextCommand::ParseSwitchOnly(const std::vector<std::string>& args, const std::string& name,
                                                      bool& value) const {
  cli::FlagSet parser = NewParser();
  parser.Bool(value, name, false);
  (void)parser.Parse(args);  // failures are reported; the run goes on with what was parsed
  return parser.Args();
}

}  // namespace commands
