#pragma once
// `vx NAMESPACE [help]` lists a namespace's commands; `vx NAMESPACE COMMAND [ARGS...]`
// runs the plugin serving the namespace with the command and arguments unchanged.

#include <string>
#include <vector>

namespace vx {

// `args` are the words after the namespace. Returns the exit status of vx: the plugin's
// own for a command, 1 when no plugin serves the namespace or the plugin cannot be run.
int NamespaceCommand(const std::string& namespace_name, const std::vector<std::string>& args);

}  // namespace vx
