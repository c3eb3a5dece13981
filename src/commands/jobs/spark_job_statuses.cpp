/*
 * Lists a range of Livy batches. Once StartClusterCall has supplied the cluster and login, Run
 * asks for an optional start index and count, hands both as text to ListBatches, and prints the
 * start, the total and one block per batch through PrintBatch. The --includeSubmissionLogs flag
 * only decides whether log lines are printed with each batch; it does not change the request.
 */
#include "commands/jobs/spark_job_statuses.h"

#include <fmt/format.h>

#include "cli/usage.h"
#include "cli/validators.h"
#include "commands/cluster_call.h"
#include "commands/jobs/batch_report.h"
#include "commands/jobs/job_command.h"
#include "rest/client.h"
#include "services/livy.h"
#include "style/color.h"
#include "trace/logger.h"

namespace commands {
namespace {

std::vector<plugin::Flag> StatusesFlags() {
  auto flags = JobCredentialFlags();
  flags.push_back(
      {"includeSubmissionLogs", "Flag to indicate if the logs should be included in the status list", false});
  return flags;
}

// An optional number typed as text; empty when not given or not answerable.
std::string AskOptionalNumber(terminal::UI& ui, const std::string& question) {
  cli::ValidationWrapper numbers{"{} is not a number"};
  std::string answer;
  auto validate = [&numbers](const std::string& text) { return numbers.IsIntegerOrNoValue(text); };
  // A prompt that cannot be answered counts as Enter: the run goes on with an empty text, which
  // stands for no value, instead of failing.
  if (!ui.MakePrompt(question, {.HideDefault = true, .Validate = validate}).Resolve(answer)) return "";
  return answer;
}

std::string Quoted(int64_t value) { return fmt::format("'{}'", style::EntityNameColor(std::to_string(value))); }

}  // namespace

StatusesCmd::StatusesCmd()
    : TextCommand("spark-job-statuses",
                  fmt::format("Retrieve the status of the Spark job from the {} cluster", kProductName),
                  fmt::format("vx {} {} [--user <user>] [--password <password>] [--includeSubmissionLogs]", kNamespace,
                              "spark-job-statuses"),
                  StatusesFlags(), true) {}

int StatusesCmd::Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                     const std::vector<std::string>& args) const {
  bool include_logs = false;
  auto call =
      StartClusterCall(*this, ui, context, args, {.positionals = Positionals::kIgnored},
                       [&](cli::FlagSet& parser) { parser.Bool(include_logs, "includeSubmissionLogs", false); });
  if (!call) return kExitFailed;
  const services::LivyConfig livy = call->Livy();

  std::string from = AskOptionalNumber(ui, "Start index to fetch jobs [Optional: Press enter for no value]");
  std::string size = AskOptionalNumber(ui, "Number of jobs [Optional: Press enter for no value]");
  if (trace::Logger().Enabled())
    trace::Logger().Print("DEBUG: INPUTS PROVIDED\n\n from " + from + "\n size " + size + "\n");
  // Said here, after the questions, while the single-job commands leave it to StartClusterCall
  // through `.contacting`.
  SayContacting(ui, livy.Host);

  auto batches = services::Livy(livy, client).ListBatches(from, size);
  // kListing, since a not-found answer to a listing is not about one unknown job.
  if (!batches) return Fail(ui, ServerCallFailed(batches.error(), Resource::kListing));
  SayFinished(ui, livy.Host);
  cli::InsertHorizontalLine(ui);
  ui.Say("Start index of jobs " + Quoted(batches->from));
  ui.Say("Total jobs active " + Quoted(batches->total));
  // An empty range is a success, not an error: the start index and the total are already shown and
  // the exit status stays kExitOk.
  if (batches->sessions.empty()) {
    cli::InsertHorizontalLine(ui);
    ui.Say("No jobs were found with the range you selected, so there is nothing to display");
    return kExitOk;
  }
  // Counts the batches in this answer, which can be fewer than the total above when a range was
  // asked for.
  ui.Say("Displaying " + Quoted(static_cast<int64_t>(batches->sessions.size())) + " jobs:");
  for (const auto& batch : batches->sessions) {
    cli::InsertHorizontalLine(ui);
    ui.Say("ID " + Quoted(batch.id));
    PrintBatch(ui, batch, include_logs);
  }
  return kExitOk;
}

}  // namespace commands
