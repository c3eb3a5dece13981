#include "commands/spark_job_status.h"

#include <fmt/format.h>

#include "commands/batch_report.h"
#include "commands/job_command.h"
#include "services/livy.h"
#include "terminal/color.h"
#include "util/exit_status.h"

namespace commands {

StatusCmd::StatusCmd()
    : TextCommand("spark-job-status",
                  fmt::format("Retrieve the status of the Spark job from the {} cluster", kProductName),
                  JobUsage("spark-job-status"), JobCredentialFlags(), false) {}

void StatusCmd::Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                    const std::vector<std::string>& args) const {
  auto call = StartJobCall(*this, ui, context, args);
  if (!call) return;

  services::Batch batch;
  services::MessageError error;
  auto reply = client.Do(LivyRequest(rest::GetRequest(services::BatchUrl(call->endpoint, call->job_id)), call->user,
                                     call->password),
                         services::DecodeRecord(batch), services::DecodeInto(error));
  if (!reply.response) {
    return Fail(ui, "Server call failed. \n'" + terminal::FailureColor(reply.error->message) + "'");
  }
  switch (reply.response->StatusCode) {
    case 200: break;
    case 401: return Fail(ui, services::kCredentialsNotCorrect);
    case 404: return Fail(ui, services::JobNotFound(call->job_id));
    default:
      if (reply.error) return Fail(ui, "Server call failed. \n'" + terminal::FailureColor(reply.error->message) + "'");
      util::ExitStatus = 1;  // an error object without a message: nothing to show
      return;
  }
  SayFinished(ui, call->endpoint);
  PrintBatch(ui, batch, true);
}

}  // namespace commands
