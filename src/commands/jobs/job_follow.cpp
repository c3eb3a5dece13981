/*
 * Polls one Livy batch until it reaches a final state, then turns Livy's state and YARN's final
 * status into an exit code. Run sleeps, starts Poll on a thread of its own through
 * RunUnlessInterrupted, and hands the answer to Take, which prints what is new and returns a
 * status only when the follow is over. The failure count, the shown state and the application ID
 * carry over from poll to poll and are touched by the calling thread only. A poll's thread works
 * on copies plus a shared answer and stop flag, so it may outlive the Follow.
 */
#include "commands/jobs/job_follow.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/command.h"
#include "commands/jobs/batch_report.h"
#include "commands/jobs/interruptible_wait.h"
#include "commands/jobs/livy_log_follower.h"
#include "os/signals.h"
#include "services/yarn.h"
#include "terminal/display_text.h"
#include "util/integer.h"

namespace commands {
namespace {

constexpr const char* kIntervalVariable = "QUILLON_POLL_INTERVAL";
constexpr std::chrono::seconds kDefaultInterval{5};
constexpr std::int64_t kMaxIntervalSeconds = 3600;
// Livy keeps a few hundred lines of log: one page holds them.
constexpr std::int64_t kLogPage = 1000;
constexpr int kFailedPollsInARow = 3;
constexpr const char* kLinesLost = "(lines were lost between two reads of the log)";

// A state not listed here, an empty one included, keeps the follow polling.
bool IsFinal(const std::string& state) {
  return state == "success" || state == "dead" || state == "killed" || state == "error";
}

// How a job ended, from Livy's final state (empty when Livy no longer knows the job) and
// YARN's final status (empty when not asked): a kill above a failure, as it is the cause.
int EndStatus(const std::string& state, const std::string& yarn) {
  // Livy's "dead" with YARN's "KILLED" gives 4, not 3, since this test comes first; "success" with
  // "FAILED" gives 3, so either source alone can mark the job as failed.
  if (state == "killed" || yarn == "KILLED") return kExitJobKilled;
  if (state == "dead" || state == "error" || yarn == "FAILED") return kExitJobFailed;
  return kExitOk;
}

// What one poll read: the batch and its whole log, or the error that stopped it.
struct PollAnswer {
  services::Batch batch;
  std::vector<std::string> log;
  std::optional<util::Error> error;
};

// Set once the user left the follow: a poll still running sends nothing more.
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

util::Error Stopped() { return util::Error("stopped", util::ErrorKind::kCancelled); }

// The whole log in pages, as spark-logs reads it: the total first announced bounds the
// pages, and a page without lines ends the log.
util::Result<std::vector<std::string>> ReadLog(const services::Livy& livy, const std::string& id,
                                               const StopFlag& stop) {
  std::vector<std::string> log;
  std::int64_t announced = -1;
  for (;;) {
    if (*stop) return Stopped();
    QN_TRY_ASSIGN(auto page, livy.GetLog(id, static_cast<std::int64_t>(log.size()), kLogPage));
    // Only a smaller total moves the bound, so a log that grows while it is read cannot keep the
    // loop going. With 1500 announced, the first page of 1000 lines is not enough, and the second,
    // asked from offset 1000, ends the loop once it brings the other 500.
    announced = announced < 0 ? page.total : std::min(announced, page.total);
    // The move iterators empty the strings but leave page.log its size, so the empty() test below
    // still tells whether the page had lines.
    log.insert(log.end(), std::make_move_iterator(page.log.begin()), std::make_move_iterator(page.log.end()));
    if (page.log.empty() || static_cast<std::int64_t>(log.size()) >= announced) return log;
  }
}

// Runs on the worker thread, so it touches nothing of Follow. The batch is read before the log, so
// a final state comes with a log read after the job had reached it.
PollAnswer Poll(const rest::Client& client, const services::LivyConfig& config, const std::string& id,
                std::optional<services::Batch> fresh, const StopFlag& stop) {
  PollAnswer answer;
  try {
    services::Livy livy(config, client);
    if (*stop) {
      answer.error = Stopped();
      return answer;
    }
    if (fresh) {
      answer.batch = std::move(*fresh);
    } else if (auto batch = livy.GetBatch(id)) {
      answer.batch = std::move(*batch);
    } else {
      answer.error = batch.error();
      return answer;
    }
    if (auto log = ReadLog(livy, id, stop)) {
      answer.log = std::move(*log);
    } else {
      answer.error = log.error();
    }
  } catch (const std::exception& failure) {
    // An exception leaving a thread ends the process, so it is turned into an error that Failed
    // handles like a request's.
    answer.error = util::Error(failure.what());
  }
  return answer;
}

// One follow, from its first poll to the exit status.
class Follow {
 public:
  Follow(terminal::UI& ui, const rest::Client& client, const os::Clock& clock, std::chrono::seconds interval,
         FollowedJob job)
      : ui_(ui),
        client_(client),
        clock_(clock),
        interval_(interval),
        job_(std::move(job)),
        shown_state_(job_.shown_state),
        app_id_(job_.fresh ? job_.fresh->appId : "") {}

  int Run() {
    auto next = clock_.Now();
    for (;;) {
      if (!SleepUnlessInterrupted(clock_, next, signals_.fd())) return Interrupted();
      // Set before the poll, so the interval runs from start to start: with 5 s, a poll taking 2 s
      // is followed by a pause of 3 s and one taking 7 s by none.
      next = clock_.Now() + interval_;
      auto answer = std::make_shared<PollAnswer>();
      // The closure owns copies, the client among them, and shares `answer`, as it may still run
      // after Interrupted has returned. std::exchange gives `fresh` to the first poll and leaves
      // nothing, so later polls read the batch from Livy.
      bool answered = RunUnlessInterrupted(
          [answer, client = client_, config = job_.livy, id = job_.id, fresh = std::exchange(job_.fresh, std::nullopt),
           stop = StopFlag(stop_)] { *answer = Poll(client, config, id, fresh, stop); },
          signals_.fd());
      if (!answered) return Interrupted();
      if (auto status = Take(std::move(*answer))) return *status;
    }
  }

 private:
  // Shows what a poll read; the exit status when it ends the follow.
  std::optional<int> Take(PollAnswer answer) {
    if (answer.error) return Failed(*answer.error);
    failures_ = 0;
    const std::string& state = answer.batch.state;
    if (state != shown_state_) {
      ui_.Say(StateLine(state));
      shown_state_ = state;
    }
    // An answer without an ID keeps the one already known, which Forgotten needs once Livy has
    // dropped the batch.
    if (!answer.batch.appId.empty()) app_id_ = answer.batch.appId;
    LivyLogSections sections = SplitLivyLog(std::move(answer.log));
    Show(out_.Next(std::move(sections.out)), false);
    Show(err_.Next(std::move(sections.err)), true);
    diagnostics_ = std::move(sections.diagnostics);
    if (IsFinal(state)) return Ended(state);
    return std::nullopt;
  }

  void Show(const SectionNews& news, bool on_errors) {
    auto say = [&](const std::string& text) { on_errors ? ui_.SayOnErrors(text) : ui_.Say(text); };
    if (news.lost) say(kLinesLost);
    for (const std::string& line : news.lines)
      say(on_errors ? terminal::ForErrorDisplay(line) : terminal::ForDisplay(line));
  }

  std::optional<int> Failed(const util::Error& error) {
    if (error.kind() == util::ErrorKind::kUnauthorized) return Fail(ui_, error);
    if (error.kind() == util::ErrorKind::kNotFound) return Forgotten(error);
    bool transient = error.kind() == util::ErrorKind::kTransport || error.status_code() >= 500;
    // Only transient failures count, and a good poll sets the count back to 0: the first and
    // second in a row return nothing and the follow goes on, the third makes 3 < 3 false and ends
    // it.
    if (transient && ++failures_ < kFailedPollsInARow) return std::nullopt;
    return Fail(ui_, ServerCallFailed(error, Resource::kJob));
  }

  // Livy forgot the batch (it keeps finished ones only for a while): YARN tells how it ended.
  int Forgotten(const util::Error& not_found) {
    if (!app_id_.empty()) {
      auto yarn = YarnFinalStatus();
      // The outer optional is empty only for Ctrl-C; a failed YARN request is an error in the
      // inner Result.
      if (!yarn) return Interrupted();
      if (!*yarn && yarn->error().kind() == util::ErrorKind::kUnauthorized) return Fail(ui_, yarn->error());
      // Any other status does not say how the job ended, so the run fails with Livy's not-found
      // error.
      if (*yarn && (**yarn == "SUCCEEDED" || **yarn == "FAILED" || **yarn == "KILLED")) {
        ShowDiagnostics();
        ui_.Say(fmt::format("Job {} ended: no longer known to Livy (YARN: {})", job_.id, terminal::ForDisplay(**yarn)));
        return EndStatus("", **yarn);
      }
    }
    return Fail(ui_, not_found);
  }

  int Ended(const std::string& state) {
    ShowDiagnostics();
    std::string yarn;
    bool interrupted = false;
    if (!app_id_.empty()) {
      auto asked = YarnFinalStatus();
      if (!asked) {
        // The job has already ended, so Interrupted's text, that it keeps running, would be wrong:
        // the end line is still printed and only the exit status tells of the Ctrl-C.
        interrupted = true;
      } else if (*asked) {
        yarn = **asked;
      } else if (asked->error().kind() == util::ErrorKind::kUnauthorized) {
        return Fail(ui_, asked->error());
      } else {
        ui_.Warn(terminal::ForDisplay(asked->error().message()));
      }
    }
    ui_.Say(fmt::format("Job {} ended: {}{}", job_.id, terminal::ForDisplay(state),
                        yarn.empty() ? "" : " (YARN: " + terminal::ForDisplay(yarn) + ")"));
    return interrupted ? kExitInterrupted : EndStatus(state, yarn);
  }

  void ShowDiagnostics() {
    bool any = std::any_of(diagnostics_.begin(), diagnostics_.end(), [](const auto& line) { return !line.empty(); });
    if (!any) return;
    ui_.Say("YARN Diagnostics:");
    for (const std::string& line : diagnostics_) ui_.Say(terminal::ForDisplay(line));
  }

  // The application's final status from the ResourceManager; empty when Ctrl-C came first.
  std::optional<util::Result<std::string>> YarnFinalStatus() {
    auto answer = std::make_shared<std::optional<util::Result<std::string>>>();
    const services::LivyConfig& livy = job_.livy;
    bool answered = RunUnlessInterrupted(
        [answer, client = client_, config = services::YARNConfig{livy.Host, livy.UserID, livy.Password},
         app = app_id_] {
          try {
            answer->emplace(services::YARN(config, client).FinalStatus(app));
          } catch (const std::exception& failure) {
            answer->emplace(util::Error(failure.what()));
          }
        },
        signals_.fd());
    if (!answered) return std::nullopt;
    return std::move(*answer);
  }

  // The flag stops a detached poll before its next request; the one in progress runs on unseen.
  int Interrupted() {
    *stop_ = true;
    ui_.Say(
        fmt::format("Job {} keeps running; cancel it with: vx {} spark-job-cancel {}", job_.id, kNamespace, job_.id));
    return kExitInterrupted;
  }

  terminal::UI& ui_;
  const rest::Client& client_;
  const os::Clock& clock_;
  const std::chrono::seconds interval_;
  // Declared before shown_state_ and app_id_, whose initialisers read it.
  FollowedJob job_;
  std::string shown_state_;
  std::string app_id_;
  SectionFollower out_, err_;
  std::vector<std::string> diagnostics_;  // as last read: only the last are shown
  int failures_ = 0;                      // polls failed in a row
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  os::SignalCatcher signals_;  // before any poll's thread starts
};

}  // namespace

util::Result<std::chrono::seconds> PollIntervalFrom(const os::Environment& environment) {
  std::string text = environment.Variable(kIntervalVariable);
  if (text.empty()) return kDefaultInterval;
  std::int64_t seconds = 0;
  if (!util::ParseDecimal(text, seconds) || seconds < 1 || seconds > kMaxIntervalSeconds) {
    return util::Error(fmt::format("{} must be a whole number of seconds from 1 to {}: \"{}\"", kIntervalVariable,
                                   kMaxIntervalSeconds, text),
                       util::ErrorKind::kUsage);
  }
  return std::chrono::seconds(seconds);
}

int FollowJob(terminal::UI& ui, const rest::Client& client, const os::Clock& clock, std::chrono::seconds interval,
              FollowedJob job) {
  return Follow(ui, client, clock, interval, std::move(job)).Run();
}

}  // namespace commands
