#include "commands/job_command.h"

#include <fmt/format.h>

#include "cli/credentials.h"
#include "cli/usage.h"
#include "commands/batch_report.h"
#include "commands/endpoint.h"
#include "services/livy.h"
#include "util/exit_status.h"

namespace commands {

std::vector<plugin::Flag> JobCredentialFlags() {
  return {{"user", "A user with authority to access the cluster", true},
          {"password", "A password for the cluster user", true}};
}

std::string JobUsage(const std::string& name) {
  return fmt::format(
      "vx {} {} [--user <user>] [--password <password>] JOB-ID \n   JOB-ID is the identifier for the job. This value "
      "is returned from {}, {} or {}",
      kNamespace, name, "spark-submit", "spark-job-status", "spark-job-statuses");
}

std::optional<JobCall> StartJobCall(const TextCommand& command, terminal::UI& ui, plugin::PluginContext& context,
                                    const std::vector<std::string>& args) {
  JobCall call;
  call.endpoint = EndpointCmd().GetKnoxEndpoint(ui, context);
  if (util::ExitStatus != 0) return std::nullopt;
  cli::FlagSet parser = command.NewParserWithCredentials(call.user, call.password);
  (void)parser.Parse(args);
  if (parser.Args().size() != 1) {
    Fail(ui, "Expected arguments missing.\nPlease provide the JOB-ID argument.");
    ui.Say(command.FullUsage());
    return std::nullopt;
  }
  call.job_id = parser.Args()[0];
  if (!cli::ValidateAndPromptUserNamePasswordArgs(call.user, call.password, cli::NOTSET, ui, context))
    return std::nullopt;
  SayContacting(ui, call.endpoint);
  return call;
}

rest::Request LivyRequest(rest::Request request, const std::string& user, const std::string& password) {
  services::SetLivyHeaders(request);
  rest::SetBasicAuth(request, user, password);
  return request;
}

}  // namespace commands
