// The new lines of a Livy log read after read: a growing section, one that reached Livy's
// cap and rolls, one that rolled past everything printed, repeated lines, and the split of
// the log into its sections.

#include "commands/jobs/livy_log_follower.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace commands {
namespace {

using Lines = std::vector<std::string>;

// Lines "<prefix><first>" to "<prefix><last>".
Lines Numbered(int first, int last, const std::string& prefix = "line ") {
  Lines lines;
  for (int i = first; i <= last; ++i) lines.push_back(prefix + std::to_string(i));
  return lines;
}

struct Read {
  Lines section;
  Lines printed;  // what this read adds
  bool lost = false;
};

struct Case {
  const char* name;
  std::vector<Read> reads;
};

TEST(SectionFollower, PrintsEachLineOnce) {
  const std::vector<Case> cases = {
      {"a growing section", {{Numbered(1, 3), Numbered(1, 3)}, {Numbered(1, 5), Numbered(4, 5)}, {Numbered(1, 5), {}}}},
      {"a section at its cap that rolls by less than it holds",
       {{Numbered(1, 200), Numbered(1, 200)},
        {Numbered(31, 230), Numbered(201, 230)},
        {Numbered(230, 429), Numbered(231, 429)}}},
      {"a section that rolled past all that was printed",
       {{Numbered(1, 200), Numbered(1, 200)}, {Numbered(401, 600), Numbered(401, 600), true}}},
      {"a short section that grew past the cap between two reads",
       {{Numbered(1, 5), Numbered(1, 5)}, {Numbered(300, 499), Numbered(300, 499), true}}},
      {"a section replaced by a shorter one", {{Numbered(1, 5), Numbered(1, 5)}, {{"exception"}, {"exception"}}}},
      {"repeated lines: the longest overlap wins",
       {{{"a", "x", "x"}, {"a", "x", "x"}}, {{"x", "x", "x", "b"}, {"x", "b"}}, {{"x", "b", "x"}, {"x"}}}},
      {"the same line over and over at the cap", {{Lines(200, "x"), Lines(200, "x")}, {Lines(200, "x"), {}}}},
      {"an overlap that is not at the start of what was printed",
       {{{"a", "b", "a", "b"}, {"a", "b", "a", "b"}}, {{"a", "b", "c"}, {"c"}}}},
      {"empty sections", {{{}, {}}, {{"first"}, {"first"}}, {{}, {}}, {{"second"}, {"second"}}}},
  };
  for (const Case& c : cases) {
    SectionFollower follower;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      const Read& read = c.reads[i];
      SectionNews news = follower.Next(read.section);
      EXPECT_EQ(news.lines, read.printed) << c.name << ", read " << i;
      EXPECT_EQ(news.lost, read.lost) << c.name << ", read " << i;
    }
  }
}

// A job printing far more than the cap, read every so often: every line it printed while
// its section held it is printed once, in order, and each gap is marked once.
TEST(SectionFollower, FollowsALongJobThroughTheCap) {
  SectionFollower follower;
  Lines printed;
  int losses = 0;
  constexpr int kCap = 200;
  int end = 7;
  for (; end <= 5000; end += 37) {
    SectionNews news = follower.Next(Numbered(std::max(1, end - kCap + 1), end));
    losses += news.lost ? 1 : 0;
    printed.insert(printed.end(), news.lines.begin(), news.lines.end());
  }
  EXPECT_EQ(losses, 0);
  EXPECT_EQ(printed, Numbered(1, end - 37));
}

TEST(SplitLivyLog, SplitsAtTheMarkers) {
  struct SplitCase {
    const char* name;
    Lines log;
    LivyLogSections want;
  };
  const std::vector<SplitCase> cases = {
      {"all three sections",
       {"stdout: ", "o1", "o2", "\nstderr: ", "e1", "\nYARN Diagnostics: ", "d1"},
       {{"o1", "o2"}, {"e1"}, {"d1"}}},
      {"empty sections", {"stdout: ", "\nstderr: ", "\nYARN Diagnostics: "}, {}},
      {"an empty log", {}, {}},
      {"lines before any marker are output", {"o1", "\nstderr: ", "e1"}, {{"o1"}, {"e1"}, {}}},
      {"a line that reads like the stdout marker inside the output",
       {"stdout: ", "stdout: ", "\nstderr: "},
       {{"stdout: "}, {}, {}}},
      {"a stderr marker inside the diagnostics",
       {"stdout: ", "\nstderr: ", "\nYARN Diagnostics: ", "\nstderr: ", "d\nmore"},
       {{}, {}, {"\nstderr: ", "d\nmore"}}},
  };
  for (const SplitCase& c : cases) {
    LivyLogSections got = SplitLivyLog(c.log);
    EXPECT_EQ(got.out, c.want.out) << c.name;
    EXPECT_EQ(got.err, c.want.err) << c.name;
    EXPECT_EQ(got.diagnostics, c.want.diagnostics) << c.name;
  }
}

}  // namespace
}  // namespace commands
