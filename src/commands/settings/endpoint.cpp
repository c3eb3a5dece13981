#include "commands/settings/endpoint.h"

#include "cli/validators.h"
#include "commands/settings/cluster_endpoints.h"
#include "style/color.h"
#include "util/url.h"

namespace commands {
namespace {

constexpr int64_t kDefaultAmbariPort = 9443;
constexpr int64_t kDefaultKnoxPort = 8443;

}  // namespace

EndpointCmd::EndpointCmd()
    : TextCommand("endpoint", "Set the server endpoint", EndpointUsage(),
                  {{"unset", "Remove all endpoint information", false}}, false) {}

int EndpointCmd::Run(terminal::UI& ui, rest::Client&, plugin::PluginContext& context,
                     const std::vector<std::string>& args) const {
  bool unset = false;
  const auto positional = ParseSwitchOnly(args, "unset", unset);
  plugin::PluginConfig& config = context.GetPluginConfig();

  if (unset) {
    for (const char* key : {"endpoint", "ambariPort", "knoxPort"}) {
      if (auto erased = config.Erase(key); !erased) return Fail(ui, erased.error().message());
    }
    ui.Ok();
    ui.Say("Endpoint has been erased.");
    return kExitOk;
  }
  if (positional.empty()) {
    auto table = ui.MakeTable({"", ""});
    table.Add({"Endpoint:", config.GetStringWithDefault("endpoint", "No value set").value});
    table.Add({"Ambari Port:", config.GetStringWithDefault("ambariPort", "No value set").value});
    table.Add({"Knox Port:", config.GetStringWithDefault("knoxPort", "No value set").value});
    ui.Ok();
    table.Print();
    return kExitOk;
  }
  if (positional.size() > 1) return IncorrectUsage(ui);
  return Register(ui, context, positional[0]);
}

int EndpointCmd::Register(terminal::UI& ui, plugin::PluginContext& context, const std::string& argument) const {
  auto normal = util::NormalizeURL(argument);
  if (!normal || !util::IsValidEndpoint(argument)) return Fail(ui, InvalidEndpointText(argument));
  std::string endpoint = normal->String();
  ui.Say("Registering endpoint '" + style::EntityNameColor(endpoint) + "'...");

  cli::ValidationWrapper ports{"{} is not a port number"};
  auto validate = [&ports](const std::string& text) { return ports.IsPortNumberOrNoValue(text); };
  int64_t ambari_port = kDefaultAmbariPort;
  int64_t knox_port = kDefaultKnoxPort;
  if (!ui.MakePrompt("Ambari Port Number [Optional: Press enter for default value]", {.Validate = validate})
           .Resolve(ambari_port))
    ambari_port = kDefaultAmbariPort;
  if (!ui.MakePrompt("Knox Port Number [Optional: Press enter for default value]", {.Validate = validate})
           .Resolve(knox_port))
    knox_port = kDefaultKnoxPort;
  // The endpoint and its ports are saved together, after the last answer: a Ctrl-C at a
  // port prompt leaves the settings as they were, never a new host with the old ports.
  plugin::PluginConfig& config = context.GetPluginConfig();
  if (auto saved = config.SetAll({{"endpoint", endpoint}, {"ambariPort", ambari_port}, {"knoxPort", knox_port}});
      !saved)
    return Fail(ui, saved.error().message());
  ui.Ok();
  ui.Say("Endpoint '" + style::EntityNameColor(endpoint) + "' set.");
  return kExitOk;
}

}  // namespace commands
