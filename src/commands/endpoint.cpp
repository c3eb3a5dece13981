#include "commands/endpoint.h"

#include <fmt/format.h>

#include "cli/validators.h"
#include "style/color.h"
#include "util/url.h"

namespace commands {
namespace {

constexpr const char* kExampleUrl = "https://cluster.example.com";
constexpr int64_t kDefaultAmbariPort = 9443;
constexpr int64_t kDefaultKnoxPort = 8443;

std::string Usage() {
  return fmt::format(
      "vx {0} {1}\n      Displays current endpoint configuration\n   vx {0} {1} ENDPOINT_URI\n      Sets endpoint "
      "to provided value\n   vx {0} {1} --unset\n      Removes all endpoint information\n\n   ENDPOINT_URI is the "
      "URI of the endpoint without a port number, e.g.) {2}",
      kNamespace, "endpoint", kExampleUrl);
}

std::string InvalidEndpoint(const std::string& text) {
  return "Supplied endpoint '" + text + "' was not a valid URL.\nCall endpoint again with a valid URL (e.g. " +
         kExampleUrl + ").";
}

}  // namespace

EndpointCmd::EndpointCmd()
    : TextCommand("endpoint", "Set the server endpoint", Usage(), {{"unset", "Remove all endpoint information", false}},
                  false) {}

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
  if (!normal || !util::IsValidEndpoint(argument)) return Fail(ui, InvalidEndpoint(argument));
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

namespace {

util::Result<std::string> EndpointWithPort(plugin::PluginContext& context, const std::string& port_key) {
  plugin::PluginConfig& config = context.GetPluginConfig();
  auto stored = config.GetString("endpoint");
  std::string usage = style::CommandColor(Usage());
  if (stored.error || stored.value.empty())
    return util::Error("Endpoint was not set or found. Call endpoint first.\nEndpoint usage:\n" + usage,
                       util::ErrorKind::kUsage);
  if (!util::IsValidEndpoint(stored.value)) return util::Error(InvalidEndpoint(stored.value), util::ErrorKind::kUsage);
  int64_t port = config.GetIntWithDefault(port_key, -1).value;
  if (port == -1)
    return util::Error("Port " + port_key + " was not set or found. Call endpoint first.\nEndpoint usage:\n" + usage,
                       util::ErrorKind::kUsage);
  auto url = util::SetUrlPort(stored.value, port);
  if (!url)
    return util::Error("Failure during endpoint processing. Call endpoint first.\nEndpoint usage:\n" + usage,
                       util::ErrorKind::kUsage);
  return url->String();
}

}  // namespace

util::Result<std::string> GetKnoxEndpoint(plugin::PluginContext& context) {
  return EndpointWithPort(context, "knoxPort");
}

util::Result<std::string> GetAmbariEndpoint(plugin::PluginContext& context) {
  return EndpointWithPort(context, "ambariPort");
}

}  // namespace commands
