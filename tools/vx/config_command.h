#pragma once
// `vx config`: sets members of the host configuration file that plugins read, keeping
// every other member: --locale LOCALE ("Locale"), --trace VALUE ("Trace"),
// --color true|false ("ColorEnabled"). Several options may be given at once.

#include <string>
#include <vector>

namespace vx {

// `args` are the words after "config". Returns the exit status of vx.
int ConfigCommand(const std::vector<std::string>& args);

}  // namespace vx
