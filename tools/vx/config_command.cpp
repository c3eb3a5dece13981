#include "config_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "os/atomic_file.h"
#include "os/environment.h"
#include "plugin/config_dir.h"
#include "usage.h"
#include "util/text.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
// Keeps the members of the file in their order.
using Json = nlohmann::ordered_json;

// Option name (without dashes) -> member of the configuration file.
const std::map<std::string, std::string> kMembers = {
    {"locale", "Locale"}, {"trace", "Trace"}, {"color", "ColorEnabled"}};

// The option words as member -> value, in the order given; "--name value" or "--name=value".
util::Result<std::vector<std::pair<std::string, std::string>>> ParseOptions(const std::vector<std::string>& args) {
  std::vector<std::pair<std::string, std::string>> settings;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!word.starts_with("--")) return util::Error(fmt::format("unexpected '{}'", word));
    std::string name = word.substr(2);
    std::string value;
    if (auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return util::Error(fmt::format("option '--{}' needs a value", name));
    }
    auto member = kMembers.find(name);
    if (member == kMembers.end()) return util::Error(fmt::format("unknown option '--{}'", name));
    if (name == "color" && value != "true" && value != "false")
      return util::Error(fmt::format("'--color' takes true or false, not '{}'", value));
    settings.emplace_back(member->second, value);
  }
  if (settings.empty()) return util::Error("config needs an option");
  return settings;
}

// The configuration as a JSON object; a missing or empty file is an empty one. A file
// that holds anything else is an error, so it is never overwritten by mistake.
util::Result<Json> Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code error;
    if (!fs::exists(path, error)) return Json::object();
    return util::Error(fmt::format("cannot read {}", path));
  }
  std::stringstream content;
  content << in.rdbuf();
  if (util::TrimSpace(content.str()).empty()) return Json::object();
  Json config = Json::parse(content.str(), nullptr, /*allow_exceptions=*/false);
  if (config.is_discarded() || !config.is_object())
    return util::Error(fmt::format("{} does not hold a JSON object; fix or remove it", path));
  return config;
}

}  // namespace

int ConfigCommand(const std::vector<std::string>& args) {
  auto settings = ParseOptions(args);
  if (!settings) return FailWithUsage(settings.error().message());

  std::string path = plugin::ConfigFilePath(os::ProcessEnvironment());
  auto config = Load(path);
  if (!config) return Fail(config.error().message());
  for (const auto& [member, value] : *settings) (*config)[member] = value;

  std::error_code error;
  fs::create_directories(plugin::ConfigDir(os::ProcessEnvironment()), error);
  if (error)
    return Fail(fmt::format("cannot create {}: {}", plugin::ConfigDir(os::ProcessEnvironment()), error.message()));
  auto written = os::WriteFileAtomically(path, config->dump(2) + "\n", 0600);
  if (!written) return Fail(written.error().message());
  std::puts("OK");
  return 0;
}

}  // namespace vx
