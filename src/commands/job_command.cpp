#include "commands/job_command.h"

#include <fmt/format.h>

#include "cli/credentials.h"
#include "commands/batch_report.h"
#include "commands/endpoint.h"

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
  auto endpoint = GetKnoxEndpoint(context);
  if (!endpoint) {
    Fail(ui, endpoint.error());
    return std::nullopt;
  }
  JobCall call;
  call.livy.Host = *endpoint;
  cli::FlagSet parser = command.NewParserWithCredentials(call.livy.UserID, call.livy.Password);
  (void)parser.Parse(args);
  // An empty JOB-ID names no job: without this it would address the listing.
  if (parser.Args().size() != 1 || parser.Args()[0].empty()) {
    Fail(ui, "Expected arguments missing.\nPlease provide the JOB-ID argument.");
    ui.Say(command.FullUsage());
    return std::nullopt;
  }
  call.job_id = parser.Args()[0];
  if (auto resolved = cli::ValidateAndPromptUserNamePasswordArgs(call.livy.UserID, call.livy.Password, cli::NOTSET, ui,
                                                                 context);
      !resolved) {
    Fail(ui, resolved.error());
    return std::nullopt;
  }
  SayContacting(ui, call.livy.Host);
  return call;
}

}  // namespace commands
