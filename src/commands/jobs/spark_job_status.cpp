#include "commands/jobs/spark_job_status.h"

#include <fmt/format.h>

#include "commands/cluster_call.h"
#include "commands/jobs/batch_report.h"
#include "commands/jobs/job_command.h"
#include "services/livy.h"

namespace commands {

StatusCmd::StatusCmd()
    : TextCommand("spark-job-status",
                  fmt::format("Retrieve the status of the Spark job from the {} cluster", kProductName),
                  JobUsage("spark-job-status"), JobCredentialFlags(), false) {}

int StatusCmd::Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                   const std::vector<std::string>& args) const {
  auto call = StartClusterCall(*this, ui, context, args, {.positionals = Positionals::kJobId, .contacting = true});
  if (!call) return kExitFailed;

  auto batch = services::Livy(call->Livy(), client).GetBatch(call->args[0]);
  if (!batch) return Fail(ui, ServerCallFailed(batch.error(), Resource::kJob, "\n"));
  SayFinished(ui, call->knox);
  PrintBatch(ui, *batch, true);
  return kExitOk;
}

}  // namespace commands
