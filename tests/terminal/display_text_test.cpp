#include "terminal/display_text.h"

#include <gtest/gtest.h>

namespace terminal {
namespace {

TEST(DisplayText, EscapesControlsButLineFeedsTabsAndPrintableText) {
  struct {
    std::string_view in;
    std::string out;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"a\tb\nc", "a\tb\nc"},
      {"\x1b]0;owned\x07x", "\\033]0;owned\\007x"},
      {"line\rfake OK", "line\\015fake OK"},
      {std::string_view("nul\0", 4), "nul\\000"},
      {"del\x7f", "del\\177"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\302\\2332J"},
      {"\xc2\x80\xc2\x9f", "\\302\\200\\302\\237"},
      {"caf\xc3\xa9 \xc2\xa0nbsp \xe6\x97\xa5", "caf\xc3\xa9 \xc2\xa0nbsp \xe6\x97\xa5"},
      {"trailing\xc2", "trailing\xc2"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.out;
}

TEST(DisplayText, EscapesOnlyForATerminal) {
  SetOutputIsTerminal(true);
  EXPECT_EQ(ForDisplay("a\x1b[2Jb"), "a\\033[2Jb");
  SetOutputIsTerminal(false);
  EXPECT_EQ(ForDisplay("a\x1b[2Jb"), "a\x1b[2Jb");
}

// Each stream is escaped by what it is: a log's error lines reach a terminal while its
// output goes to a file, and the other way round.
TEST(DisplayText, EachStreamEscapesByItsOwnTerminal) {
  SetOutputIsTerminal(false);
  SetErrorOutputIsTerminal(true);
  EXPECT_EQ(ForErrorDisplay("a\x1b[2Jb"), "a\\033[2Jb");
  EXPECT_EQ(ForDisplay("a\x1b[2Jb"), "a\x1b[2Jb");
  SetOutputIsTerminal(true);
  SetErrorOutputIsTerminal(false);
  EXPECT_EQ(ForErrorDisplay("a\x1b[2Jb"), "a\x1b[2Jb");
  EXPECT_EQ(ForDisplay("a\x1b[2Jb"), "a\\033[2Jb");
  SetOutputIsTerminal(false);
}

}  // namespace
}  // namespace terminal
