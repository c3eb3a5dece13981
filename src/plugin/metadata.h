#pragma once
// The records of the host protocol: what the plugin tells the host about itself when
// asked with "SendMetadata".

#include <cstdint>
#include <string>
#include <vector>

namespace plugin {

struct VersionType {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Build = 0;
  std::string String() const;
};

struct Namespace {
  std::string Name;
  std::string Description;
  // The part of Name before its last blank; empty when Name has none.
  std::string ParentName() const;
};

struct Flag {
  std::string Name;  // without dashes
  std::string Description;
  bool HasValue = false;  // false for a switch
};

struct Command {
  std::string Namespace;
  std::string Name;
  std::string Alias;
  std::string Description;
  std::string Usage;
  std::vector<Flag> Flags;
  std::string FullName() const;
  std::vector<std::string> FullNames() const;
};

struct PluginMetadata {
  std::string Name;
  VersionType Version;
  VersionType MinCliVersion;
  std::vector<Namespace> Namespaces;
  std::vector<Command> Commands;
};

// Compact JSON, members in declaration order, "<", ">" and "&" written as \u003c, \u003e
// and \u0026, as the host expects.
std::string ToJson(const PluginMetadata& metadata);

// A version text as an integer; a text that is no decimal integer counts as 0.
int64_t VersionNumber(const std::string& text);

}  // namespace plugin
