#pragma once
// The host's two kinds of request: the metadata request, and one command run with its exit
// status, guarded by the last-resort recovery.

#include <string>
#include <vector>

#include "commands/run_settings.h"
#include "os/environment.h"
#include "plugin/metadata.h"
#include "plugin/plugin_context.h"
#include "terminal/ui.h"

namespace commands {

class Dispatcher {
 public:
  plugin::PluginMetadata GetMetadata() const;
  // Runs the command named by args[0] with a REST client of `settings`; returns its exit
  // status.
  int Run(terminal::UI& ui, plugin::PluginContext& context, const RunSettings& settings,
          const std::vector<std::string>& args) const;
};

// Answers "SendMetadata" alone; otherwise decides the run's settings from `environment`,
// builds the context, sets the locale and runs the command. Anything unexpected on the way
// (an exception) is reported by the recovery handler and ends the run with status 1.
// Returns the process exit status.
int Start(const Dispatcher& dispatcher, const std::vector<std::string>& args, const os::Environment& environment);

}  // namespace commands
