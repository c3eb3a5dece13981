#pragma once
// "spark-submit": submits a Spark batch through Livy, optionally staging local files into
// HDFS first, and waits for YARN's application ID unless asked not to.

#include "commands/command.h"
#include "commands/submit_wait.h"

namespace commands {

class SubmitCmd final : public TextCommand {
 public:
  // `durations` of the wait for the application ID; users always get 10 s and 2 min.
  explicit SubmitCmd(WaitDurations durations = {});
  void Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
           const std::vector<std::string>& args) const override;

 private:
  WaitDurations durations_;
};

}  // namespace commands
