#pragma once
// What a command reaches of its host: the plugin's settings store, its directory, and the
// host settings and environment that matter to the plugin.

#include <memory>
#include <string>

#include "os/environment.h"
#include "plugin/host_config.h"
#include "plugin/plugin_config.h"

namespace plugin {

class PluginContext {
 public:
  // `environment` is the run's, borrowed for the context's life.
  PluginContext(HostConfig host, std::unique_ptr<PluginConfig> config, std::string plugin_path,
                const os::Environment& environment);

  PluginConfig& GetPluginConfig() { return *config_; }
  const std::string& PluginDirectory() const { return plugin_path_; }
  const std::string& Locale() const { return host_.Locale; }
  // The run's environment: what the settings of a command are decided from.
  const os::Environment& environment() const { return environment_; }
  // VELMORA_TRACE when not empty, else the host's trace setting.
  std::string Trace() const;
  // VELMORA_COLOR when not empty, else the host's colour setting.
  std::string ColorEnabled() const;
  std::string CommandNamespace() const;
  // VELMORA_CLI when not empty, else "vx".
  std::string CLIName() const;

 private:
  HostConfig host_;
  std::unique_ptr<PluginConfig> config_;
  std::string plugin_path_;
  const os::Environment& environment_;
};

// Builds the context of the named plugin. The host configuration must load; its error
// reads "configuration error: " and the cause. The settings file is not read yet.
// `warn` hears about a settings file whose unusable content was set aside.
util::Result<std::unique_ptr<PluginContext>> GetPluginContext(const std::string& plugin_name,
                                                              const os::Environment& environment,
                                                              DiskPersistor::WarnFunc warn);

}  // namespace plugin
