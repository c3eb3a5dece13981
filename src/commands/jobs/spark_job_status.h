#pragma once
// "spark-job-status": shows one Spark batch job.

#include "commands/command.h"

namespace commands {

class StatusCmd final : public TextCommand {
 public:
  StatusCmd();
  int Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
          const std::vector<std::string>& args) const override;
};

}  // namespace commands
