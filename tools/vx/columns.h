#pragma once
// Aligned columns for the host's listings: every column but the last is padded to its
// widest cell plus a gap of three blanks.

#include <string>
#include <vector>

namespace vx {

using Row = std::vector<std::string>;

// The rows as lines, each starting with `indent` and ending with a line feed. Widths
// count characters (UTF-8 code points), not bytes; trailing blanks are not written.
std::string FormatColumns(const std::vector<Row>& rows, const std::string& indent);

}  // namespace vx
