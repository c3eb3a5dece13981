/*
 * Asks Livy to delete the one batch named on the command line and prints the text of its reply. A
 * call that cannot start ends with kExitFailed before the request. A failed request is reported as
 * one on a job's resource, so an unknown job keeps its own text.
 */
#include "commands/jobs/spark_job_cancel.h"

#include <fmt/format.h>

#include "commands/cluster_call.h"
#include "commands/jobs/batch_report.h"
#include "commands/jobs/job_command.h"
#include "services/livy.h"
#include "terminal/display_text.h"

namespace commands {

CancelCmd::CancelCmd()
    : TextCommand("spark-job-cancel", fmt::format("Cancel a Spark Job submitted on the {} cluster", kProductName),
                  JobUsage("spark-job-cancel"), JobCredentialFlags(), false) {}

int CancelCmd::Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                   const std::vector<std::string>& args) const {
  auto call = StartClusterCall(*this, ui, context, args, {.positionals = Positionals::kJobId, .contacting = true});
  if (!call) return kExitFailed;

  auto message = services::Livy(call->Livy(), client).Delete(call->args[0]);
  if (!message) return Fail(ui, ServerCallFailed(message.error(), Resource::kJob));
  SayFinished(ui, call->knox);
  ui.Say(terminal::ForDisplay(*message));
  return kExitOk;
}

}  // namespace commands
