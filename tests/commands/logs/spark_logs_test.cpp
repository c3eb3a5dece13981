// spark-logs over a scripted transport: the submission log read page by page, how the
// driver and executor steps report failures of Livy and the ResourceManager, and how the
// logs are saved: every part of a log, under a name of its own, never through a link.

#include "commands/logs/spark_logs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "command_run.h"
#include "rest/client.h"
#include "rest/fake_transport.h"
#include "style/color.h"
#include "temp_dir.h"
#include "terminal/display_text.h"
#include "tfile/tfile_builder.h"
#include "trace_capture.h"

namespace commands {
namespace {

using rest::testing::Answer;
using rest::testing::FakeTransport;

// The addresses the requests are expected to have: Livy's batches and the ResourceManager's
// applications, both behind the gateway. The tests append a job or application id and the rest of
// the path.
constexpr const char* kLivy = "https://h:8443/gateway/default/livy/v1/batches";
constexpr const char* kApps = "https://h:8443/gateway/default/resourcemanager/v1/cluster/apps";

// A page of the submission log: lines "line <from>" ... of a log of `total` lines.
std::string LogPage(int from, int count, int total) {
  // The id is that of job 7, which the tests ask for. A count of 0 gives a page with an empty
  // list, and `total` is free to disagree with the lines, as the paging cases need.
  nlohmann::json page{{"id", 7}, {"from", from}, {"total", total}, {"log", nlohmann::json::array()}};
  for (int i = from; i < from + count; ++i) page["log"].push_back("line " + std::to_string(i));
  return page.dump();
}

std::string ReadAll(const std::filesystem::path& path) {
  // Read in binary mode, so that a missing or extra line end shows. A missing file reads as an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The mode bits of what is at `path`, without following a link.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  // The mask drops the file type and keeps the permission and special bits. 0 stands for nothing
  // at the path, which no expected mode equals.
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Runs spark-logs with an output folder of its own. The folder lives as long as the test, so what
// one run saves is still there for the next run of the same test unless the test removes it.
class SparkLogsTest : public test_support::CommandTest {
 protected:
  std::string Run(std::vector<std::string> args) {
    // The option goes in front, so the tests write only what they are about: Run({}) is a command
    // line without a job id.
    args.insert(args.begin(), {"--outputDir", out_dir_.path().string()});
    return RunWithCredentials(LogsCmd(), std::move(args));
  }

  std::vector<std::string> Saved() const {
    // Names come in the order of the directory iterator, which is unspecified, and a subfolder
    // counts as an entry. Tests with several files therefore compare the count or the contents,
    // not the list.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out_dir_.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  test_support::TempDir out_dir_;
};

// One node's aggregated log file as HDFS lists it: its name, upload time and container logs
// (container, log name, content).
struct NodeFile {
  std::string name;
  int64_t modified = 0;
  std::vector<std::tuple<std::string, std::string, std::string>> logs;

  // Builds the file anew at each call: the preamble records first, then one record per log, keyed
  // by its container. Two logs of one container thus become two records with the same key.
  std::string Bytes() const {
    test_support::TFileParts parts;
    std::vector<std::string> records = test_support::Preamble();
    for (const auto& [container, log, content] : logs)
      records.push_back(test_support::Record(container, test_support::Value(test_support::LogEntry(log, content))));
    return parts.Add(records).Build();
  }
};

// The answers of spark-logs --applicationID for the driver container "container_1_01_000001"
// on host "node" and a folder of `files` (in the listing's order), which it downloads in the
// order `downloads` gives, by index into `files`.
void AnswerLogSteps(rest::testing::FakeTransport& fake, const std::vector<NodeFile>& files,
                    const std::vector<size_t>& downloads) {
  // The listing keeps the order of `files`, apart from the download order, so that a test can show
  // the command sorting by upload time.
  nlohmann::json listing = nlohmann::json::array();
  for (const NodeFile& file : files)
    listing.push_back({{"pathSuffix", file.name}, {"type", "FILE"}, {"modificationTime", file.modified}});
  // Three answers come before the first download: the application's state, its attempts, which
  // name the driver's container and host, and the folder listing.
  fake.Then(Answer::Json(200, R"({"state":"FINISHED"})"))
      .Then(Answer::Json(200, R"({"appAttempts":{"appAttempt":[{"containerId":"container_1_01_000001",)"
                              R"("logsLink":"http://node:8042/node/containerlogs/container_1_01_000001/u"}]}})"))
      .Then(Answer::Json(200, nlohmann::json{{"FileStatuses", {{"FileStatus", listing}}}}.dump()));
  // Each download takes two answers, the file's status with its length and then its bytes. The
  // answers follow a fixed script, so `downloads` must be the order the command really uses, or a
  // file would be given another's content.
  for (size_t index : downloads) {
    std::string bytes = files[index].Bytes();
    fake.Then(Answer::Json(200, nlohmann::json{{"FileStatus", {{"type", "FILE"}, {"length", bytes.size()}}}}.dump()))
        .Then(Answer::Json(200, bytes));
  }
}

// WebHDFS's answer for a folder that does not exist.
Answer NoSuchFolder() {
  // The status and the exception name both say that the folder is missing. The search for the logs
  // goes on after this answer, while a 403 ends it.
  return Answer::Json(404,
                      R"({"RemoteException":{"exception":"FileNotFoundException","message":"File does not exist: x",)"
                      R"("javaClassName":"java.io.FileNotFoundException"}})");
}

// The listing of one node file `name`, and its download.
void AnswerNodeFile(rest::testing::FakeTransport& fake, const NodeFile& file) {
  // Three answers: the listing, the status with the length, and the bytes. The listing carries no
  // modification time, which is enough for a single file.
  std::string bytes = file.Bytes();
  fake
      .Then(Answer::Json(
          200,
          nlohmann::json{{"FileStatuses", {{"FileStatus", {{{"pathSuffix", file.name}, {"type", "FILE"}}}}}}}.dump()))
      .Then(Answer::Json(200, nlohmann::json{{"FileStatus", {{"type", "FILE"}, {"length", bytes.size()}}}}.dump()))
      .Then(Answer::Json(200, bytes));
}

// The paths of the folders the requests listed, in order.
std::vector<std::string> Listed(const std::vector<rest::testing::SeenRequest>& requests) {
  const std::string prefix = "https://h:8443/gateway/default/webhdfs/v1";
  std::vector<std::string> paths;
  for (const auto& request : requests) {
    // Keeps the folder listings and skips statuses, downloads and requests to other services. The
    // path is what stands between the prefix and the "?", such as
    // "/app-logs/livy/logs/application_1_0001".
    if (request.url.find("op=LISTSTATUS") == std::string::npos) continue;
    paths.push_back(request.url.substr(prefix.size(), request.url.find('?') - prefix.size()));
  }
  return paths;
}

// The files the requests downloaded, in order.
std::vector<std::string> Downloaded(const std::vector<rest::testing::SeenRequest>& requests) {
  std::vector<std::string> names;
  for (const auto& request : requests) {
    // A file's status request has another op, so a downloaded file counts once. The name runs from
    // the last "/" to the "?": ".../node_45454?op=OPEN" gives "node_45454".
    if (request.url.find("op=OPEN") == std::string::npos) continue;
    size_t start = request.url.rfind('/') + 1;
    names.push_back(request.url.substr(start, request.url.find('?') - start));
  }
  return names;
}

TEST_F(SparkLogsTest, AnEmptyJobIdIsAMissingOne) {
  std::string missing = Run({});
  EXPECT_NE(missing.find("Please provide the JOB-ID argument."), std::string::npos) << missing;
  // The whole output is compared, so an empty id must print just what a missing one does, and
  // neither may send a request.
  EXPECT_EQ(Run({""}), missing);
  EXPECT_EQ(status_, 1);
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(SparkLogsTest, TheSubmissionLogIsReadPageByPageToTheEnd) {
  // 1500 lines take two pages: a full one of 1000 and the remaining 500. The second request has to
  // start at 1000, where the first page ended.
  fake_->Then(Answer::Json(200, LogPage(0, 1000, 1500))).Then(Answer::Json(200, LogPage(1000, 500, 1500)));
  std::string path = out_dir_.path().string() + "/jobid_7_submission.log";
  // The spelling is that of the command's output and has to match it letter by letter.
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
  // Line ends stand between the lines and not after the last one, so the ten last characters are
  // "\nline 1499" with nothing behind them.
  EXPECT_EQ(content.substr(content.size() - 10), "\nline 1499");
}

// Livy's `total` may move while the pages are read: the pages are bounded by the total first
// announced, a page without lines ends the log, and a log that ends short of its total is
// saved with one warning.
TEST_F(SparkLogsTest, PagingEndsAtTheFirstTotalOrAtAnEmptyPage) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    // The number of requests the command may send, which can be less than the number of scripted
    // pages.
    size_t requests;
    int lines;
    std::string warning;
  };
  // In the first case 2000 lines are announced at the start, so two pages of 1000 end the log and
  // the other two pages stay unread. In the second, 3000 shrinks to 1500, and the 1000 + 500 lines
  // read reach that, so there is no warning. In the last case the total grows to 2500, but the
  // warning names 1500, the total first announced.
  const Case cases[] = {
      {"total always a page ahead",
       {LogPage(0, 1000, 2000), LogPage(1000, 1000, 3000), LogPage(2000, 1000, 4000), LogPage(3000, 1000, 5000)},
       2,
       2000,
       ""},
      {"total shrinks", {LogPage(0, 1000, 3000), LogPage(1000, 500, 1500)}, 2, 1500, ""},
      {"empty log", {LogPage(0, 0, 0)}, 1, 0, ""},
      {"short log",
       {LogPage(0, 120, 400), LogPage(120, 0, 400)},
       2,
       120,
       "Warning: the submission log ended after 120 of the 400 lines Livy announced.\n"},
      {"short log, total growing",
       {LogPage(0, 1000, 1500), LogPage(1000, 0, 2500)},
       2,
       1000,
       "Warning: the submission log ended after 1000 of the 1500 lines Livy announced.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = std::make_shared<FakeTransport>();
    for (const std::string& page : c.pages) fake_->Then(Answer::Json(200, page));
    std::string path = out_dir_.path().string() + "/jobid_7_submission.log";
    EXPECT_EQ(Run({"7"}), "Retreiving logs for job id '7'... \nOK\nCreating output file '" + path +
                              "'...\nOK\nWriting...\n" + c.warning);
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(fake_->requests().size(), c.requests);
    std::string expected;
    // Builds the text as the command saves it, with a line end before each line but the first, so
    // that 0 lines give an empty file.
    for (int i = 0; i < c.lines; ++i) expected += (i > 0 ? "\nline " : "line ") + std::to_string(i);
    EXPECT_EQ(ReadAll(path), expected);
    // The cases save under the same name, so a single entry shows that the old file was replaced
    // and that no helper file stayed behind.
    EXPECT_EQ(Saved(), std::vector<std::string>{"jobid_7_submission.log"});
  }
}

// Another user may plant a link, or leave a file, at the name the log is saved under in a
// shared folder: the name gets a new file, what a link points at stays as it was, and the
// new file is no more open than the umask or a private file at the name allows.
TEST_F(SparkLogsTest, TheSubmissionLogReplacesWhatIsAtItsNameWithoutFollowingIt) {
  const std::filesystem::path path = out_dir_.path() / "jobid_7_submission.log";
  const std::filesystem::path victim = out_dir_.path() / "victim";
  struct Case {
    const char* name;
    // Puts the link or file in place before the run; the umask cases plant nothing.
    std::function<void()> plant;
    mode_t umask;
    // The mode the saved file must end up with.
    mode_t mode;
  };
  // A new file starts from 0666 less the umask: 022 gives 0644, 077 gives 0600 and 002 gives 0664.
  // The private file has mode 0600, which narrows the 0644 that umask 022 would allow, so its
  // replacement stays 0600.
  const Case cases[] = {
      {"link to a file",
       [&] {
         std::ofstream(victim) << "precious";
         std::filesystem::create_symlink(victim, path);
       },
       022, 0644},
      {"dangling link", [&] { std::filesystem::create_symlink(victim, path); }, 022, 0644},
      {"private file",
       [&] {
         std::ofstream(path) << "old";
         std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
       },
       022, 0600},
      {"private umask", [] {}, 077, 0600},
      {"group umask", [] {}, 002, 0664},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a path that is a link removes the link and not its target, so both names are
    // cleared before the next case plants its own.
    std::filesystem::remove(path);
    std::filesystem::remove(victim);
    c.plant();
    // Noted before the run. For the dangling link it is false, and the check below then proves
    // that saving did not create the file the link points at.
    bool victim_existed = std::filesystem::exists(victim);
    fake_ = std::make_shared<FakeTransport>();
    fake_->Then(Answer::Json(200, LogPage(0, 2, 2)));
    // The umask belongs to the whole process, so it is set for this run alone and put back before
    // the checks.
    mode_t previous = ::umask(c.umask);
    Run({"7"});
    ::umask(previous);
    EXPECT_EQ(status_, 0);
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(ReadAll(path), "line 0\nline 1");
    // ModeOf does not follow links, so this is the mode of the new file itself and not that of a
    // link's target.
    EXPECT_EQ(ModeOf(path), c.mode);
    EXPECT_EQ(std::filesystem::exists(victim), victim_existed);
    if (victim_existed) {
      EXPECT_EQ(ReadAll(victim), "precious");
    }
  }
}

TEST_F(SparkLogsTest, AFailedPageSavesNothing) {
  struct Case {
    const char* name;
    // The first page always arrives, with 1000 of 2000 lines, so the failure comes when half the
    // log is already in hand.
    Answer second_page;
    std::string failure;
  };
  // 401 and 404 have a text of their own, and other error statuses share the plain one. Where no
  // usable record came back, a cause follows the colon and is left out of the comparison.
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
    // The folder must be empty: the lines of the good first page are not saved as if they were the
    // whole log.
    EXPECT_TRUE(Saved().empty());
  }
}

TEST_F(SparkLogsTest, ADriverFailureFailsTheRunAfterTheExecutorsSucceed) {
  const std::string batch = R"({"id":7,"state":"success","appId":"application_1_0001"})";
  // The driver step uses the first two answers and fails on the state. The executor step then
  // starts over with the batch and the state, goes on although the attempts are refused, and finds
  // an empty listing. That makes six requests.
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
  // With the attempts refused, the container and the node are shown empty and the search for the
  // logs goes on.
  EXPECT_NE(out.find("Spark driver ContainerID: \nSpark driver Node: \nLocating spark driver logs in HDFS...\n"),
            std::string::npos)
      << out;
  // Searching from "Locating" onwards leaves out the driver's failure. The executor step must show
  // none of its own, so the status of 1 comes from the driver step.
  EXPECT_EQ(out.find("FAILED", out.find("Locating")), std::string::npos) << out;
  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[1].url, std::string(kApps) + "/application_1_0001/state");
  EXPECT_EQ(requests[4].url, std::string(kApps) + "/application_1_0001/appattempts");
}

TEST_F(SparkLogsTest, StepFailuresBeforeAnyDownload) {
  struct Case {
    const char* name;
    // The answers end with the one that makes the step fail, so their number is also the number of
    // requests expected.
    std::vector<Answer> answers;
    std::string failure;
  };
  const std::string batch = R"({"id":7,"state":"success","appId":"application_1_0001"})";
  // The cases stop one stage later each time: at the batch, at the state, at the attempts and at
  // the listing. KILLED and FAILED get past the state check, since such an application has ended
  // and its logs can be fetched, while RUNNING does not.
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
    // Fewer requests would mean that the step failed too early, more that it went on after its
    // failure.
    EXPECT_EQ(fake_->requests().size(), c.answers.size());
    EXPECT_TRUE(Saved().empty());
  }
}

// The step shows its download before it needs the temporary folder, and a folder it cannot
// make fails the download, for the driver and the executors alike.
TEST_F(SparkLogsTest, AnUnusableTemporaryFolderFailsTheDownloadItIsFor) {
  // The folder is named but not created, so a temporary folder cannot be made inside it. The error
  // text must name this path, which shows that TMPDIR was used.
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
    // The first line speaks of the driver for the executors too, as both options print it. Only
    // the failure differs between the two passes.
    const std::string expected =
        "Locating spark driver logs in HDFS...\nOK\nDownloading log file 'node_1'...\nFAILED\n" + std::string(failure) +
        "Unable to create temporary file for holding a value: ";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_NE(out.find("missing/quillon-logs-"), std::string::npos) << out;
    EXPECT_EQ(fake_->requests().size(), 3u);  // nothing asked of the file before there is a place for it
  }
}

TEST_F(SparkLogsTest, AFailureShowsItsWholeTextInTheFailureColour) {
  // Colours are turned on so that the failure can be compared with its coloured form. The line
  // ends on both sides require the whole text to be one coloured piece with nothing beside it.
  style::SetColorsEnabled(true);
  std::string out = Run({"--applicationID", "application_1_0001"});
  const std::string text =
      "--applicationID flag is set, which makes either driver or executor flags mandatory. Please specify --driver "
      "and/or --executor flags to proceed.";
  EXPECT_NE(out.find("\n" + style::FailureColor(text) + "\n"), std::string::npos) << out;
  EXPECT_EQ(status_, 1);
}

TEST_F(SparkLogsTest, TheNameOfTheFileBeingDownloadedIsEscapedOnATerminal) {
  // The name is escaped when the output counts as a terminal. The setting is put back right after
  // the run, before the checks.
  terminal::SetOutputIsTerminal(true);
  // The file name holds an escape sequence, ESC "]0;x" BEL, which terminals take as an order to
  // set the window title. Printed raw, a name from HDFS could thus act on the user's terminal.
  fake_->Then(Answer::Json(200, R"({"state":"FINISHED"})"))
      .Then(Answer::Json(200, R"({"appAttempts":{"appAttempt":[]}})"))
      .Then(
          Answer::Json(200, R"({"FileStatuses":{"FileStatus":[{"pathSuffix":"node\u001b]0;x\u0007","type":"FILE"}]}})"))
      .Then(Answer::Json(403, "{}"))   // its status
      .Then(Answer::Json(403, "{}"));  // its content
  std::string out = Run({"--driver", "--applicationID", "application_1_0001"});
  terminal::SetOutputIsTerminal(false);
  // The two control bytes must appear as the visible octal texts \033 and \007, with the printable
  // characters between them unchanged.
  EXPECT_NE(out.find("Downloading log file 'node\\033]0;x\\007'..."), std::string::npos) << out;
  EXPECT_NE(out.find("FAILED\nCannot download driver logs from HDFS: "), std::string::npos) << out;
  EXPECT_EQ(out.find('\033'), std::string::npos) << out;  // nor in the failure that names the file
}

// Rolling aggregation uploads a node's logs in several files, "<node>" then
// "<node>_<upload time>": each log is saved whole, its parts joined in upload order, for the
// driver and the executors alike.
TEST_F(SparkLogsTest, TheUploadsOfANodeAreJoinedInUploadOrder) {
  const std::string driver = "container_1_01_000001";
  const std::string executor = "container_1_01_000002";
  // The listing has the upload of time 3000 before that of 2000, so joining in listing order would
  // give 1, 3, 2. The fourth file belongs to another host and matters to the executor step only.
  const std::vector<NodeFile> files = {
      {"node_45454", 1000, {{driver, "stderr", "driver 1\n"}, {executor, "stdout", "executor 1\n"}}},
      {"node_45454_1700000000300", 3000, {{driver, "stderr", "driver 3\n"}, {executor, "stdout", "executor 3\n"}}},
      {"node_45454_1700000000200", 2000, {{driver, "stderr", "driver 2\n"}, {executor, "stdout", "executor 2\n"}}},
      {"other_45454", 500, {{"container_1_01_000003", "stdout", "elsewhere\n"}}},
  };
  // The temporary folder lies inside the output folder and exists beforehand, so the test can look
  // into it after the run and see that the downloads were removed.
  environment_.Set("TMPDIR", (out_dir_.path() / "tmp").string());
  std::filesystem::create_directory(out_dir_.path() / "tmp");
  // Indexes into `files`: the driver step reads the three uploads of its own node by time and
  // leaves out the other host. The executor step reads them again and then the file of the other
  // host.
  AnswerLogSteps(*fake_, files, {0, 2, 1});
  AnswerLogSteps(*fake_, files, {0, 2, 1, 3});
  std::string out = Run({"--driver", "--executor", "--applicationID", "application_1_0001"});
  EXPECT_EQ(status_, 0) << out;
  EXPECT_EQ(Downloaded(fake_->requests()),
            (std::vector<std::string>{"node_45454", "node_45454_1700000000200", "node_45454_1700000000300",
                                      "node_45454", "node_45454_1700000000200", "node_45454_1700000000300",
                                      "other_45454"}));
  const std::filesystem::path folder = out_dir_.path();
  // The parts belong together by container and log name, so the driver's stderr is made of three
  // files and holds nothing of the executor's stdout.
  EXPECT_EQ(ReadAll(folder / ("appid_application_1_0001_" + driver + "_driver_stderr.log")),
            "driver 1\ndriver 2\ndriver 3\n");
  EXPECT_EQ(ReadAll(folder / ("appid_application_1_0001_" + executor + "_executor_stdout.log")),
            "executor 1\nexecutor 2\nexecutor 3\n");
  EXPECT_EQ(ReadAll(folder / "appid_application_1_0001_container_1_01_000003_executor_stdout.log"), "elsewhere\n");
  EXPECT_EQ(Saved().size(), 4u);  // the three logs and the emptied temporary folder
  EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp"));
}

// Names that the file naming makes alike, and a name too long for the file system: every
// log is saved, each under a name of its own; a log's usual name stays its own.
TEST_F(SparkLogsTest, LogsWhoseNamesCollideOrAreTooLongAreAllSaved) {
  // "appid_application_1_0001_container_d_executor_" has 46 characters, so with 240 more and
  // ".log" the name would have 290, above the limit of 255. The second long name differs only in
  // its last character, so cutting off the end alone would make the two alike.
  const std::string long_name(240, 'x');
  const std::vector<NodeFile> files = {{"node_45454",
                                        1000,
                                        {{"container_a/b", "stdout", "slash\n"},
                                         {"container_a_b", "stdout", "underscore\n"},
                                         {"container_c", "std/out", "log slash\n"},
                                         {"container_c", "std_out", "log underscore\n"},
                                         {"container_d", long_name, "long 1\n"},
                                         {"container_d", long_name + "y", "long 2\n"}}}};
  AnswerLogSteps(*fake_, files, {0});
  std::string out = Run({"--executor", "--applicationID", "application_1_0001"});
  EXPECT_EQ(status_, 0) << out;
  // The six contents differ from each other, so a set of six proves that no log was lost or
  // overwritten, whatever names the long ones were given.
  std::set<std::string> contents;
  for (const std::string& name : Saved()) {
    EXPECT_LE(name.size(), 255u) << name;
    // The output must announce the name really used, also where it was shortened or numbered.
    EXPECT_NE(out.find("Creating output file '" + (out_dir_.path() / name).string() + "'...\nOK\n"), std::string::npos)
        << out;
    contents.insert(ReadAll(out_dir_.path() / name));
  }
  EXPECT_EQ(contents, (std::set<std::string>{"slash\n", "underscore\n", "log slash\n", "log underscore\n", "long 1\n",
                                             "long 2\n"}));
  const std::string prefix = out_dir_.path().string() + "/appid_application_1_0001_";
  // "/" becomes "_" in a file name, so "container_a/b" and "container_a_b" want the same one. The
  // first log read keeps the usual name, and the second gets ".2" before ".log".
  EXPECT_EQ(ReadAll(prefix + "container_a_b_executor_stdout.log"), "slash\n");
  EXPECT_EQ(ReadAll(prefix + "container_c_executor_std_out.log"), "log slash\n");
  EXPECT_EQ(ReadAll(prefix + "container_a_b_executor_stdout.2.log"), "underscore\n");
  EXPECT_EQ(ReadAll(prefix + "container_c_executor_std_out.2.log"), "log underscore\n");
}

// Not in the usual folder: the cluster's yarn-site from Ambari and the application's owner
// from the ResourceManager say where else to look, and the first folder that exists is read.
TEST_F(SparkLogsTest, LogsOutsideTheUsualFolderAreFoundWhereYarnSiteAndTheOwnerPutThem) {
  const std::string app = "application_1_0001";
  const std::string driver = "container_1_01_000001";
  // The answers in order: state, attempts, the usual folder missing, the cluster's name, its
  // yarn-site, the application's owner, and the first of the owner's folders missing. The node
  // file then adds the listing of the second folder, a status and the content, which makes ten.
  fake_->Then(Answer::Json(200, R"({"state":"FINISHED"})"))
      .Then(Answer::Json(200, R"({"appAttempts":{"appAttempt":[{"containerId":")" + driver +
                                  R"(","logsLink":"http://node:8042/node/containerlogs/c/u"}]}})"))
      .Then(NoSuchFolder())
      .Then(Answer::Json(200, R"({"items":[{"Clusters":{"cluster_name":"c1"}}]})"))
      .Then(Answer::Json(200, R"({"items":[{"configurations":[{"type":"yarn-site","properties":{)"
                              R"("yarn.nodemanager.remote-app-log-dir":"/app-logs"}}]}]})"))
      .Then(Answer::Json(200, R"({"app":{"id":"application_1_0001","user":"alice"}})"))
      .Then(NoSuchFolder());
  AnswerNodeFile(*fake_, {"node_45454", 1, {{driver, "stderr", "found\n"}}});
  // Captures the trace lines, which are checked below against the folders really listed.
  test_support::TraceCapture trace;
  std::string out = Run({"--driver", "--applicationID", app});
  EXPECT_EQ(status_, 0) << out;
  EXPECT_NE(out.find("Locating spark driver logs in HDFS...\nOK\nDownloading log file 'node_45454'...\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(ReadAll(out_dir_.path() / ("appid_" + app + "_" + driver + "_driver_stderr.log")), "found\n");
  // The usual folder comes first. The other two combine the directory from yarn-site with the
  // owner alice, and the form with a bucket, 0001 for this application, is tried before the plain
  // one.
  const std::vector<std::string> folders = {"/app-logs/livy/logs/" + app,
                                            "/app-logs/alice/bucket-logs-tfile/0001/" + app,
                                            "/app-logs/alice/logs-tfile/" + app};
  auto requests = fake_->requests();
  // The search ends at the first folder that exists, so "/app-logs/alice/logs" and livy's folders
  // under the same root are not asked for.
  EXPECT_EQ(Listed(requests), folders);
  ASSERT_EQ(requests.size(), 10u);
  // The cluster's name from this answer, c1, is part of the next request's path, so the order of
  // the two is fixed.
  EXPECT_EQ(requests[3].url, "https://h:9443/api/v1/clusters");
  EXPECT_EQ(requests[4].url,
            "https://h:9443/api/v1/clusters/c1/configurations/service_config_versions?is_current=true&"
            "service_name.in(YARN)");
  EXPECT_EQ(requests[5].url, std::string(kApps) + "/" + app);
  EXPECT_NE(requests[9].url.find("/webhdfs/v1/app-logs/alice/logs-tfile/" + app + "/node_45454?"), std::string::npos)
      << requests[9].url;
  // Other trace lines may stand between these, so only those about the search are kept. There must
  // be one per folder, in the order of the search.
  std::vector<std::string> looked;
  for (const std::string& line : trace.lines()) {
    if (line.starts_with("Looking for the aggregated logs in ")) looked.push_back(line);
  }
  ASSERT_EQ(looked.size(), folders.size());
  for (size_t i = 0; i < folders.size(); ++i)
    EXPECT_EQ(looked[i], "Looking for the aggregated logs in '" + folders[i] + "'");
}

// Where no folder exists, the failure names every folder looked in; Ambari or the
// ResourceManager failing to answer leaves Hadoop's defaults and livy; a folder that cannot
// be read for another reason ends the search with that failure.
TEST_F(SparkLogsTest, WhereNoFolderOfTheLogsExistsTheFailureNamesThemAll) {
  const std::string app = "application_1_0001";
  // The start shared by the failures in which no folder was found: the usual folder with its own
  // error, then the list of the others.
  const std::string usual = "Cannot find driver log from HDFS: Cannot read HDFS directory '/app-logs/livy/logs/" + app +
                            "': File not found; nor are they in ";
  // The root is /tmp/logs where yarn-site gave no directory. Under it three layouts are tried for
  // each user: with a bucket, without one, and the plain "logs" folder.
  const std::string livy_defaults = "'/tmp/logs/livy/bucket-logs-tfile/0001/" + app + "', '/tmp/logs/livy/logs-tfile/" +
                                    app + "', '/tmp/logs/livy/logs/" + app + "'";
  const Answer clusters = Answer::Json(200, R"({"items":[{"Clusters":{"cluster_name":"c1"}}]})");
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // after the usual folder's
    std::string failure;
  };
  // If the cluster list fails, the yarn-site is not asked for, so the first case has two answers
  // before its folders and the others three. With livy as the owner the three folders are tried
  // once, not twice. An owner like "../../x" is kept out of the paths. With bob there are six
  // folders, his before livy's, and a 403 on his second ends the search there.
  const Case cases[] = {
      {"Ambari and the ResourceManager fail",
       {Answer::Json(500, "{}"), Answer::Fail("Couldn't connect to server"), NoSuchFolder(), NoSuchFolder(),
        NoSuchFolder()},
       usual + livy_defaults},
      {"Ambari answers another record, the owner is livy",
       {clusters, Answer::Html(200, "<html/>"), Answer::Json(200, R"({"app":{"user":"livy"}})"), NoSuchFolder(),
        NoSuchFolder(), NoSuchFolder()},
       usual + livy_defaults},
      {"an owner that is no folder's name",
       {clusters, Answer::Json(200, R"({"items":[]})"), Answer::Json(200, R"({"app":{"user":"../../x"}})"),
        NoSuchFolder(), NoSuchFolder(), NoSuchFolder()},
       usual + livy_defaults},
      {"the owner's folders, then livy's",
       {clusters, Answer::Json(200, R"({"items":[]})"), Answer::Json(200, R"({"app":{"user":"bob"}})"), NoSuchFolder(),
        NoSuchFolder(), NoSuchFolder(), NoSuchFolder(), NoSuchFolder(), NoSuchFolder()},
       usual + "'/tmp/logs/bob/bucket-logs-tfile/0001/" + app + "', '/tmp/logs/bob/logs-tfile/" + app +
           "', '/tmp/logs/bob/logs/" + app + "', " + livy_defaults},
      {"a folder refused",
       {clusters, Answer::Json(200, R"({"items":[]})"), Answer::Json(200, R"({"app":{"user":"bob"}})"), NoSuchFolder(),
        Answer::Json(403, R"({"RemoteException":{"exception":"AccessControlException","message":"no"}})")},
       "Cannot find driver log from HDFS: Cannot read HDFS directory '/tmp/logs/bob/logs-tfile/" + app +
           "': Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = std::make_shared<FakeTransport>();
    fake_->Then(Answer::Json(200, R"({"state":"FINISHED"})"))
        .Then(Answer::Json(200, R"({"appAttempts":{"appAttempt":[]}})"))
        .Then(NoSuchFolder());
    for (const Answer& answer : c.answers) fake_->Then(answer);
    std::string out = Run({"--driver", "--applicationID", app});
    EXPECT_EQ(status_, 1);
    EXPECT_NE(out.find("Locating spark driver logs in HDFS...\nFAILED\n" + c.failure + "\n"), std::string::npos) << out;
    // The three are the state, the attempts and the usual folder. An equal count shows that each
    // folder named in the failure was asked for once, and none after a refusal.
    EXPECT_EQ(fake_->requests().size(), 3 + c.answers.size());
    EXPECT_TRUE(Saved().empty());
  }
}

// The driver step fails when the file it read holds no log of the driver's container, or
// when YARN named no container; the executors' step may find no log and still succeed.
TEST_F(SparkLogsTest, ADriverWithoutALogFailsNamingTheContainerAndTheFile) {
  const std::string app = "application_1_0001";
  // The failure names the full HDFS path of the file that was read, so that the user can look into
  // it.
  const std::string file = "/app-logs/livy/logs/" + app + "/node_45454";
  // The attempt names the driver's container and, through the host of the logs link, the node
  // whose file is read.
  const std::string with_driver =
      R"({"appAttempts":{"appAttempt":[{"containerId":"container_1_01_000001","logsLink":"http://node_45454:8042/x"}]}})";
  struct Case {
    const char* name;
    const char* option;
    std::string attempts;
    NodeFile node;
    int status;
    std::string last;  // how the output ends
  };
  // In the first two cases the file holds only the log of container 2, so the driver step has
  // nothing to save. Without an attempt the file is still downloaded, and the failure then says
  // that YARN named no container. In the third case the only log is the driver's own, which the
  // executor step leaves out, and it ends with OK.
  const Case cases[] = {
      {"the driver's container not in the file",
       "--driver",
       with_driver,
       {"node_45454", 1, {{"container_1_01_000002", "stdout", "executor\n"}}},
       1,
       "Please wait...\nFAILED\nNo log of driver container 'container_1_01_000001' in '" + file + "'.\n"},
      {"no attempt",
       "--driver",
       R"({"appAttempts":{"appAttempt":[]}})",
       {"node_45454", 1, {{"container_1_01_000002", "stdout", "executor\n"}}},
       1,
       "Please wait...\nFAILED\nNo log of the driver container in '" + file +
           "': YARN reported no attempt of application '" + app + "'.\n"},
      {"executors without a log",
       "--executor",
       with_driver,
       {"node_45454", 1, {{"container_1_01_000001", "stderr", "driver\n"}}},
       0,
       "Please wait...\nOK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = std::make_shared<FakeTransport>();
    fake_->Then(Answer::Json(200, R"({"state":"FINISHED"})")).Then(Answer::Json(200, c.attempts));
    // The file is listed and downloaded in each case: that a log is missing shows only once the
    // content has been read.
    AnswerNodeFile(*fake_, c.node);
    std::string out = Run({c.option, "--applicationID", app});
    EXPECT_EQ(status_, c.status) << out;
    EXPECT_NE(out.find(c.last), std::string::npos) << out;
    EXPECT_TRUE(Saved().empty());
  }
}

// A real IFile, a cycle under way after it (bytes no index names), and its checksum file.
TEST_F(SparkLogsTest, AChecksumFileEndsItsNodeFileWhereTheLastCycleEnded) {
  const char* root = std::getenv("QUILLON_TEST_DATA");
  ASSERT_NE(root, nullptr) << "QUILLON_TEST_DATA names the tests' data folder (ctest sets it)";
  const std::string ifile = ReadAll(std::filesystem::path(root) / "aggregated-logs" / "localhost_9999_1517727668513");
  const std::string app = "application_123456_0001";
  const std::string container = "container_123456_0001_01_000001";
  // Writes a number with its highest byte first, in the given width: 14 in 4 bytes is 00 00 00 0e,
  // and 1228 in 8 bytes ends in 04 cc.
  auto big_endian = [](int64_t value, size_t bytes) {
    std::string out(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) out[bytes - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
  };
  struct Case {
    const char* name;
    std::string checksum;
    int status;
    std::string last;  // the output's last lines
  };
  // The checksum file holds the length of a name, the name, and the valid length of the node file.
  // "localhost_9999" has 14 characters. The damaged one stops after the name, at offset 4 + 14 =
  // 18, where the 8 bytes of the length should start.
  const Case cases[] = {
      {"the valid length", big_endian(14, 4) + "localhost_9999" + big_endian(1228, 8), 0,
       "_driver_test1.log'...\nOK\n"},
      {"a damaged checksum file", big_endian(14, 4) + "localhost_9999", 1,
       "FAILED\nCannot download driver logs from HDFS: invalid checksum file '/app-logs/livy/logs/" + app +
           "/localhost_9999-checksum': truncated checksum file length at offset 18: needs 8 bytes, 0 left\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is shared by the cases, and the count at the end must not include the logs saved
    // by the one before.
    for (const std::string& name : Saved()) std::filesystem::remove(out_dir_.path() / name);
    fake_ = std::make_shared<FakeTransport>();
    // The listed length of the node file is 7 more than the IFile, for the line end and six more
    // bytes that are served after it. Only the checksum file tells where the valid part ends.
    nlohmann::json listing = nlohmann::json::array(
        {{{"pathSuffix", "localhost_9999"}, {"type", "FILE"}, {"length", ifile.size() + 7}},
         {{"pathSuffix", "localhost_9999-checksum"}, {"type", "FILE"}, {"length", c.checksum.size()}}});
    // After the listing the checksum file's status and content come first, then those of the node
    // file. The damaged case ends before the last two are asked for.
    fake_->Then(Answer::Json(200, R"({"state":"FINISHED"})"))
        .Then(Answer::Json(200, R"({"appAttempts":{"appAttempt":[{"containerId":")" + container +
                                    R"(","logsLink":"http://localhost:8042/x"}]}})"))
        .Then(Answer::Json(200, nlohmann::json{{"FileStatuses", {{"FileStatus", listing}}}}.dump()))
        .Then(
            Answer::Json(200, nlohmann::json{{"FileStatus", {{"type", "FILE"}, {"length", c.checksum.size()}}}}.dump()))
        .Then(Answer::Json(200, c.checksum))
        .Then(
            Answer::Json(200, nlohmann::json{{"FileStatus", {{"type", "FILE"}, {"length", ifile.size() + 7}}}}.dump()))
        .Then(Answer::Json(200, ifile + "\nxxxxxx"));
    std::string out = Run({"--driver", "--applicationID", app});
    EXPECT_EQ(status_, c.status) << out;
    EXPECT_NE(out.find(c.last), std::string::npos) << out;
    // The checksum file has to be read before the node file, since it decides how much of that
    // file counts.
    EXPECT_EQ(Downloaded(fake_->requests()).at(0), "localhost_9999-checksum");
    // The driver's container has two logs in the real file, test1 and test2. A damaged checksum
    // file leaves nothing saved, as the node file is not read by guesswork.
    EXPECT_EQ(Saved().size(), c.status == 0 ? 2u : 0u);
  }
}

}  // namespace
}  // namespace commands
