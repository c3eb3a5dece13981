#pragma once
// Where the host keeps its configuration: the directory rules shared by the plugin
// and the host stand-in.

#include <string>

namespace plugin {

// HOMEDRIVE followed by HOMEPATH; when that is empty USERPROFILE; then HOME.
std::string UserHomeDir();
// $VELMORA_HOME/.velmora when VELMORA_HOME is not empty, else UserHomeDir()/.velmora.
std::string ConfigDir();
// ConfigDir()/config.json: the host configuration file.
std::string ConfigFilePath();
// ConfigDir()/plugins
std::string PluginRepoDir();
// PluginRepoDir()/name
std::string PluginDir(const std::string& name);
// Creates ConfigDir()/tmp (0755, with parents); failures are ignored.
void PrepareTmpDir();

}  // namespace plugin
