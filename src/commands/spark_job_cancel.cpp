#include "commands/spark_job_cancel.h"

#include <fmt/format.h>

#include "commands/batch_report.h"
#include "commands/job_command.h"
#include "services/livy.h"
#include "terminal/color.h"

namespace commands {

CancelCmd::CancelCmd()
    : TextCommand("spark-job-cancel", fmt::format("Cancel a Spark Job submitted on the {} cluster", kProductName),
                  JobUsage("spark-job-cancel"), JobCredentialFlags(), false) {}

void CancelCmd::Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                    const std::vector<std::string>& args) const {
  auto call = StartJobCall(*this, ui, context, args);
  if (!call) return;

  services::DeletionAnswer answer;
  services::TextError error;
  auto reply = client.Do(LivyRequest(rest::DeleteRequest(services::BatchUrl(call->endpoint, call->job_id)),
                                     call->user, call->password),
                         services::DecodeRecord(answer), services::DecodeInto(error));
  if (!reply.response) return Fail(ui, "Server call failed. '" + terminal::FailureColor(reply.error->message) + "'");
  long status = reply.response->StatusCode;
  if (status == 401) return Fail(ui, services::kCredentialsNotCorrect);
  if (status == 404) return Fail(ui, services::JobNotFound(call->job_id));
  if (status < 200 || status > 299) {
    std::string detail = !error.text.empty() ? error.text : reply.error ? reply.error->message : "";
    return Fail(ui, "Server call failed. '" + terminal::FailureColor(detail) + "'");
  }
  SayFinished(ui, call->endpoint);
  ui.Say(answer.msg);
}

}  // namespace commands
