/*
 * Reads one Livy batch, prints it with its log lines, and with --follow hands it on to FollowJob,
 * whose exit status becomes the command's. Without --follow the command ends with kExitOk whatever
 * state the job is in.
 */
#include "commands/jobs/spark_job_status.h"

#include <fmt/format.h>

#include "commands/cluster_call.h"
#include "commands/jobs/batch_report.h"
#include "commands/jobs/job_command.h"
#include "commands/jobs/job_follow.h"
#include "services/livy.h"

namespace commands {
namespace {

std::vector<plugin::Flag> StatusFlags() {
  auto flags = JobCredentialFlags();
  flags.push_back({"follow", kFollowHelp, false});
  return flags;
}

}  // namespace

StatusCmd::StatusCmd()
    : TextCommand("spark-job-status",
                  fmt::format("Retrieve the status of the Spark job from the {} cluster", kProductName),
                  JobUsage("spark-job-status"), StatusFlags(), false) {}

int StatusCmd::Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                   const std::vector<std::string>& args) const {
  bool follow = false;
  std::chrono::seconds interval{};
  // Reads `follow` by reference, so it must run after the flags are parsed; a bad
  // QUILLON_POLL_INTERVAL is thus an error only with --follow, and comes up before the batch is
  // requested.
  auto options_fit = [&]() -> util::Result<void> {
    if (!follow) return util::Ok();
    QN_TRY_ASSIGN(interval, PollIntervalFrom(context.environment()));
    return util::Ok();
  };
  auto call = StartClusterCall(*this, ui, context, args,
                               {.positionals = Positionals::kJobId, .contacting = true, .options_fit = options_fit},
                               [&follow](cli::FlagSet& parser) { parser.Bool(follow, "follow", false); });
  if (!call) return kExitFailed;

  auto batch = services::Livy(call->Livy(), client).GetBatch(call->args[0]);
  if (!batch) return Fail(ui, ServerCallFailed(batch.error(), Resource::kJob, "\n"));
  SayFinished(ui, call->knox);
  PrintBatch(ui, *batch, true);
  if (!follow) return kExitOk;
  std::string state = batch->state;
  // The state and batch just printed go along, so the follow does not print that state again and
  // its first poll asks only for the log.
  return FollowJob(ui, client, context.environment().clock(), interval,
                   {call->args[0], call->Livy(), std::move(state), std::move(*batch)});
}

}  // namespace commands
