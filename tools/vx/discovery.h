#pragma once
// Finding plugins: the installed ones (<ConfigDir>/plugins/<name>/<name>) and the
// `quillon` executable shipped beside vx. An installed plugin wins over the shipped one.

#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace vx {

// The executables of the installed plugins, sorted by plugin name.
std::vector<std::string> InstalledPlugins();

// A plugin that serves a namespace.
struct FoundPlugin {
  std::string executable;
};

// The outcome of a search: the plugin found, if any, and the candidates skipped because
// their metadata could not be read (reported only when nothing was found).
struct PluginSearch {
  std::optional<FoundPlugin> found;
  std::vector<util::Error> failures;
};

// Asks the candidates in order (installed plugins, then the shipped one) and stops at the
// first whose metadata lists `namespace_name`.
PluginSearch FindPluginServing(const std::string& namespace_name);

}  // namespace vx
