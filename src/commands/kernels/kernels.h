#pragma once
// "kernels": the notebook kernels of the cluster's kernel gateway: specifications, running
// kernels, and creating, inspecting, restarting, interrupting and deleting one.

#include <string>

#include "commands/command.h"
#include "services/jkg.h"

namespace commands {

class KernelsCmd final : public TextCommand {
 public:
  KernelsCmd();
  int Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
          const std::vector<std::string>& args) const override;
};

// The text `get` shows for a kernel_info_reply: banner, language and implementation, help
// links, aligned in columns.
std::string KernelDetailsText(const services::JKGMessageContent& content);
// The Environment cell of `specs`: one aligned line per variable, names in colour.
std::string EnvironmentText(const std::map<std::string, std::string>& env);

}  // namespace commands
