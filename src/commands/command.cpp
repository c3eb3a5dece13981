#include "commands/command.h"

#include "cli/usage.h"

namespace commands {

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

}  // namespace commands
