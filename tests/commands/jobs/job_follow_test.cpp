// Following a job with --follow over a scripted transport and the test's clock: what reaches
// standard output and standard error poll after poll, how the job's ending becomes the exit
// status, the faults a follow survives and those that end it, and Ctrl-C.

#include "commands/jobs/job_follow.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_run.h"
#include "commands/jobs/spark_job_status.h"
#include "commands/submit/spark_submit.h"
#include "rest/fake_transport.h"
#include "terminal/display_text.h"

namespace commands {
namespace {

using rest::testing::Answer;
using rest::testing::FakeTransport;
using Lines = std::vector<std::string>;

constexpr const char* kBatch = "https://h:8443/gateway/default/livy/v1/batches/7";
// Every read asks for the log from its start, so it is the follower that must work out which lines
// are new.
constexpr const char* kLog = "https://h:8443/gateway/default/livy/v1/batches/7/log?from=0&size=1000";
constexpr const char* kApp = "https://h:8443/gateway/default/resourcemanager/v1/cluster/apps/application_1_0001";
constexpr const char* kApplication = "application_1_0001";
constexpr const char* kStatus =
    "Contacting endpoint 'https://h:8443'...\nFinished contacting endpoint 'https://h:8443'\nOK\n";
constexpr const char* kLost = "(lines were lost between two reads of the log)\n";

// Batch 7 in `state`, with `app` as its application (none when empty).
Answer BatchAnswer(const std::string& state, const std::string& app = kApplication) {
  // The empty appInfo and log keep the printed status down to the lines that Shown builds; change
  // them together.
  nlohmann::json batch = {{"id", 7}, {"state", state}, {"appInfo", nlohmann::json::object()}, {"log", Lines{}}};
  // A default-constructed json is null, which is how a batch without an application is reported
  // here.
  batch["appId"] = app.empty() ? nlohmann::json() : nlohmann::json(app);
  return Answer::Json(200, batch.dump());
}

// Its log as Livy writes it: the three sections after their markers.
Answer LogAnswer(const Lines& out, const Lines& err = {}, const Lines& diagnostics = {}) {
  // The last two markers begin with a newline of their own. They count as log lines too, so
  // LogAnswer({"out"}) has a total of 4.
  Lines log = {"stdout: "};
  log.insert(log.end(), out.begin(), out.end());
  log.emplace_back("\nstderr: ");
  log.insert(log.end(), err.begin(), err.end());
  log.emplace_back("\nYARN Diagnostics: ");
  log.insert(log.end(), diagnostics.begin(), diagnostics.end());
  return Answer::Json(200, nlohmann::json{{"id", 7}, {"from", 0}, {"total", log.size()}, {"log", log}}.dump());
}

Answer AppAnswer(const std::string& final_status) {
  return Answer::Json(200, nlohmann::json{{"app", {{"state", "FINISHED"}, {"finalStatus", final_status}}}}.dump());
}

// What spark-job-status prints of a batch without appInfo and log before it follows.
std::string Shown(const std::string& state, const std::string& app = kApplication) {
  // Must agree with BatchAnswer: no App Info lines, empty quotes for the log, and an empty App ID
  // when `app` is empty.
  return std::string(kStatus) + "App ID '" + app + "'\nState '" + state + "'\nLog lines ''\n";
}

// Both ends are included, so Numbered(1, 200, "out ") gives 200 lines.
Lines Numbered(int first, int last, const std::string& prefix) {
  Lines lines;
  for (int i = first; i <= last; ++i) lines.push_back(prefix + std::to_string(i));
  return lines;
}

std::string Joined(const Lines& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class FollowTest : public test_support::CommandTest {
 protected:
  // Returns standard output only; the job's stderr lines are checked through err_ and the exit
  // status through status_.
  std::string Follow() { return RunWithCredentials(StatusCmd(), {"--follow", "7"}); }

  std::vector<std::string> Urls() const {
    std::vector<std::string> urls;
    for (const auto& request : fake_->requests()) urls.push_back(request.url);
    return urls;
  }
};

TEST_F(FollowTest, PrintsEachLineOnceAsItComesAndEndsWithTheJob) {
  // Three polls of a batch and its log, then YARN's verdict. Each log repeats the earlier lines,
  // as a read from the start does.
  fake_->Then(BatchAnswer("running"))
      .Then(LogAnswer({"o1", "o2"}, {"e1"}, {"Application is running"}))
      .Then(BatchAnswer("running"))
      .Then(LogAnswer({"o1", "o2", "o3"}, {"e1", "e2"}))
      .Then(BatchAnswer("success"))
      .Then(LogAnswer({"o1", "o2", "o3", "o4"}, {"e1", "e2"}, {"finished", "well"}))
      .Then(AppAnswer("SUCCEEDED"));
  auto started = environment_.clock().Now();
  // Only new lines are printed, so the second read adds just o3. The state is printed when it
  // changes, not for the second "running". The first log's diagnostics never appear: that section
  // is held back until the job has ended, and then the last one read is shown.
  EXPECT_EQ(Follow(), Shown("running") +
                          "o1\no2\no3\n"
                          "State 'success'\n"
                          "o4\n"
                          "YARN Diagnostics:\nfinished\nwell\n"
                          "Job 7 ended: success (YARN: SUCCEEDED)\n");
  EXPECT_EQ(err_, "e1\ne2\n");
  EXPECT_EQ(status_, 0);
  // The first poll starts at once and reads only the log of the batch just shown; each
  // later one reads the batch and its log, five seconds apart.
  EXPECT_EQ(Urls(), (std::vector<std::string>{kBatch, kLog, kBatch, kLog, kBatch, kLog, kApp}));
  // Three polls have two waits of five seconds between them. They pass on the test's clock.
  EXPECT_GE(environment_.clock().Now() - started, std::chrono::seconds(10));
}

// A job's lines are server text: on a terminal their control characters show escaped, on
// either stream.
TEST_F(FollowTest, EscapesTheJobsLinesOnATerminal) {
  terminal::SetOutputIsTerminal(true);
  terminal::SetErrorOutputIsTerminal(true);
  fake_->Then(BatchAnswer("success", "")).Then(LogAnswer({"out\x1b[2J"}, {"err\x1b]0;title\x07"}));
  std::string out = Follow();
  // Both flags are put back right after the run, before anything is checked, so other tests see
  // plain output.
  terminal::SetOutputIsTerminal(false);
  terminal::SetErrorOutputIsTerminal(false);
  EXPECT_EQ(out, Shown("success", "") + "out\\033[2J\nJob 7 ended: success\n");
  EXPECT_EQ(err_, "err\\033]0;title\\007\n");
}

TEST_F(FollowTest, TheExitStatusTellsHowTheJobEnded) {
  struct Case {
    const char* state;
    const char* app;    // empty: YARN never named the application, and is not asked
    const char* yarn;   // its final status
    const char* ended;  // the last line
    int status;
  };
  // 0 is success, 3 a failure and 4 a kill. YARN can turn Livy's success into 3 or 4, but a batch
  // that Livy calls killed stays 4 even when YARN says FAILED. Without an application, Livy's
  // state decides alone.
  const Case cases[] = {
      {"success", kApplication, "SUCCEEDED", "Job 7 ended: success (YARN: SUCCEEDED)", 0},
      {"success", "", "", "Job 7 ended: success", 0},
      {"success", kApplication, "FAILED", "Job 7 ended: success (YARN: FAILED)", 3},
      {"success", kApplication, "KILLED", "Job 7 ended: success (YARN: KILLED)", 4},
      {"dead", kApplication, "FAILED", "Job 7 ended: dead (YARN: FAILED)", 3},
      {"dead", "", "", "Job 7 ended: dead", 3},
      {"error", kApplication, "UNDEFINED", "Job 7 ended: error (YARN: UNDEFINED)", 3},
      {"killed", kApplication, "KILLED", "Job 7 ended: killed (YARN: KILLED)", 4},
      {"killed", kApplication, "FAILED", "Job 7 ended: killed (YARN: FAILED)", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + c.yarn);
    fake_ = std::make_shared<FakeTransport>();
    // The job has already ended when first shown, yet its log is still read once, and the state is
    // not printed a second time.
    fake_->Then(BatchAnswer(c.state, c.app)).Then(LogAnswer({"out"}));
    if (*c.app) fake_->Then(AppAnswer(c.yarn));
    EXPECT_EQ(Follow(), Shown(c.state, c.app) + "out\n" + c.ended + "\n");
    EXPECT_EQ(status_, c.status);
    // Nothing left over proves that YARN was asked in the rows that script its answer.
    EXPECT_EQ(fake_->unplayed(), 0u);
  }
}

TEST_F(FollowTest, SaysWhenLinesWereLostBetweenTwoReads) {
  const Lines first = Numbered(1, 200, "out "), later = Numbered(401, 600, "out ");
  const Lines errors = Numbered(1, 200, "err "), rolled = Numbered(151, 350, "err ");
  fake_->Then(BatchAnswer("running", ""))
      .Then(LogAnswer(first, errors))
      .Then(BatchAnswer("success", ""))
      .Then(LogAnswer(later, rolled));
  // The note about lost lines stands where the gap is, before the first line that follows it.
  EXPECT_EQ(Follow(), Shown("running", "") + Joined(first) + "State 'success'\n" + kLost + Joined(later) +
                          "Job 7 ended: success\n");
  EXPECT_EQ(err_, Joined(errors) + Joined(Numbered(201, 350, "err ")));
  EXPECT_EQ(status_, 0);
}

TEST_F(FollowTest, FaultsWhileFollowing) {
  const std::string failed = "FAILED\nServer call failed. '";
  struct Case {
    const char* name;
    bool app_known;
    std::vector<Answer> answers;  // after the status
    std::string tail;             // what the follow prints after the status
    int status;
  };
  // Transport faults and 5xx answers count towards the same limit of three, and the last fault is
  // the one reported. A good poll resets the count: the third row has four failures but never more
  // than two together. A 401 is not tried again. A 404 sends the follower to YARN if the
  // application is known; if YARN does not know it either, the job is reported as not found.
  const Case cases[] = {
      {"two failed polls are tried again",
       false,
       {Answer::Fail("Couldn't connect to server"), Answer::Json(503, R"({"msg":"busy"})"), BatchAnswer("success", ""),
        LogAnswer({"out"})},
       "State 'success'\nout\nJob 7 ended: success\n",
       0},
      {"three failed polls in a row end the follow",
       false,
       {Answer::Fail("Couldn't connect to server"), Answer::Html(502, "<html>bad gateway</html>"),
        Answer::Fail("Connection reset by peer")},
       failed + "Get \"" + kBatch + "\": Connection reset by peer'\n\n",
       1},
      {"only failures in a row count",
       false,
       {Answer::Fail("down"), Answer::Fail("down"), BatchAnswer("running", ""), LogAnswer({"out"}),
        Answer::Fail("down"), Answer::Fail("down"), BatchAnswer("success", ""), LogAnswer({"out"})},
       "out\nState 'success'\nJob 7 ended: success\n",
       0},
      {"a refused login ends at once",
       false,
       {Answer::Json(401, "")},
       "FAILED\nServer call failed. Credentials provided are not correct.\n\n",
       1},
      {"a forgotten job of a known application ends by YARN",
       true,
       {Answer::Json(404, R"({"msg":"Session '7' not found."})"), AppAnswer("FAILED")},
       "Job 7 ended: no longer known to Livy (YARN: FAILED)\n",
       3},
      {"a forgotten job without an application",
       false,
       {Answer::Json(404, R"({"msg":"Session '7' not found."})")},
       "FAILED\nServer call failed. Job '7' was not found.\n\n",
       1},
      {"a forgotten job that YARN does not know either",
       true,
       {Answer::Json(404, R"({"msg":"Session '7' not found."})"), Answer::Json(404, "")},
       "FAILED\nServer call failed. Job '7' was not found.\n\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = std::make_shared<FakeTransport>();
    std::string app = c.app_known ? kApplication : "";
    // This first answer feeds the status shown before the follow starts; the row's own answers
    // begin with the first poll after it.
    fake_->Then(BatchAnswer("running", app));
    for (const Answer& answer : c.answers) fake_->Then(answer);
    EXPECT_EQ(Follow(), Shown("running", app) + c.tail);
    EXPECT_EQ(status_, c.status);
    EXPECT_EQ(fake_->unplayed(), 0u);
  }
}

TEST_F(FollowTest, ABadPollIntervalFailsBeforeAnyRequest) {
  // Not a number, just below and just above the range, negative, and a fraction.
  for (const char* value : {"abc", "0", "3601", "-5", "1.5"}) {
    environment_.Set("QUILLON_POLL_INTERVAL", value);
    EXPECT_EQ(Follow(),
              std::string("FAILED\nQUILLON_POLL_INTERVAL must be a whole number of seconds from 1 to 3600: \"") +
                  value + "\"\n\n")
        << value;
    EXPECT_EQ(status_, 1);
  }
  // All five runs share one transport, so the setting is checked even before the batch is first
  // read.
  EXPECT_TRUE(fake_->requests().empty());
  // Without --follow the setting is not read.
  fake_->Then(BatchAnswer("running"));
  // The setting still holds 1.5 from the loop's last round, and the command succeeds all the same.
  EXPECT_EQ(RunWithCredentials(StatusCmd(), {"7"}), Shown("running"));
  EXPECT_EQ(status_, 0);
}

TEST_F(FollowTest, TheIntervalIsTheSettingsWholeSeconds) {
  environment_.Set("QUILLON_POLL_INTERVAL", "60");
  fake_->Then(BatchAnswer("running", "")).Then(LogAnswer({})).Then(BatchAnswer("dead", "")).Then(LogAnswer({}));
  auto started = environment_.clock().Now();
  EXPECT_EQ(Follow(), Shown("running", "") + "State 'dead'\nJob 7 ended: dead\n");
  EXPECT_EQ(status_, 3);
  // Two polls have one wait between them, so a full minute must have passed on the test's clock.
  EXPECT_GE(environment_.clock().Now() - started, std::chrono::minutes(1));
}

// Hands requests on to a fake and raises SIGINT at the request numbered `at` (from 1), whose
// answer then takes a while, as a slow server's would.
class InterruptingTransport final : public rest::Transport {
 public:
  InterruptingTransport(std::shared_ptr<FakeTransport> fake, size_t at) : fake_(std::move(fake)), at_(at) {}
  rest::Reply RoundTrip(const rest::BuiltRequest& request, const rest::Sink* sink) const override {
    // The fake records a request only when it is handed on below, so the one being made now is its
    // count plus one.
    if (fake_->requests().size() + 1 == at_) {
      ::kill(::getpid(), SIGINT);
      // Holds the answer back in real time, so that the interrupted run has to end while this
      // request is still open.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fake_->RoundTrip(request, sink);
  }
  bool tracing() const override { return false; }

 private:
  std::shared_ptr<FakeTransport> fake_;
  size_t at_;
};

TEST_F(FollowTest, CtrlCLeavesTheJobRunningAndSendsNothingMore) {
  fake_->Then(BatchAnswer("running")).Then(LogAnswer({"o1"})).Then(BatchAnswer("running")).Then(LogAnswer({"o1"}));
  // Request 3 is the second read of the batch, after the first batch and its log. The fourth
  // answer is there to be left unused.
  auto run = test_support::RunCommand(StatusCmd(), std::make_shared<InterruptingTransport>(fake_, 3),
                                      {"--user", "u", "--password", "p", "--follow", "7"}, "", environment_);
  EXPECT_EQ(run.out, Shown("running") + "o1\nJob 7 keeps running; cancel it with: vx qn spark-job-cancel 7\n");
  // 130 is the shell's convention for a program ended by SIGINT: 128 plus signal number 2.
  EXPECT_EQ(run.status, 130);
  // The run did not wait for the answer in flight; once it comes, the poll sends nothing
  // more (its log), and nothing is cancelled.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The pause above outlasts the 100 ms delay, so the late request has been recorded by now and a
  // further log read would show up here.
  EXPECT_EQ(Urls(), (std::vector<std::string>{kBatch, kLog, kBatch}));
}

class SubmitFollowTest : public test_support::CommandTest {};

TEST_F(SubmitFollowTest, FollowIsRefusedWithAsynchronous) {
  // The clash is found before anything is sent, so no job is submitted that nobody follows.
  EXPECT_EQ(RunWithCredentials(SubmitCmd(), {"--follow", "--asynchronous", "hdfs:///app.py"}),
            "FAILED\n--follow cannot be used with --asynchronous\n\n");
  EXPECT_EQ(status_, 1);
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(SubmitFollowTest, FollowsTheJobItSubmittedAfterItsIdentifiers) {
  // The submission already names the application, so there is no wait for it. The log is read
  // next, without asking for the batch again.
  fake_->Then(Answer::Json(201, R"({"id":7,"state":"running","appId":"application_1_0001"})"))
      .Then(LogAnswer({"hello"}))
      .Then(BatchAnswer("dead"))
      .Then(LogAnswer({"hello", "bye"}, {}, {"User class threw an exception"}))
      .Then(AppAnswer("FAILED"));
  // The submit output has not shown a state yet, so the follow prints "running" first and "dead"
  // when it changes. The exit status is the job's own, 3, although the submission succeeded.
  EXPECT_EQ(RunWithCredentials(SubmitCmd(), {"--follow", "hdfs:///app.py"}),
            std::string(kStatus) +
                "Job ID '7'\nApplication ID 'application_1_0001'\n"
                "State 'running'\nhello\nState 'dead'\nbye\n"
                "YARN Diagnostics:\nUser class threw an exception\n"
                "Job 7 ended: dead (YARN: FAILED)\n");
  EXPECT_EQ(status_, 3);
  EXPECT_EQ(fake_->unplayed(), 0u);
}

TEST_F(SubmitFollowTest, FollowsAfterTheWaitForTheApplication) {
  // With a null appId the command has to wait, and the next batch answer supplies the id. The
  // follow starts from that same answer, which is why a log read comes directly after it.
  fake_->Then(Answer::Json(201, R"({"id":7,"state":"starting","appId":null})"))
      .Then(BatchAnswer("running"))
      .Then(LogAnswer({"hello"}))
      .Then(BatchAnswer("success"))
      .Then(LogAnswer({"hello"}))
      .Then(AppAnswer("SUCCEEDED"));
  std::string out = RunWithCredentials(SubmitCmd(), {"--follow", "hdfs:///app.py"});
  // Only the end is compared, because what the wait prints before the identifiers is not fixed
  // here.
  const std::string tail =
      "Job ID '7'\nApplication ID 'application_1_0001'\nDone\nState 'running'\nhello\nState 'success'\n"
      "Job 7 ended: success (YARN: SUCCEEDED)\n";
  // Must be fatal: with a shorter output the subtraction below would wrap round and substr would
  // throw.
  ASSERT_GE(out.size(), tail.size()) << out;
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  EXPECT_EQ(status_, 0);
}

}  // namespace
}  // namespace commands
