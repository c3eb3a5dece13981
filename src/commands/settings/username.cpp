#include "commands/settings/username.h"

#include <fmt/format.h>

#include "style/color.h"

namespace commands {
namespace {

std::string Usage() {
  return fmt::format(
      "vx {0} {1}\n      Displays current username configuration\n   vx {0} {1} --unset\n      Removes username "
      "information\n   vx {0} {1} USERNAME\n      Sets the username to the provided value\n\n   USERNAME is the name "
      "of the user to authenticate with, e.g., clsadmin",
      kNamespace, "username");
}

}  // namespace

UsernameCmd::UsernameCmd()
    : TextCommand("username", fmt::format("Set the default username for {} commands.", kProductName), Usage(),
                  {{"unset", "Remove username", false}}, true) {}

int UsernameCmd::Run(terminal::UI& ui, rest::Client&, plugin::PluginContext& context,
                     const std::vector<std::string>& args) const {
  bool unset = false;
  const auto positional = ParseSwitchOnly(args, "unset", unset);
  plugin::PluginConfig& config = context.GetPluginConfig();

  if (unset) {
    if (auto erased = config.Erase("username"); !erased) return Fail(ui, erased.error().message());
    ui.Ok();
    ui.Say("Username has been erased.");
    return kExitOk;
  }
  if (positional.empty()) {
    auto table = ui.MakeTable({"", ""});
    table.Add({"Username:", config.GetStringWithDefault("username", "No value set").value});
    ui.Ok();
    table.Print();
    return kExitOk;
  }
  if (positional.size() > 1) return IncorrectUsage(ui);
  const std::string& name = positional[0];
  ui.Say("Registering user '" + style::EntityNameColor(name) + "'...");
  if (auto saved = config.Set("username", name); !saved) return Fail(ui, saved.error().message());
  ui.Ok();
  ui.Say("Default user name '" + style::EntityNameColor(name) + "' set.");
  return kExitOk;
}

}  // namespace commands
