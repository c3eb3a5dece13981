// spark-logs over a scripted transport: the submission log read page by page, and how the
// driver and executor steps report failures of Livy and the ResourceManager.

#include "commands/logs/spark_logs.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_run.h"
#include "rest/client.h"
#include "rest/fake_transport.h"
#include "style/color.h"
#include "temp_dir.h"
#include "terminal/display_text.h"

namespace commands {
namespace {

using rest::testing::Answer;
using rest::testing::FakeTransport;

constexpr const char* kLivy = "https://h:8443/gateway/default/livy/v1/batches";
constexpr const char* kApps = "https://h:8443/gateway/default/resourcemanager/v1/cluster/apps";

// A page of the submission log: lines "line <from>" ... of a log of `total` lines.
std::string LogPage(int from, int count, int total) {
  nlohmann::json page{{"id", 7}, {"from", from}, {"total", total}, {"log", nlohmann::json::array()}};
  for (int i = from; i < from + count; ++i) page["log"].push_back("line " + std::to_string(i));
  return page.dump();
}

class SparkLogsTest : public test_support::CommandTest {
 protected:
  std::string Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--outputDir", out_dir_.path().string()});
    return RunWithCredentials(LogsCmd(), std::move(args));
  }

  std::vector<std::string> Saved() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out_dir_.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  test_support::TempDir out_dir_;
};

TEST_F(SparkLogsTest, AnEmptyJobIdIsAMissingOne) {
  std::string missing = Run({});
  EXPECT_NE(missing.find("Please provide the JOB-ID argument."), std::string::npos) << missing;
  EXPECT_EQ(Run({""}), missing);
  EXPECT_EQ(status_, 1);
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(SparkLogsTest, TheSubmissionLogIsReadPageByPageToTheEnd) {
  fake_->Then(Answer::Json(200, LogPage(0, 1000, 1500))).Then(Answer::Json(200, LogPage(1000, 500, 1500)));
  std::string path = out_dir_.path().string() + "/jobid_7_submission.log";
  EXPECT_EQ(Run({"7"}),
            "Retreiving logs for job id '7'... \nOK\nCreating output file '" + path + "'...\nOK\nWriting...\n");
  EXPECT_EQ(status_, 0);
  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, std::string(kLivy) + "/7/log?from=0&size=1000");
  EXPECT_EQ(requests[1].url, std::string(kLivy) + "/7/log?from=1000&size=1000");
  std::ifstream saved(path);
  std::string content((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_EQ(content.substr(0, 14), "line 0\nline 1\n");
  EXPECT_EQ(content.substr(content.size() - 10), "\nline 1499");
}

TEST_F(SparkLogsTest, AFailedPageSavesNothing) {
  struct Case {
    const char* name;
    Answer second_page;
    std::string failure;
  };
  const Case cases[] = {
      {"error status", Answer::Json(500, R"({"msg":"oops"})"), "FAILED\nServer call failed.\n"},
      {"success with error status text", Answer::Json(503, "{}"), "FAILED\nServer call failed.\n"},
      {"refused login", Answer::Json(401, "{}"), "FAILED\nServer call failed. Credentials provided are not correct.\n"},
      {"gone", Answer::Json(404, R"({"msg":"x"})"), "FAILED\nServer call failed. Job '7' was not found.\n"},
      {"no answer", Answer::Fail("Operation timed out"), "FAILED\nServer call failed: "},
      {"wrong record", Answer::Json(200, R"({"log":"not a list"})"), "FAILED\nServer call failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = std::make_shared<FakeTransport>();
    fake_->Then(Answer::Json(200, LogPage(0, 1000, 2000))).Then(c.second_page);
    std::string out = Run({"7"});
    EXPECT_EQ(status_, 1);
    EXPECT_NE(out.find(c.failure), std::string::npos) << out;
    EXPECT_TRUE(Saved().empty());
  }
}

TEST_F(SparkLogsTest, ADriverFailureFailsTheRunAfterTheExecutorsSucceed) {
  const std::string batch = R"({"id":7,"state":"success","appId":"application_1_0001"})";
  fake_->Then(Answer::Json(200, batch))
      .Then(Answer::Json(500, "{}"))  // the driver step's state
      .Then(Answer::Json(200, batch))
      .Then(Answer::Json(200, R"({"state":"FINISHED"})"))
      .Then(Answer::Json(500, "{}"))  // attempts: not reported, no driver singled out
      .Then(Answer::Json(200, R"({"FileStatuses":{"FileStatus":[]}})"));
  std::string out = Run({"--driver", "--executor", "7"});
  EXPECT_EQ(status_, 1);
  EXPECT_NE(out.find("FAILED\nCannot get state of YARN application: Error response from server. Status code: 500"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Spark driver ContainerID: \nSpark driver Node: \nLocating spark driver logs in HDFS...\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("FAILED", out.find("Locating")), std::string::npos) << out;
  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[1].url, std::string(kApps) + "/application_1_0001/state");
  EXPECT_EQ(requests[4].url, std::string(kApps) + "/application_1_0001/appattempts");
}

TEST_F(SparkLogsTest, StepFailuresBeforeAnyDownload) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::string failure;
  };
  const std::string batch = R"({"id":7,"state":"success","appId":"application_1_0001"})";
  const Case cases[] = {
      {"no application yet",
       {Answer::Json(200, R"({"id":7,"state":"starting","appId":null})")},
       "App id: \nFAILED\nJob '7' has no YARN application yet, can't get logs now.\n"},
      {"running",
       {Answer::Json(200, batch), Answer::Json(200, R"({"state":"RUNNING"})")},
       "State: RUNNING\nFAILED\nApp execution not completed, can't get logs now.\n"},
      {"state of another record",
       {Answer::Json(200, batch), Answer::Json(200, R"({"app":{}})")},
       "FAILED\nCannot get state of YARN application: the answer holds no state\n"},
      {"logs link not a URL",
       {Answer::Json(200, batch), Answer::Json(200, R"({"state":"KILLED"})"),
        Answer::Json(200, R"({"appAttempts":{"appAttempt":[{"containerId":"c","logsLink":"::"}]}})")},
       "FAILED\nError parsing spark driver logs link: "},
      {"listing refused",
       {Answer::Json(200, batch), Answer::Json(200, R"({"state":"FAILED"})"),
        Answer::Json(200, R"({"appAttempts":{"appAttempt":[]}})"), Answer::Json(403, "{}")},
       "FAILED\nCannot find driver log from HDFS: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = std::make_shared<FakeTransport>();
    for (const Answer& answer : c.answers) fake_->Then(answer);
    std::string out = Run({"--driver", "7"});
    EXPECT_EQ(status_, 1);
    EXPECT_NE(out.find(c.failure), std::string::npos) << out;
    EXPECT_EQ(fake_->requests().size(), c.answers.size());
    EXPECT_TRUE(Saved().empty());
  }
}

// The step shows its download before it needs the temporary folder, and a folder it cannot
// make fails the download, for the driver and the executors alike.
TEST_F(SparkLogsTest, AnUnusableTemporaryFolderFailsTheDownloadItIsFor) {
  environment_.Set("TMPDIR", (out_dir_.path() / "missing").string());
  for (const auto& [option, failure] : {std::pair{"--driver", "Cannot download driver logs from HDFS: "},
                                        std::pair{"--executor", "Cannot download executor logs from HDFS: "}}) {
    SCOPED_TRACE(option);
    fake_ = std::make_shared<FakeTransport>();
    fake_->Then(Answer::Json(200, R"({"state":"FINISHED"})"))
        .Then(Answer::Json(200, R"({"appAttempts":{"appAttempt":[]}})"))
        .Then(Answer::Json(200, R"({"FileStatuses":{"FileStatus":[{"pathSuffix":"node_1","type":"FILE"}]}})"));
    std::string out = Run({option, "--applicationID", "application_1_0001"});
    EXPECT_EQ(status_, 1);
    const std::string expected =
        "Locating spark driver logs in HDFS...\nOK\nDownloading log file 'node_1'...\nFAILED\n" + std::string(failure) +
        "Unable to create temporary file for holding a value: ";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_NE(out.find("missing/quillon-logs-"), std::string::npos) << out;
    EXPECT_EQ(fake_->requests().size(), 3u);  // nothing asked of the file before there is a place for it
  }
}

TEST_F(SparkLogsTest, AFailureShowsItsWholeTextInTheFailureColour) {
  style::SetColorsEnabled(true);
  std::string out = Run({"--applicationID", "application_1_0001"});
  const std::string text =
      "--applicationID flag is set, which makes either driver or executor flags mandatory. Please specify --driver "
      "and/or --executor flags to proceed.";
  EXPECT_NE(out.find("\n" + style::FailureColor(text) + "\n"), std::string::npos) << out;
  EXPECT_EQ(status_, 1);
}

TEST_F(SparkLogsTest, TheNameOfTheFileBeingDownloadedIsEscapedOnATerminal) {
  terminal::SetOutputIsTerminal(true);
  fake_->Then(Answer::Json(200, R"({"state":"FINISHED"})"))
      .Then(Answer::Json(200, R"({"appAttempts":{"appAttempt":[]}})"))
      .Then(
          Answer::Json(200, R"({"FileStatuses":{"FileStatus":[{"pathSuffix":"node\u001b]0;x\u0007","type":"FILE"}]}})"))
      .Then(Answer::Json(403, "{}"))   // its status
      .Then(Answer::Json(403, "{}"));  // its content
  std::string out = Run({"--driver", "--applicationID", "application_1_0001"});
  terminal::SetOutputIsTerminal(false);
  EXPECT_NE(out.find("Downloading log file 'node\\033]0;x\\007'..."), std::string::npos) << out;
  EXPECT_NE(out.find("FAILED\nCannot download driver logs from HDFS: "), std::string::npos) << out;
  EXPECT_EQ(out.find('\033'), std::string::npos) << out;  // nor in the failure that names the file
}

}  // namespace
}  // namespace commands
