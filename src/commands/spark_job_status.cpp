#include "commands/spark_job_status.h"

#include <fmt/format.h>

#include "commands/batch_report.h"
#include "commands/job_command.h"
#include "services/livy.h"

namespace commands {

StatusCmd::StatusCmd()
    : TextCommand("spark-job-status",
                  fmt::format("Retrieve the status of the Spark job from the {} cluster", kProductName),
                  JobUsage("spark-job-status"), JobCredentialFlags(), false) {}

int StatusCmd::Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                   const std::vector<std::string>& args) const {
  auto call = StartJobCall(*this, ui, context, args);
  if (!call) return kExitFailed;

  auto batch = services::Livy(call->livy, client).GetBatch(call->job_id);
  if (!batch) return Fail(ui, ServerCallFailed(batch.error(), Resource::kJob, "\n"));
  SayFinished(ui, call->livy.Host);
  PrintBatch(ui, *batch, true);
  return kExitOk;
}

}  // namespace commands
