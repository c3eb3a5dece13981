/*
 * Fixes the exact text of aligned terminal output, from the padding of tab-ended cells up to the
 * option and sub-command listings of the command line. Whole strings are compared, so even a
 * change in trailing spaces fails here.
 */
#include "terminal/columns.h"

#include <gtest/gtest.h>

#include "cli/usage.h"

namespace terminal {
namespace {

TEST(AlignColumns, CellsArePaddedToTheWidestOfTheirBlock) {
  // The widest first cell, "dddd", plus 1 of padding makes 5, so "a" is followed by four spaces.
  EXPECT_EQ(AlignColumns("a\tbbb\tc\t\ndddd\te\tf\t\n", 1), "a    bbb c \ndddd e   f \n");
  // A line without a cell in a column ends that column's block.
  EXPECT_EQ(AlignColumns("aaaa\tb\t\nno tabs\nc\td\t\n", 1), "aaaa b \nno tabs\nc d \n");
  EXPECT_EQ(AlignColumns("ä\tx\t\nab\ty\t\n", 2), "ä   x  \nab  y  \n");
}

TEST(DisplayOptions, ValueWordsShareOneColumn) {
  // The third field decides whether the word "value" appears; --unset has none, yet a blank cell
  // keeps its description in line.
  std::string listing = cli::DisplayOptions({{"user", "User name", true}, {"password", "Password", true},
                                             {"unset", "Remove it", false}});
  EXPECT_EQ(listing,
            "   --user     value User name \n"
            "   --password value Password  \n"
            "   --unset          Remove it \n");
}

TEST(SubcommandUsage, RowsSortedWithTheirListing) {
  // mkdir is passed before ls, but the usage lines and the table both come out sorted by name.
  std::string usage = cli::SubcommandUsage("qn", "file-system",
                                           {{"mkdir", "Make a directory", "DIR", "DIR is the directory"},
                                            {"ls", "List a directory", "[DIR]", "DIR defaults to home"}});
  EXPECT_EQ(usage,
            "vx qn file-system [--user <user>] [--password <password>] ls [DIR]\n\tDIR defaults to home\n\n   "
            "vx qn file-system [--user <user>] [--password <password>] mkdir DIR\n\tDIR is the directory\n\n   "
            "\nSUB-COMMANDS:\n"
            "  ls     [DIR]  List a directory  \n"
            "  mkdir  DIR    Make a directory  \n");
}

}  // namespace
}  // namespace terminal
