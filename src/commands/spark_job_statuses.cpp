#include "commands/spark_job_statuses.h"

#include <fmt/format.h>

#include "cli/credentials.h"
#include "cli/usage.h"
#include "cli/validators.h"
#include "commands/batch_report.h"
#include "commands/endpoint.h"
#include "commands/job_command.h"
#include "services/livy.h"
#include "terminal/color.h"
#include "trace/logger.h"
#include "util/exit_status.h"

namespace commands {
namespace {

std::vector<plugin::Flag> StatusesFlags() {
  auto flags = JobCredentialFlags();
  flags.push_back({"includeSubmissionLogs", "Flag to indicate if the logs should be included in the status list", false});
  return flags;
}

// An optional number typed as text; empty when not given or not answerable.
std::string AskOptionalNumber(terminal::UI& ui, const std::string& question) {
  cli::ValidationWrapper numbers{"{} is not a number"};
  std::string answer;
  auto validate = [&numbers](const std::string& text) { return numbers.IsIntegerOrNoValue(text); };
  if (!ui.MakePrompt(question, {.HideDefault = true, .Validate = validate}).Resolve(answer)) return "";
  return answer;
}

std::string Quoted(int64_t value) { return "'" + terminal::EntityNameColor(std::to_string(value)) + "'"; }

}  // namespace

StatusesCmd::StatusesCmd()
    : TextCommand("spark-job-statuses",
                  fmt::format("Retrieve the status of the Spark job from the {} cluster", kProductName),
                  fmt::format("vx {} {} [--user <user>] [--password <password>] [--includeSubmissionLogs]", kNamespace,
                              "spark-job-statuses"),
                  StatusesFlags(), true) {}

void StatusesCmd::Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                      const std::vector<std::string>& args) const {
  std::string endpoint = EndpointCmd().GetKnoxEndpoint(ui, context);
  if (util::ExitStatus != 0) return;
  std::string user, password;
  bool include_logs = false;
  cli::FlagSet parser = NewParserWithCredentials(user, password);
  parser.Bool(include_logs, "includeSubmissionLogs", false);
  (void)parser.Parse(args);  // positional arguments are ignored
  if (!cli::ValidateAndPromptUserNamePasswordArgs(user, password, cli::NOTSET, ui, context)) return;

  std::string from = AskOptionalNumber(ui, "Start index to fetch jobs [Optional: Press enter for no value]");
  std::string size = AskOptionalNumber(ui, "Number of jobs [Optional: Press enter for no value]");
  if (trace::Logger().Enabled())
    trace::Logger().Print("DEBUG: INPUTS PROVIDED\n\n from " + from + "\n size " + size + "\n");
  SayContacting(ui, endpoint);

  rest::Request request = rest::GetRequest(endpoint + services::kLivyBatchesPath);
  if (!from.empty()) request.Query("from", from);
  if (!size.empty()) request.Query("size", size);
  services::Batches batches;
  services::MessageError error;
  auto reply = client.Do(LivyRequest(std::move(request), user, password), services::DecodeRecord(batches),
                         services::DecodeInto(error));
  long status = reply.response ? reply.response->StatusCode : 0;
  if (status == 401) return Fail(ui, services::kCredentialsNotCorrect);
  bool failed = false;
  if (!error.Message.empty()) {
    Fail(ui, "Server call failed. '" + terminal::FailureColor(error.Message) + "'");
    failed = true;
  }
  if (reply.error) {
    Fail(ui, "Server call failed. '" + terminal::FailureColor(reply.error->message) + "'");
    failed = true;
  } else if (!failed && (status < 200 || status > 299)) {
    // An error object without a message is still an error answer, never an empty listing.
    Fail(ui, "Server call failed. '" +
                 terminal::FailureColor(rest::ErrorResponse(status, reply.response->Body).message) + "'");
    failed = true;
  }
  if (failed) return;

  SayFinished(ui, endpoint);
  cli::InsertHorizontalLine(ui);
  ui.Say("Start index of jobs " + Quoted(batches.from));
  ui.Say("Total jobs active " + Quoted(batches.total));
  if (batches.sessions.empty()) {
    cli::InsertHorizontalLine(ui);
    ui.Say("No jobs were found with the range you selected, so there is nothing to display");
    return;
  }
  ui.Say("Displaying " + Quoted(static_cast<int64_t>(batches.sessions.size())) + " jobs:");
  for (const auto& batch : batches.sessions) {
    cli::InsertHorizontalLine(ui);
    ui.Say("ID " + Quoted(batch.id));
    PrintBatch(ui, batch, include_logs);
  }
}

}  // namespace commands
