#pragma once
// Aligns tab-separated text into columns. A cell is text terminated by a tab; the text
// after the last tab of a line is not part of any column. Consecutive lines that have a
// cell in a column form a block, and every cell of a block is padded with blanks to the
// widest cell of the block plus `padding`. Widths count characters, not bytes.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace style {

std::string AlignColumns(std::string_view text, size_t padding);

// AlignColumns for a table whose lines all have the same number of cells, taken one line
// at a time so that the text of every line is never held at once: each line is measured,
// then each is written. The last cell of a line is not padded, as after a line's last tab.
class ColumnWidths {
 public:
  explicit ColumnWidths(size_t padding) : padding_(padding) {}

  // Widens the columns for one line's cells. False, measuring nothing, when a cell holds
  // a tab or a line feed: only AlignColumns knows how such a table is laid out.
  bool Measure(std::span<const std::string> cells);
  // Appends the line, aligned, with its line feed.
  void Write(std::span<const std::string> cells, std::string& out) const;

 private:
  size_t padding_;
  std::vector<size_t> widths_;
};

}  // namespace style
