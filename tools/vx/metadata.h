#pragma once
// What a plugin says about itself when asked with the single argument "SendMetadata":
// its name, version, the namespaces it serves and their commands.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vx {

struct NamespaceInfo {
  std::string name;
  std::string description;
};

struct CommandInfo {
  std::string namespace_name;
  std::string name;
  std::string alias;
  std::string description;
  std::string usage;
};

struct Metadata {
  std::string name;
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t build = 0;
  std::vector<NamespaceInfo> namespaces;
  std::vector<CommandInfo> commands;

  // "Major.Minor.Build"
  std::string VersionText() const;
  // The namespace called `name`, or nullptr when the plugin does not serve it.
  const NamespaceInfo* FindNamespace(std::string_view name) const;
};

// Parses a metadata document. The plugin name must be usable as a directory name (it
// names the plugin's folder), so an empty name, "." or "..", or one with a slash is refused.
util::Result<Metadata> ParseMetadata(std::string_view document);

// Runs `executable` with "SendMetadata" and hands back its answer as sent, checked to parse
// (ParseMetadata); errors name the executable.
util::Result<std::string> AskMetadata(const std::string& executable);

}  // namespace vx
