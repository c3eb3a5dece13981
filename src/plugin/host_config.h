#pragma once
// The host's own configuration file (config.json in the configuration directory), of
// which the plugin reads the locale and the trace and colour settings.

#include <string>

#include "util/result.h"

namespace plugin {

struct HostConfig {
  std::string Locale;
  std::string Trace;
  std::string ColorEnabled;
};

// A missing file is an empty configuration; a file that is not a JSON object, or whose
// members have the wrong types, is an error.
util::Result<HostConfig> LoadHostConfig(const std::string& path);

}  // namespace plugin
