#pragma once
// "spark-submit": submits a Spark batch through Livy, optionally staging local files into
// HDFS first, and waits for YARN's application ID unless asked not to; with --follow, then
// follows the job to its end.

#include "commands/command.h"
#include "commands/submit/submit_wait.h"
#include "services/livy.h"

namespace commands {

struct SubmitOptions;

class SubmitCmd final : public TextCommand {
 public:
  // `durations` of the wait for the application ID; users always get 10 s and 2 min.
  explicit SubmitCmd(WaitDurations durations = {});
  int Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
          const std::vector<std::string>& args) const override;

 private:
  // Polls the new batch until YARN names its application, the wait times out or the user
  // interrupts it; reports how it ended, then follows the job to its end when asked to.
  int AwaitApplicationId(terminal::UI& ui, const rest::Client& client, const os::Clock& clock,
                         const services::LivyConfig& livy, const std::string& job_id,
                         const services::SparkSubmitRequest& request, const SubmitOptions& o) const;

  WaitDurations durations_;
};

}  // namespace commands
