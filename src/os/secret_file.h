#pragma once
// A secret kept in a file of its owner's, for scripts: read only from a regular file that
// belongs to the user running the program and that no one else may read or write.

#include <string>

#include "util/result.h"

namespace os {

// The first line of the file at `path` (without its line end), or why it cannot be used: the
// file cannot be opened, is no regular file, belongs to another user, is open to others (group
// or world permission bits), or its first line is empty. Errors are kUsage and name the path.
util::Result<std::string> ReadSecretFile(const std::string& path);

}  // namespace os
