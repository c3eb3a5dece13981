#pragma once
// The plugin as the host drives it: the metadata request, and the dispatch of one command
// with its exit status and the last-resort recovery.

#include <string>
#include <vector>

#include "plugin/metadata.h"
#include "plugin/plugin_context.h"

namespace commands {

class TarnelPlugin {
 public:
  plugin::PluginMetadata GetMetadata() const;
  // Runs the command named by args[0]; returns the process exit status.
  int Run(plugin::PluginContext& context, const std::vector<std::string>& args) const;
};

// The host protocol: answers "SendMetadata" alone, otherwise builds the context and
// dispatches. Returns the process exit status.
int Start(const TarnelPlugin& plugin, const std::vector<std::string>& args);

}  // namespace commands
