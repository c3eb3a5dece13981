#pragma once
// Where the cluster is, as the endpoint command stored it: the base URLs of its two
// gateways, and the texts that tell a user how to set them.

#include <string>

#include "plugin/plugin_context.h"
#include "util/result.h"

namespace commands {

// The endpoint command's usage, which every complaint about a missing endpoint repeats.
std::string EndpointUsage();
// "Supplied endpoint '<text>' was not a valid URL. ..."
std::string InvalidEndpointText(const std::string& text);

// The stored endpoint with the Knox (or Ambari) port, for the cluster commands; the error
// says what is missing and how to set it.
util::Result<std::string> GetKnoxEndpoint(plugin::PluginContext& context);
util::Result<std::string> GetAmbariEndpoint(plugin::PluginContext& context);

}  // namespace commands
