#pragma once
// A table printed in aligned columns. Rows are buffered until Print; the column widths
// only grow, so a table printed in several parts stays aligned.

#include <ostream>
#include <string>
#include <vector>

namespace terminal {

class Table {
 public:
  // `out` must outlive the table.
  Table(std::ostream& out, std::vector<std::string> headers);

  // One text per column (fewer prints only those); a cell with line feeds makes the row
  // as many lines high as its parts.
  void Add(const std::vector<std::string>& row);
  void Print();

 private:
  void PrintLine(const std::vector<std::string>& cells, bool is_header);

  std::ostream& out_;
  std::vector<std::string> headers_;
  bool header_printed_ = false;
  std::vector<size_t> max_sizes_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace terminal
