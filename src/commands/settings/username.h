#pragma once
// "username": shows, sets or removes the default cluster user, so that commands need not
// ask for it.

#include "commands/command.h"

namespace commands {

class UsernameCmd final : public TextCommand {
 public:
  UsernameCmd();
  int Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
          const std::vector<std::string>& args) const override;
};

}  // namespace commands
