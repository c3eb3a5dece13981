#pragma once
// "versions": the cluster's stack version, or the versions of its services.

#include "commands/command.h"

namespace commands {

class VersionsCmd final : public TextCommand {
 public:
  VersionsCmd();
  int Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
          const std::vector<std::string>& args) const override;
};

}  // namespace commands
