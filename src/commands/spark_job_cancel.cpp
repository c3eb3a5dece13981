#include "commands/spark_job_cancel.h"

#include <fmt/format.h>

#include "commands/batch_report.h"
#include "commands/job_command.h"
#include "services/livy.h"
#include "terminal/display_text.h"

namespace commands {

CancelCmd::CancelCmd()
    : TextCommand("spark-job-cancel", fmt::format("Cancel a Spark Job submitted on the {} cluster", kProductName),
                  JobUsage("spark-job-cancel"), JobCredentialFlags(), false) {}

int CancelCmd::Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                   const std::vector<std::string>& args) const {
  auto call = StartJobCall(*this, ui, context, args);
  if (!call) return kExitFailed;

  auto message = services::Livy(call->livy, client).Delete(call->job_id);
  if (!message) return Fail(ui, ServerCallFailed(message.error(), Resource::kJob));
  SayFinished(ui, call->livy.Host);
  ui.Say(terminal::ForDisplay(*message));
  return kExitOk;
}

}  // namespace commands
