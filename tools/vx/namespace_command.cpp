#include "namespace_command.h"

#include <cstdio>

#include <fmt/format.h>

#include "columns.h"
#include "discovery.h"
#include "metadata_store.h"
#include "os/environment.h"
#include "plugin/config_dir.h"
#include "plugin/host_config.h"
#include "process.h"
#include "usage.h"
#include "util/text.h"

namespace vx {
namespace {

bool IsHelpRequest(const std::vector<std::string>& args) {
  return args.empty() || (args.size() == 1 && (args[0] == "help" || args[0] == "-h" || args[0] == "--help"));
}

void PrintNamespaceHelp(const NamespaceInfo& info, const Metadata& metadata) {
  std::vector<Row> commands;
  for (const auto& command : metadata.commands) {
    if (!command.namespace_name.empty() && command.namespace_name != info.name) continue;
    std::string names = command.name;
    if (!command.alias.empty()) names += ", " + command.alias;
    commands.push_back({names, command.description});
  }
  std::string text = fmt::format("NAME:\n   {} - {}\n\nCOMMANDS:\n{}\n", info.name, info.description,
                                 FormatColumns(commands, "   "));
  text += fmt::format("Enter 'vx {} <command> -h' to show the help of a command.\n", info.name);
  std::fputs(text.c_str(), stdout);
}

// The variables the host sets for a plugin: its namespace and name, and the trace and
// colour settings of `vx config` where the user's environment does not set them already.
// A configuration file that cannot be read adds nothing: the plugin reads it too and says why.
EnvOverrides PluginEnvironment(const std::string& namespace_name) {
  EnvOverrides env{{"VELMORA_PLUGIN_NAMESPACE", namespace_name}, {"VELMORA_CLI", "vx"}};
  auto config = plugin::LoadHostConfig(plugin::ConfigFilePath(os::ProcessEnvironment()));
  if (!config) return env;
  for (const auto& [name, value] :
       {std::pair{"VELMORA_TRACE", config->Trace}, {"VELMORA_COLOR", config->ColorEnabled}}) {
    if (!value.empty() && os::ProcessEnvironment().Variable(name).empty()) env.emplace_back(name, value);
  }
  return env;
}

}  // namespace

int NamespaceCommand(const std::string& namespace_name, const std::vector<std::string>& args) {
  PluginSearch search = FindPluginServing(namespace_name);
  if (!search.found) {
    for (const auto& failure : search.failures) Fail(failure.message());
    return FailWithUsage(fmt::format("no plugin serves the namespace '{}'", namespace_name));
  }
  const FoundPlugin& plugin = *search.found;

  if (IsHelpRequest(args)) {
    // Only help reads the whole document.
    auto metadata = StoredMetadata(plugin.executable);
    if (!metadata) return Fail(metadata.error().message());
    const NamespaceInfo* info = metadata->FindNamespace(namespace_name);
    if (info == nullptr) return FailWithUsage(fmt::format("no plugin serves the namespace '{}'", namespace_name));
    PrintNamespaceHelp(*info, *metadata);
    return 0;
  }

  std::fflush(stdout);  // nothing of ours may follow the plugin's output
  auto status = RunInForeground(plugin.executable, args, PluginEnvironment(namespace_name));
  if (!status) return Fail(fmt::format("cannot run {}: {}", plugin.executable, status.error().message()));
  return *status;
}

}  // namespace vx
