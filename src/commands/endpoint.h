#pragma once
// "endpoint": shows, sets or removes where the cluster is (scheme and host) and the two
// gateway ports; the cluster commands get their base URLs from here.

#include <string>

#include "commands/command.h"

namespace commands {

class EndpointCmd final : public TextCommand {
 public:
  EndpointCmd();
  void Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
           const std::vector<std::string>& args) const override;

  // The endpoint with the Knox (or Ambari) port, or empty text after a printed failure
  // (util::ExitStatus is then 1).
  std::string GetKnoxEndpoint(terminal::UI& ui, plugin::PluginContext& context) const;
  std::string GetAmbariEndpoint(terminal::UI& ui, plugin::PluginContext& context) const;

 private:
  std::string EndpointWithPort(terminal::UI& ui, plugin::PluginContext& context, const std::string& port_key) const;
  void Register(terminal::UI& ui, plugin::PluginContext& context, const std::string& argument) const;
};

}  // namespace commands
