// spark-job-status, spark-job-statuses and spark-job-cancel over a scripted transport:
// what the user reads and the exit status, for successes and for each kind of failure.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_run.h"
#include "commands/jobs/spark_job_cancel.h"
#include "commands/jobs/spark_job_status.h"
#include "commands/jobs/spark_job_statuses.h"
#include "rest/client.h"
#include "rest/fake_transport.h"
#include "style/color.h"

namespace commands {
namespace {

using rest::testing::Answer;
using rest::testing::FakeTransport;

// A successful call prints this line and then kFinished; a failed one prints FAILED directly after
// it. Both constants are plain text, so they match only while colours are off.
constexpr const char* kContacting = "Contacting endpoint 'https://h:8443'...\n";
constexpr const char* kFinished = "Finished contacting endpoint 'https://h:8443'\nOK\n";
constexpr const char* kBatches = "https://h:8443/gateway/default/livy/v1/batches";

class BatchCommandsTest : public test_support::CommandTest {
 protected:
  // `input` is what the user types. Only the statuses command is given any here, because it
  // prompts for a start index and a number of jobs.
  std::string Run(const Cmd& command, std::vector<std::string> args, const std::string& input = "") {
    return RunWithCredentials(command, std::move(args), input);
  }
};

TEST_F(BatchCommandsTest, StatusShowsTheBatch) {
  // The answer lists sparkUiUrl first, yet the output is ordered by key, so driverLogUrl comes
  // before it. A null value prints as empty quotes, and the log lines are joined by newlines
  // inside one pair of quotes.
  fake_->Then(Answer::Json(200, R"({"id":7,"state":"running","appId":"application_1_0001",
      "appInfo":{"sparkUiUrl":"http://ui","driverLogUrl":null},"log":["stdout: ","a b"]})"));
  EXPECT_EQ(Run(StatusCmd(), {"7"}), std::string(kContacting) + kFinished +
                                         "App ID 'application_1_0001'\n"
                                         "State 'running'\n"
                                         "App Info 'driverLogUrl' = ''\n"
                                         "App Info 'sparkUiUrl' = 'http://ui'\n"
                                         "Log lines 'stdout: \na b'\n");
  EXPECT_EQ(status_, 0);
  ASSERT_EQ(fake_->requests().size(), 1u);
  EXPECT_EQ(fake_->requests()[0].url, std::string(kBatches) + "/7");
}

TEST_F(BatchCommandsTest, StatusesListsTheRangeTyped) {
  // The total of 3 is larger than the two sessions sent, which keeps the two numbers apart in the
  // output: "Total jobs active" repeats the server's total, while "Displaying" counts the entries
  // received.
  fake_->Then(Answer::Json(200, R"({"from":1,"total":3,"sessions":[
      {"id":1,"state":"dead","appId":"application_1_0001","appInfo":{},"log":["x"]},
      {"id":2,"state":"success","appId":null,"appInfo":{"sparkUiUrl":"http://ui"},"log":[]}]})"));
  // The parentheses matter: with braces this would be a string of two characters instead of 84
  // underscores.
  const std::string line(84, '_');
  // The typed 1 and 2 appear after their prompts. Job 1 has an empty appInfo and so gets no App
  // Info line, whereas the null appId and the empty log of job 2 still print their lines with
  // empty quotes.
  EXPECT_EQ(Run(StatusesCmd(), {"--includeSubmissionLogs"}, "1\n2\n"),
            "Start index to fetch jobs [Optional: Press enter for no value]> 1\n"
            "Number of jobs [Optional: Press enter for no value]> 2\n" +
                std::string(kContacting) + kFinished + line +
                "\n"
                "Start index of jobs '1'\n"
                "Total jobs active '3'\n"
                "Displaying '2' jobs:\n" +
                line +
                "\n"
                "ID '1'\n"
                "App ID 'application_1_0001'\n"
                "State 'dead'\n"
                "Log lines 'x'\n" +
                line +
                "\n"
                "ID '2'\n"
                "App ID ''\n"
                "State 'success'\n"
                "App Info 'sparkUiUrl' = 'http://ui'\n"
                "Log lines ''\n");
  EXPECT_EQ(status_, 0);
  ASSERT_EQ(fake_->requests().size(), 1u);
  EXPECT_EQ(fake_->requests()[0].url, std::string(kBatches) + "?from=1&size=2");
}

TEST_F(BatchCommandsTest, StatusesWithoutARangeAsksForAllAndSaysWhenThereIsNone) {
  fake_->Then(Answer::Json(200, R"({"from":0,"total":0,"sessions":[]})"));
  // Two bare newlines answer both prompts with no value. The request then carries no query at all,
  // rather than from and size with empty values.
  std::string out = Run(StatusesCmd(), {}, "\n\n");
  EXPECT_EQ(status_, 0);
  const std::string line(84, '_');
  // Searched for rather than compared whole, because the two prompts come first in the output.
  EXPECT_NE(out.find(std::string(kContacting) + kFinished + line +
                     "\nStart index of jobs '0'\nTotal jobs active '0'\n" + line +
                     "\nNo jobs were found with the range you selected, so there is nothing to display\n"),
            std::string::npos)
      << out;
  ASSERT_EQ(fake_->requests().size(), 1u);
  EXPECT_EQ(fake_->requests()[0].url, kBatches);
}

TEST_F(BatchCommandsTest, CancelPrintsLivysMessageAsItIs) {
  fake_->Then(Answer::Json(200, R"({"msg":"deleted 100% of %s %d"})"));
  // The message must never serve as a format string: %s and %d have to come out as they went in.
  EXPECT_EQ(Run(CancelCmd(), {"7"}), std::string(kContacting) + kFinished + "deleted 100% of %s %d\n");
  EXPECT_EQ(status_, 0);
  ASSERT_EQ(fake_->requests().size(), 1u);
  EXPECT_EQ(fake_->requests()[0].method, "DELETE");
  EXPECT_EQ(fake_->requests()[0].url, std::string(kBatches) + "/7");
}

// Tells the tables below which command a row runs. The conditional chains that read it test for
// kStatus and kCancel and let everything else run the statuses command, so a new enumerator needs
// its own branch in both.
enum class Which { kStatus, kStatuses, kCancel };

// A job id of dots is a name, never a step up to another resource.
TEST_F(BatchCommandsTest, CancelOfADotDotJobStaysOnTheBatchResource) {
  fake_->Then(Answer::Json(404, R"({"msg":"Session '..' not found."})"));
  Run(CancelCmd(), {".."});
  ASSERT_EQ(fake_->requests().size(), 1u);
  EXPECT_EQ(fake_->requests()[0].method, "DELETE");
  // Each dot is sent as %2E. Left plain, the path would end in batches/.., which normalising folds
  // into livy/v1, and the DELETE would address something other than a batch.
  EXPECT_EQ(fake_->requests()[0].url, std::string(kBatches) + "/%2E%2E");
}

// A success answer that is not the record (a sign-on page, an empty object) is a failure.
TEST_F(BatchCommandsTest, SuccessAnswersWithoutTheRecordFail) {
  const struct {
    Which which;
    Answer answer;
    std::string reason;
  } cases[] = {
      {Which::kCancel, Answer::Html(200, "<html>Sign in</html>"),
       "the answer is not JSON: invalid value at line 1, column 1"},
      {Which::kStatus, Answer::Json(200, "{}"), R"(the answer holds no "id")"},
      {Which::kStatuses, Answer::Json(200, "{}"), R"(the answer holds no "sessions")"},
  };
  for (const auto& c : cases) {
    // A fresh transport per row, so that one row's script and recorded requests cannot reach the
    // next.
    fake_ = std::make_shared<FakeTransport>();
    fake_->Then(c.answer);
    std::string out = c.which == Which::kStatus   ? Run(StatusCmd(), {"7"})
                      : c.which == Which::kCancel ? Run(CancelCmd(), {"7"})
                                                  : Run(StatusesCmd(), {}, "\n\n");
    // FAILED has to follow the contacting line directly. The answer is therefore parsed before the
    // call is reported as finished, and a 200 status alone does not earn the OK. The search for OK
    // covers the whole output, so no reason or prompt used here may contain it.
    EXPECT_NE(out.find(std::string(kContacting) + "FAILED\n"), std::string::npos) << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_EQ(out.find("OK"), std::string::npos) << out;
    EXPECT_EQ(status_, 1) << out;
  }
}

TEST_F(BatchCommandsTest, AnEmptyJobIdIsAMissingOne) {
  const StatusCmd status;
  const CancelCmd cancel;
  // The casts give both pointers one type, which the braced list needs in order to be deduced.
  for (const Cmd* command : {static_cast<const Cmd*>(&status), static_cast<const Cmd*>(&cancel)}) {
    std::string missing = Run(*command, {});
    // Kept aside because the next run overwrites status_.
    int missing_status = status_;
    EXPECT_NE(missing.find("Please provide the JOB-ID argument."), std::string::npos) << missing;
    EXPECT_EQ(Run(*command, {""}), missing);
    EXPECT_EQ(status_, missing_status);
    EXPECT_EQ(status_, 1);
  }
  // None of the four runs reached the server: the argument is checked first, and no answer was
  // scripted.
  EXPECT_TRUE(fake_->requests().empty());
}

// One failing call: the command to run, the single answer it gets, and the exact text expected
// after FAILED.
struct Failure {
  const char* name;
  Which which;
  Answer answer;
  std::string text;  // after FAILED
};

// The run ended with the call's FAILED and `text`, exit status 1.
void ExpectFailed(const std::string& out, int status, const std::string& text, const std::string& name) {
  const std::string tail = std::string(kContacting) + "FAILED\n" + text + "\n\n";
  // Compares only the end of the output, since the statuses command prints its prompts first. The
  // size check comes before the subtraction, which would wrap round for an output shorter than the
  // tail and make compare throw.
  EXPECT_TRUE(out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
      << name << ":\n"
      << out;
  EXPECT_EQ(status, 1) << name;
}

TEST_F(BatchCommandsTest, FailuresPrintTheirTextAndExitWithOne) {
  const std::string creds = "Server call failed. Credentials provided are not correct.";
  const std::string unknown = "Server call failed. Job '7' was not found.";
  const std::string job = std::string(kBatches) + "/7";
  // The wording differs by command and the rows pin it. Status breaks the line before the quoted
  // reason, while cancel and statuses keep it on the same line. A transport fault names the method
  // and URL, as in Get or Delete. A 401 reads the same for all three, and a 404 names the job for
  // status and cancel.
  const Failure cases[] = {
      {"status: unknown job", Which::kStatus, Answer::Json(404, R"({"msg":"Session '7' not found."})"), unknown},
      {"status: wrong credentials", Which::kStatus, Answer{401}, creds},
      {"status: no answer", Which::kStatus, Answer::Fail("Connection refused"),
       "Server call failed. \n'Get \"" + job + "\": Connection refused'"},
      {"status: Livy's message", Which::kStatus, Answer::Json(500, R"({"message":"Livy is down"})"),
       "Server call failed. \n'Livy is down'"},
      {"cancel: unknown job", Which::kCancel, Answer::Json(404, R"({"msg":"Session '7' not found."})"), unknown},
      {"cancel: wrong credentials", Which::kCancel, Answer{401}, creds},
      {"cancel: no answer", Which::kCancel, Answer::Fail("Connection refused"),
       "Server call failed. 'Delete \"" + job + "\": Connection refused'"},
      {"cancel: error record that is not a text", Which::kCancel, Answer::Json(400, R"({"msg":"x"})"),
       R"(Server call failed. 'Error response from server. Status code: 400; message: {"msg":"x"}')"},
      {"statuses: wrong credentials", Which::kStatuses, Answer{401}, creds},
      {"statuses: no answer", Which::kStatuses, Answer::Fail("Connection refused"),
       "Server call failed. 'Get \"" + std::string(kBatches) + "\": Connection refused'"},
      {"statuses: error record without a message", Which::kStatuses,
       Answer::Json(400, R"({"msg":"For input string: \"x\""})"),
       R"(Server call failed. 'Error response from server. Status code: 400; message: {"msg":"For input string: \"x\""}')"},
  };
  for (const Failure& c : cases) {
    fake_ = std::make_shared<FakeTransport>();
    fake_->Then(c.answer);
    std::string out = c.which == Which::kStatus   ? Run(StatusCmd(), {"7"})
                      : c.which == Which::kCancel ? Run(CancelCmd(), {"7"})
                                                  : Run(StatusesCmd(), {}, "\n\n");
    ExpectFailed(out, status_, c.text, c.name);
  }
}

// A listing that is not there is not an unknown job: it reads as any other error answer.
TEST_F(BatchCommandsTest, ListingNotFoundIsAServerCallFailure) {
  Answer missing;
  missing.status = 404;
  missing.header.Set("Content-Type", "text/html");
  missing.body = "<html>Not Found</html>";
  fake_->Then(missing);
  std::string out = Run(StatusesCmd(), {}, "\n\n");
  ExpectFailed(out, status_,
               "Server call failed. 'Error response from server. Status code: 404; message: <html>Not Found</html>'",
               "statuses: 404");
}

// Livy explains a failure in a record with "msg", not "Message": the answer itself is shown.
TEST_F(BatchCommandsTest, StatusErrorAnswerWithoutAMessageShowsTheAnswer) {
  // The second row shows that 201 counts as an error for this command, although it is a 2xx status
  // and its body holds an id: the answer is quoted back instead of being shown as a batch.
  const struct {
    Answer answer;
    std::string text;
  } cases[] = {
      {Answer::Json(400, R"({"msg":"bad"})"),
       "Server call failed. \n'Error response from server. Status code: 400; message: {\"msg\":\"bad\"}'"},
      {Answer::Json(201, R"({"id":7})"),
       "Server call failed. \n'Error response from server. Status code: 201; message: {\"id\":7}'"},
  };
  for (const auto& c : cases) {
    fake_ = std::make_shared<FakeTransport>();
    fake_->Then(c.answer);
    std::string out = Run(StatusCmd(), {"7"});
    ExpectFailed(out, status_, c.text, std::to_string(c.answer.status));
  }
}

TEST_F(BatchCommandsTest, ServersWordsAreSetInTheFailureColour) {
  style::SetColorsEnabled(true);
  // The body is a bare JSON string, not an object. Cancel prints such a string without its JSON
  // quotes, while an object like {"msg":"x"} is quoted back whole along with the status code.
  fake_->Then(Answer::Json(500, R"("Session is busy")"));
  // The expected text is built with the same colour functions after colours are switched on, so
  // the test fixes which words are coloured and not the codes themselves. The quotes around the
  // server's words stay outside the colour.
  EXPECT_EQ(Run(CancelCmd(), {"7"}), "Contacting endpoint '" + style::EntityNameColor("https://h:8443") + "'...\n" +
                                         style::FailureColor("FAILED") + "\nServer call failed. '" +
                                         style::FailureColor("Session is busy") + "'\n\n");
  EXPECT_EQ(status_, 1);
}

}  // namespace
}  // namespace commands
