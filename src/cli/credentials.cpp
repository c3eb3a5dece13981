#include "cli/credentials.h"

#include "terminal/color.h"
#include "util/exit_status.h"

namespace cli {
namespace {

util::Error Fail(terminal::UI& ui, const std::string& text) {
  ui.Failed(text);
  util::ExitStatus = 1;
  return util::Error(text);
}

}  // namespace

void InitializeUserNamePasswordArgs(std::string& username, std::string& password, const std::string& default_value,
                                    const std::map<std::string, plugin::Flag>&, FlagSet& parser) {
  parser.String(username, "user", default_value);
  parser.String(password, "password", default_value);
}

util::Result<void> ValidateAndPromptUserNamePasswordArgs(std::string& username, std::string& password,
                                                         const std::string& default_value, terminal::UI& ui,
                                                         plugin::PluginContext& context) {
  if (username == default_value) {
    auto stored = context.GetPluginConfig().GetString("username");
    if (!stored.error && !stored.value.empty()) {
      username = stored.value;
      ui.Say("Current user is '" + terminal::EntityNameColor(username) + "'");
    } else {
      username = kDefaultUser;
      if (auto asked = ui.MakePrompt("User").Resolve(username); !asked) {
        Fail(ui, "Unable to obtain username from command line argument or prompt.");
        return asked.error();
      }
    }
  }
  if (password == default_value) {
    password.clear();
    if (auto asked = ui.MakePrompt("Password", {.HideInput = true, .HideDefault = true}).Resolve(password); !asked) {
      Fail(ui, "Unable to obtain password from command line argument or prompt.");
      return asked.error();
    }
  }
  if (username.empty() || password.empty())
    return Fail(ui, "Unable to obtain user and password from command line argument or prompt.");
  return util::Ok();
}

}  // namespace cli
