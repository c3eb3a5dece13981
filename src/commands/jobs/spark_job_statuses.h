#pragma once
// "spark-job-statuses": lists a range of Spark batch jobs.

#include "commands/command.h"

namespace commands {

class StatusesCmd final : public TextCommand {
 public:
  StatusesCmd();
  int Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
          const std::vector<std::string>& args) const override;
};

}  // namespace commands
