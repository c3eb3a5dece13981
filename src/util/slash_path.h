#pragma once
// Paths of the cluster's file system: "/"-separated whatever the local system uses.

#include <string>
#include <string_view>

namespace util {

// The shortest lexically equal path: repeated slashes collapsed, "." and ".." resolved
// ("" gives ".", and ".." above the root stays at the root).
std::string CleanPath(std::string_view path);
// The last element ("" gives ".", trailing slashes ignored, "/" gives "/").
std::string BasePath(std::string_view path);
// `path` if absolute, else `dir` + "/" + `path`, cleaned.
std::string ResolvePath(std::string_view dir, std::string_view path);

}  // namespace util
