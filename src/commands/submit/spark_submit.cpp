#include "commands/submit/spark_submit.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "cli/credentials.h"
#include "cli/usage.h"
#include "commands/cluster_call.h"
#include "commands/jobs/job_follow.h"
#include "commands/submit/submit_staging.h"
#include "services/ambari.h"
#include "services/webhdfs.h"
#include "style/color.h"
#include "terminal/display_text.h"
#include "trace/logger.h"
#include "trace/sanitizer.h"

namespace commands {
namespace {

std::vector<plugin::Flag> SubmitFlags() {
  const char* repeat = " Argument can be repeated multiple times.";
  return {
      {"user", "A user with authority to access the cluster", true},
      {"password", "A password for the cluster user", true},
      {"proxyUser", "User to impersonate when running the job", true},
      {"className", "Application Java/Spark main class", true},
      {"args", std::string("Command line arguments for the application.") + repeat, true},
      {"jars", std::string("Jars to be used in this Job.") + repeat, true},
      {"pyFiles", std::string("Python files to be used in this job.") + repeat, true},
      {"files", std::string("Files to be used in this job.") + repeat, true},
      {"driverMemory", "Amount of memory to use for the driver process", true},
      {"driverCores", "Number of cores to use for the driver process", true},
      {"executorMemory", "Amount of memory to use per executor process", true},
      {"executorCores", "Number of cores to use for each executor", true},
      {"numExecutors", "Number of executors to launch for this session", true},
      {"archives", std::string("Archives to be used in this session.") + repeat, true},
      {"queue", "The name of the YARN queue to which submitted", true},
      {"name", "The name of this session", true},
      {"conf", std::string("Spark configuration property. Provide a single name=value pair.") + repeat, true},
      {"asynchronous", "Execute spark submit and return immediately without waiting for an application ID", false},
      {"upload",
       "If set, all file related arguments will be treated as local file system references and will be uploaded to "
       "HDFS. Once uploaded, spark submit will refer to the files in their HDFS locations. If this is set, any URI "
       "references such as <scheme>://<host:port>/<path> will be treated as an error.",
       false},
      {"follow", kFollowHelp, false},
  };
}

std::string Usage() {
  return fmt::format(
      "vx {} {} [--user <user>] [--password <password>] [--proxyUser <user>] [--className <main-class>] [--args "
      "<arg>]... [--jars <jar>]... [--pyFiles <file>]... [--files <file>]... [--driverMemory <memory>] "
      "[--driverCores <number>] [--executorMemory <memory>] [--executorCores <number>] [--numExecutors <number>] "
      "[--archives <archive>]... [--queue <queue>] [--name <value>] [--conf <key=val>]... [--asynchronous] FILE\n"
      "   FILE is the file containing the application to execute",
      kNamespace, "spark-submit");
}

}  // namespace

// Everything the options say, as parsed.
struct SubmitOptions {
  std::string user, password, proxyUser, className, driverMemory, executorMemory, queue, name;
  int64_t driverCores = -1, executorCores = -1, numExecutors = -1;
  std::vector<std::string> args;
  FileReferences references;
  std::map<std::string, std::string> conf;
  bool asynchronous = false, upload = false, follow = false;
  std::chrono::seconds poll_interval{};  // when following
};

namespace {

std::string List(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i > 0 ? " " : "") + values[i];
  return out + "]";
}

// Spark properties whose names mark a secret keep their values out of the trace, by the
// same rule as the traced request body.
std::string Map(const std::map<std::string, std::string>& values) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, value] : values) {
    out += (first ? "" : " ") + key + ":" + (trace::IsSecretName(key) ? std::string(trace::kPrivateDataHidden) : value);
    first = false;
  }
  return out + "]";
}

void DebugDump(const char* heading, const SubmitOptions& o) {
  trace::Printer& trace = trace::Logger();
  if (!trace.Enabled()) return;
  const FileReferences& r = o.references;
  trace.Print(fmt::format(
      "DEBUG: {}\n\n file {}\n proxyUser {}\n className {}\n inputArgs {}\n jars {}\n pyFiles {}\n files {}\n "
      "driverMemory {}\n driverCores {}\n executorMemory {}\n executorCores {}\n numExecutors {}\n archives {}\n "
      "queue {}\n name {}\n conf {}\n asynchronous {}\n upload {}\n\n",
      heading, r.file, o.proxyUser, o.className, List(trace::HideSecretArguments(o.args)), List(r.jars),
      List(r.pyFiles), List(r.files), o.driverMemory, o.driverCores, o.executorMemory, o.executorCores, o.numExecutors,
      List(r.archives), o.queue, o.name, Map(o.conf), o.asynchronous, o.upload));
}

services::SparkSubmitRequest BuildRequest(const SubmitOptions& o) {
  services::SparkSubmitRequest request;
  auto text = [](const std::string& value) { return value == cli::NOTSET ? "" : value; };
  auto number = [](int64_t value) { return value == -1 ? 0 : value; };
  request.file = o.references.file;
  request.proxyUser = text(o.proxyUser);
  request.className = text(o.className);
  request.args = o.args;
  request.jars = o.references.jars;
  request.pyFiles = o.references.pyFiles;
  request.files = o.references.files;
  request.driverMemory = text(o.driverMemory);
  request.driverCores = number(o.driverCores);
  request.executorMemory = text(o.executorMemory);
  request.executorCores = number(o.executorCores);
  request.numExecutors = number(o.numExecutors);
  request.archives = o.references.archives;
  request.queue = text(o.queue);
  request.name = text(o.name);
  request.conf = o.conf;
  return request;
}

std::string formatArg(const std::string& option, const std::string& value) {
  return value.empty() ? "" : "--" + option + " " + value + " ";
}
std::string formatArgInt(const std::string& option, int64_t value) {
  return value == 0 ? "" : fmt::format("--{} {} ", option, value);
}
std::string formatArgs(const std::string& option, const std::vector<std::string>& values) {
  std::string out;
  for (const auto& value : values) out += formatArg(option, value);
  return out;
}

// The command line that repeats a staged submission without uploading again.
std::string RepeatLine(const services::SparkSubmitRequest& r, const SubmitOptions& o) {
  std::string conf;
  for (const auto& [key, value] : r.conf) conf += formatArg("conf", key + "=" + value);
  return "vx " + std::string(kNamespace) + " spark-submit " + formatArg("user", o.user) +
         formatArg("password", o.password.empty() ? "" : "<YOUR PASSWORD HERE>") + formatArg("proxyUser", r.proxyUser) +
         formatArg("className", r.className) + formatArgs("args", r.args) + formatArgs("jars", r.jars) +
         formatArgs("pyFiles", r.pyFiles) + formatArgs("files", r.files) + formatArg("driverMemory", r.driverMemory) +
         formatArgInt("driverCores", r.driverCores) + formatArg("executorMemory", r.executorMemory) +
         formatArgInt("executorCores", r.executorCores) + formatArgInt("numExecutors", r.numExecutors) +
         formatArgs("archives", r.archives) + formatArg("queue", r.queue) + formatArg("name", r.name) + conf + " " +
         (o.asynchronous ? "--asynchronous " : "") + r.file + "\n\n";
}

void showExitResponse(terminal::UI& ui, const std::string& endpoint, const services::Batch& batch,
                      const services::SparkSubmitRequest& request, const SubmitOptions& o) {
  if (o.upload) {
    ui.Say("If you would like to repeat this request without re-uploading your files again, please use:\n\n");
    ui.Say(style::EntityNameColor(RepeatLine(request, o)));
  }
  SayFinished(ui, endpoint);
  ui.Say("Job ID '" + style::EntityNameColor(std::to_string(batch.id)) + "'");
  ui.Say("Application ID '" + style::EntityNameColor(terminal::ForDisplay(batch.appId)) + "'");
}

// A refused submission: a prefix by status, then Livy's or the client's words.
util::Error SubmissionFailure(const util::Error& error) {
  long status = error.status_code();
  std::string prefix = status == 400   ? "Server call failed. Arguments provided are not correct."
                       : status == 401 ? "Server call failed. Credentials provided are not correct."
                                       : "Server call failed.";
  if (error.message().empty()) return util::Error(prefix, error.kind());
  return util::Error::Quoting(prefix + " Message: '", error.message(), "'", error.kind());
}

// One poll of the wait: a refused login, an unknown job or no answer ends the wait; any
// other answer leaves it waiting unless it names the application. Owns copies of all it uses.
PollOutcome PollOnce(const rest::Client& client, const services::LivyConfig& config, const std::string& job_id) {
  auto batch = services::Livy(config, client).GetBatch(job_id);
  if (!batch) {
    const util::Error& error = batch.error();
    bool final = error.kind() == util::ErrorKind::kUnauthorized || error.kind() == util::ErrorKind::kNotFound;
    if (final) return {PollOutcome::kFailed, {}, error.message()};
    if (error.status_code() == 0) {
      return {PollOutcome::kFailed, {}, "Server call failed. '" + style::FailureColor(error.message()) + "'"};
    }
    return {};
  }
  if (!batch->appId.empty()) return {PollOutcome::kFound, std::move(*batch), ""};
  return {};
}

// Everything the options say but the credentials, declared on `parser`.
void DeclareSubmitOptions(cli::FlagSet& parser, SubmitOptions& o) {
  auto collect = [&parser](const char* name, std::vector<std::string>& list) {
    parser.Var(name, [&list](const std::string& value) -> util::Result<void> {
      list.push_back(value);
      return util::Ok();
    });
  };
  parser.String(o.proxyUser, "proxyUser", cli::NOTSET);
  parser.String(o.className, "className", cli::NOTSET);
  collect("args", o.args);
  collect("jars", o.references.jars);
  collect("pyFiles", o.references.pyFiles);
  collect("files", o.references.files);
  parser.String(o.driverMemory, "driverMemory", cli::NOTSET);
  parser.Int(o.driverCores, "driverCores", -1);
  parser.String(o.executorMemory, "executorMemory", cli::NOTSET);
  parser.Int(o.executorCores, "executorCores", -1);
  parser.Int(o.numExecutors, "numExecutors", -1);
  collect("archives", o.references.archives);
  parser.String(o.queue, "queue", cli::NOTSET);
  parser.String(o.name, "name", cli::NOTSET);
  parser.Var("conf", [&o](const std::string& value) -> util::Result<void> {
    size_t equals = value.find('=');
    if (equals == std::string::npos) return util::Error("value supplied was not in key=value format");
    o.conf[value.substr(0, equals)] = value.substr(equals + 1);
    return util::Ok();
  });
  parser.Bool(o.asynchronous, "asynchronous", false);
  parser.Bool(o.upload, "upload", false);
  parser.Bool(o.follow, "follow", false);
}

// Following asks for the wait that --asynchronous turns down, and for a poll interval.
util::Result<void> FollowFits(SubmitOptions& o, const os::Environment& environment) {
  if (!o.follow) return util::Ok();
  if (o.asynchronous) return util::Error("--follow cannot be used with --asynchronous", util::ErrorKind::kUsage);
  QN_TRY_ASSIGN(o.poll_interval, PollIntervalFrom(environment));
  return util::Ok();
}

}  // namespace

SubmitCmd::SubmitCmd(WaitDurations durations)
    : TextCommand("spark-submit", fmt::format("Submit a Spark job to the {} cluster", kProductName), Usage(),
                  SubmitFlags(), true),
      durations_(durations) {}

int SubmitCmd::Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                   const std::vector<std::string>& args) const {
  SubmitOptions o;
  auto call = StartClusterCall(*this, ui, context, args,
                               {.gateway = Gateway::kKnoxAndAmbari,
                                .positionals = Positionals::kFile,
                                .options_fit = [&] { return FollowFits(o, context.environment()); }},
                               [&o](cli::FlagSet& parser) { DeclareSubmitOptions(parser, o); });
  if (!call) return kExitFailed;
  o.user = call->user;
  o.password = call->password;
  o.references.file = call->args[0];
  DebugDump("INPUTS PROVIDED", o);
  const std::string knox = call->knox;

  services::HDFS hdfs(call->HDFS(), client);
  services::Ambari ambari(call->Ambari(), client);
  Stager stager(hdfs, ambari, context.environment().Variable("HOME"));
  if (auto staged = stager.potentiallyUpload(ui, o.upload, o.references); !staged)
    return Fail(ui, staged.error().Wrapped("Upload Failed: "));

  services::SparkSubmitRequest request = BuildRequest(o);
  DebugDump("PROCESSED INPUTS", o);
  SayContacting(ui, knox);
  services::Livy livy(call->Livy(), client);
  auto batch = livy.Submit(request);
  if (!batch) return Fail(ui, SubmissionFailure(batch.error()));
  if (o.asynchronous || !batch->appId.empty()) {
    showExitResponse(ui, knox, *batch, request, o);
    if (!o.follow) return kExitOk;
    std::string job_id = std::to_string(batch->id);
    return FollowJob(ui, client, context.environment().clock(), o.poll_interval,
                     {std::move(job_id), livy.config(), "", std::move(*batch)});
  }
  return AwaitApplicationId(ui, client, context.environment().clock(), livy.config(), std::to_string(batch->id),
                            request, o);
}

int SubmitCmd::AwaitApplicationId(terminal::UI& ui, const rest::Client& client, const os::Clock& clock,
                                  const services::LivyConfig& livy, const std::string& job_id,
                                  const services::SparkSubmitRequest& request, const SubmitOptions& o) const {
  auto result = WaitForApplicationId(
      [client, livy, job_id] { return PollOnce(client, livy, job_id); }, durations_, clock,
      [&] {
        ui.Say("Job ID '" + style::EntityNameColor(job_id) + "'");
        ui.Say(fmt::format(
            "Waiting for job to return application ID. Will check every {:.0f} seconds, and stop checking after "
            "{:.0f} minutes. Press Control C to stop waiting.",
            durations_.tick.count() / 1000.0, durations_.timeout.count() / 60000.0));
      });
  int status = kExitOk;
  std::optional<services::Batch> found;
  switch (result.end) {
    case WaitResult::kFound:
      showExitResponse(ui, livy.Host, result.outcome.batch, request, o);
      found = std::move(result.outcome.batch);
      break;
    case WaitResult::kFailed: status = Fail(ui, result.outcome.failure); break;
    case WaitResult::kTimedOut:
      ui.Say(fmt::format("Giving up after waiting {:.0f} minutes.", durations_.timeout.count() / 60000.0));
      break;
    case WaitResult::kInterrupted:
      ui.Say("\n\nUser cancel requested.\n\nUse '" +
             style::EntityNameColor(fmt::format("vx {} {} {}", kNamespace, "spark-job-status", job_id)) +
             "' to obtain the status of the job.");
      if (o.follow) status = kExitInterrupted;
      break;
  }
  ui.Say("Done");
  // Polls still running hold the network stack: the process must end without tearing it down.
  if (result.polls_in_flight > 0) LeaveThreadsRunning();
  bool follow = o.follow && (result.end == WaitResult::kFound || result.end == WaitResult::kTimedOut);
  if (!follow) return status;
  return FollowJob(ui, client, clock, o.poll_interval, {job_id, livy, "", std::move(found)});
}

}  // namespace commands
