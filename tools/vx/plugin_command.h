#pragma once
// `vx plugin install PATH` and `vx plugin list`: the plugins installed below the host's
// configuration directory, one folder each (<ConfigDir>/plugins/<name>/<name>).

#include <string>
#include <vector>

namespace vx {

// `args` are the words after "plugin". Returns the exit status of vx.
int PluginCommand(const std::vector<std::string>& args);

}  // namespace vx
