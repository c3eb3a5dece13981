#pragma once
// "endpoint": shows, sets or removes where the cluster is (scheme and host) and the two
// gateway ports, which the cluster commands read through cluster_endpoints.h.

#include <string>

#include "commands/command.h"

namespace commands {

class EndpointCmd final : public TextCommand {
 public:
  EndpointCmd();
  int Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
          const std::vector<std::string>& args) const override;

 private:
  int Register(terminal::UI& ui, plugin::PluginContext& context, const std::string& argument) const;
};

}  // namespace commands
