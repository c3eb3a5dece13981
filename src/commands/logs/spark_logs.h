#pragma once
// "spark-logs": saves a Spark job's submission log, or the driver's and executors' container
// logs that YARN aggregated into HDFS once the application ended.

#include "commands/command.h"

namespace commands {

class LogsCmd final : public TextCommand {
 public:
  LogsCmd();
  int Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
          const std::vector<std::string>& args) const override;
};

}  // namespace commands
