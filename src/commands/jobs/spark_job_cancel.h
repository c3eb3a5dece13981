#pragma once
// "spark-job-cancel": ends one Spark batch job.

#include "commands/command.h"

namespace commands {

class CancelCmd final : public TextCommand {
 public:
  CancelCmd();
  int Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
          const std::vector<std::string>& args) const override;
};

}  // namespace commands
