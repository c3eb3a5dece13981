/*
 * Checks the file system command at two depths. The first tests call helpers directly: mode
 * strings, listing times and rows, and the resolving of slash-separated paths. The others run the
 * whole command against a scripted transport: a test queues the server's answers, runs a
 * subcommand, then compares the printed text, the exit status and sometimes the requests sent.
 * Colour, terminal and time zone settings are process-wide, so a test sets what it depends on
 * before it runs anything.
 */
#include "commands/file_system.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_run.h"
#include "commands/file_system_handlers.h"
#include "rest/fake_transport.h"
#include "style/color.h"
#include "temp_dir.h"
#include "terminal/display_text.h"
#include "util/slash_path.h"

namespace commands::file_system {
namespace {

// Each octal digit becomes one rwx triple, so 755 gives rwx, r-x, r-x. The leading 1 of 1777
// leaves no mark in the string, and text that is not octal, or is empty, gives nine dashes after
// the type character.
TEST(FileSystemListing, ModeStrings) {
  EXPECT_EQ(ModeString("DIRECTORY", "755"), "drwxr-xr-x");
  EXPECT_EQ(ModeString("FILE", "644"), "-rw-r--r--");
  EXPECT_EQ(ModeString("DIRECTORY", "1777"), "drwxrwxrwx");
  EXPECT_EQ(ModeString("FILE", "9x"), "----------");
  EXPECT_EQ(ModeString("FILE", ""), "----------");
}

TEST(FileSystemListing, TimeInTheLocalZone) {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  // The value is in milliseconds. It is 13:03:11 UTC, and 6 March falls before the last Sunday of
  // March, so the zone rule gives CET, one hour ahead.
  EXPECT_EQ(ListingTime(1520341391000), "Tue Mar  6 14:03:11 CET 2018");
  EXPECT_EQ(ListingRow({.Group = "g",
                        .Length = 12,
                        .ModificationTime = 1520341391000,
                        .Owner = "o",
                        .PathSuffix = "a b",
                        .Permission = "644",
                        .Replication = 3,
                        .Type = "FILE"}),
            "-rw-r--r--\t3\to\tg\t12\tTue Mar  6 14:03:11 CET 2018\ta b\n");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(FileSystemListing, ServerControlCharactersAreEscapedOnlyOnATerminal) {
  style::SetColorsEnabled(false);
  std::string listing = R"({"FileStatuses":{"FileStatus":[{"pathSuffix":"evil\u001b]0;x\u0007",
      "owner":"o\u001b[2J","group":"g\r","type":"FILE","permission":"644","length":1,"replication":1,
      "modificationTime":0}]}})";
  // Ending on false leaves the flag off for the tests that follow.
  for (bool terminal : {true, false}) {
    terminal::SetOutputIsTerminal(terminal);
    auto fake = std::make_shared<rest::testing::FakeTransport>();
    fake->Then(rest::testing::Answer::Json(200, listing));
    auto run = test_support::RunCommand(FileSystemCmd(), fake, {"--user", "u", "--password", "p", "ls", "/d"});
    EXPECT_EQ(run.status, 0) << run.out;
    if (terminal) {
      // Escapes are three octal digits: ESC (27) is \033, carriage return (13) is \015. The two
      // spaces are the column gap.
      EXPECT_NE(run.out.find("o\\033[2J  g\\015"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("evil\\033]0;x\\007\n"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find("o\x1b[2J  g\r"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("evil\x1b]0;x\x07\n"), std::string::npos) << run.out;
    }
  }
}

TEST(SlashPath, ResolutionAgainstTheHomeDirectory) {
  struct {
    const char* path;
    const char* resolved;
  } cases[] = {{"/abs//x", "/abs//x"},         {".", "/user/u"},    {"", "/user/u"}, {"../x", "/user/x"},
               {"a//b/./c/..", "/user/u/a/b"}, {"../../../..", "/"}};
  // An absolute path comes back untouched, double slash included. A relative one is folded onto
  // the home: a//b/./c/.. adds a and b, while surplus .. steps stop at the root.
  for (const auto& c : cases) EXPECT_EQ(util::ResolvePath("/user/u", c.path), c.resolved) << c.path;
  EXPECT_EQ(util::ResolvePath("", "a/../b"), "b");
  EXPECT_EQ(util::BasePath("/data/a.txt"), "a.txt");
  EXPECT_EQ(util::BasePath("dir/."), ".");
  EXPECT_EQ(util::BasePath("dir/"), "dir");
}

using rest::testing::Answer;
using rest::testing::FakeTransport;

constexpr const char* kWebHDFS = "https://h:8443/gateway/default/webhdfs/v1";
constexpr const char* kRefused = "Error response from server. Status code: 401; message: <html>no</html>";

class FileSystemCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { style::SetColorsEnabled(false); }

  // `args` is a copy, so callers can still use their own list afterwards, as the last test does
  // with args[0].
  std::string Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--user", "u", "--password", "p"});
    auto run = test_support::RunCommand(FileSystemCmd(), fake_, args);
    status_ = run.status;
    return run.out;
  }
  // The run failed with a text that begins with `text`.
  void ExpectFailed(const std::string& out, const std::string& text) {
    EXPECT_NE(out.find("FAILED\n" + text), std::string::npos) << out;
    EXPECT_EQ(status_, 1) << out;
  }

  std::shared_ptr<FakeTransport> fake_ = std::make_shared<FakeTransport>();
  test_support::TempDir dir_;
  int status_ = -1;
};

TEST_F(FileSystemCommandTest, AListingAnsweredWithoutEntriesFails) {
  fake_->Then(Answer::Json(200, "{}"));
  std::string out = Run({"ls", "/user/u"});
  ExpectFailed(out, "Cannot read HDFS directory '/user/u': ");
  EXPECT_NE(out.find(R"(the answer holds no "FileStatuses")"), std::string::npos) << out;
  EXPECT_EQ(out.find("Found"), std::string::npos) << out;
}

TEST_F(FileSystemCommandTest, TransfersRefusedByTheGatewayShowItsAnswer) {
  std::string local = (dir_.path() / "a.txt").string();
  // The temporary stream closes at the end of this statement, so the content is on disk before put
  // reads it.
  std::ofstream(local) << "x";
  fake_->Then(Answer::Html(401, "<html>no</html>"));
  ExpectFailed(Run({"put", local, "/user/u/a.txt"}),
               "Cannot write HDFS file '" + local + "': Create failed: " + kRefused);

  fake_ = std::make_shared<FakeTransport>();
  for (int i = 0; i < 3; ++i) fake_->Then(Answer::Html(401, "<html>no</html>"));  // two status reads, then OPEN
  ExpectFailed(Run({"get", "/user/u/a.txt", (dir_.path() / "b.txt").string()}),
               "Cannot read HDFS file '/user/u/a.txt': " + std::string(kRefused));
}

// Without the home directory a relative path names nothing: the run stops at that error.
TEST_F(FileSystemCommandTest, ARelativePathNeedsTheHomeDirectory) {
  // One relative HDFS path is enough, as mv shows with its absolute source.
  const std::vector<std::string> runs[] = {{"ls", "x"}, {"mkdir", "x"}, {"mv", "/a", "x"}, {"get", "x", "y"}};
  for (const auto& args : runs) {
    fake_ = std::make_shared<FakeTransport>();
    fake_->Then(Answer::Html(401, "<html>no</html>"));
    ExpectFailed(Run(args), "Cannot get HDFS home directory: " + std::string(kRefused));
    // One request means nothing was sent after the refused lookup; the assertion also guards the
    // index below.
    ASSERT_EQ(fake_->requests().size(), 1u) << args[0];
    EXPECT_EQ(fake_->requests()[0].url, std::string(kWebHDFS) + "?op=GETHOMEDIRECTORY") << args[0];
  }
}

}  // namespace
}  // namespace commands::file_system
