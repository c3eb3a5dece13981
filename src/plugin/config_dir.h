#pragma once
// Where the host keeps its configuration: the directory rules shared by the plugin
// and the host stand-in.

#include <string>

#include "os/environment.h"

namespace plugin {

// HOMEDRIVE followed by HOMEPATH; when that is empty USERPROFILE; then HOME.
std::string UserHomeDir(const os::Environment& environment);
// $VELMORA_HOME/.velmora when VELMORA_HOME is not empty, else UserHomeDir()/.velmora.
std::string ConfigDir(const os::Environment& environment);
// ConfigDir()/config.json: the host configuration file.
std::string ConfigFilePath(const os::Environment& environment);
// ConfigDir()/plugins
std::string PluginRepoDir(const os::Environment& environment);
// PluginRepoDir()/name
std::string PluginDir(const os::Environment& environment, const std::string& name);
// Creates ConfigDir()/tmp (0755, with parents); failures are ignored.
void PrepareTmpDir(const os::Environment& environment);

}  // namespace plugin
