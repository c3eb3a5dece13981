#include "commands/file_system.h"

#include <cstdlib>
#include <ctime>
#include <memory>

#include <gtest/gtest.h>

#include "command_run.h"
#include "commands/file_system_handlers.h"
#include "rest/fake_transport.h"
#include "style/color.h"
#include "terminal/display_text.h"
#include "util/slash_path.h"

namespace commands::file_system {
namespace {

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
  for (bool terminal : {true, false}) {
    terminal::SetOutputIsTerminal(terminal);
    auto fake = std::make_shared<rest::testing::FakeTransport>();
    fake->Then(rest::testing::Answer::Json(200, listing));
    auto run = test_support::RunCommand(FileSystemCmd(), fake, {"--user", "u", "--password", "p", "ls", "/d"});
    EXPECT_EQ(run.status, 0) << run.out;
    if (terminal) {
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
  for (const auto& c : cases) EXPECT_EQ(util::ResolvePath("/user/u", c.path), c.resolved) << c.path;
  EXPECT_EQ(util::ResolvePath("", "a/../b"), "b");
  EXPECT_EQ(util::BasePath("/data/a.txt"), "a.txt");
  EXPECT_EQ(util::BasePath("dir/."), ".");
  EXPECT_EQ(util::BasePath("dir/"), "dir");
}

}  // namespace
}  // namespace commands::file_system
