/*
 * Checks column layout by two routes: AlignColumns pads the tab-ended cells of one finished text,
 * while ColumnWidths measures all lines first and then writes them one by one. For tables whose
 * lines have equal cell counts both must give the same output. Measure must refuse cells that hold
 * a tab or a line feed.
 */
#include "style/columns.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace style {
namespace {

TEST(AlignColumns, CellsArePaddedToTheWidestOfTheirBlock) {
  EXPECT_EQ(AlignColumns("a\tbbb\tc\t\ndddd\te\tf\t\n", 1), "a    bbb c \ndddd e   f \n");
  // A line without a cell in a column ends that column's block.
  EXPECT_EQ(AlignColumns("aaaa\tb\t\nno tabs\nc\td\t\n", 1), "aaaa b \nno tabs\nc d \n");
  // Width is counted in characters, not bytes: "ä" is two bytes in UTF-8 but one column, so it
  // gets three spaces to reach 2 + 2 = 4.
  EXPECT_EQ(AlignColumns("ä\tx\t\nab\ty\t\n", 2), "ä   x  \nab  y  \n");
}

TEST(ColumnWidths, LinesOfEqualCellsComeOutAsAlignColumnsLaysThemOut) {
  using Lines = std::vector<std::vector<std::string>>;
  const Lines tables[] = {
      {{"a", "bbb", "c", "last"}, {"dddd", "e", "f", "x"}},
      {{"ä", "x", "é"}, {"ab", "yy", ""}},
      {{"only"}},
      {},
  };
  for (const Lines& lines : tables) {
    ColumnWidths widths(2);
    std::string text;
    for (const auto& cells : lines) {
      ASSERT_TRUE(widths.Measure(cells));
      for (size_t i = 0; i < cells.size(); ++i) text += cells[i] + (i + 1 < cells.size() ? "\t" : "\n");
    }
    std::string out;
    // Writing waits until every line is measured, since a later line can still widen a column.
    for (const auto& cells : lines) widths.Write(cells, out);
    EXPECT_EQ(out, AlignColumns(text, 2)) << text;
  }
  ColumnWidths widths(2);
  EXPECT_FALSE(widths.Measure(std::vector<std::string>{"a\tb", "c"}));
  EXPECT_FALSE(widths.Measure(std::vector<std::string>{"a", "line\nfeed"}));
}

}  // namespace
}  // namespace style
