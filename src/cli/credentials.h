#pragma once
// The cluster user name and password of a command run: from the options, the stored
// default user, or prompts. The password is never printed, logged or stored.

#include <map>
#include <string>

#include "cli/flag_set.h"
#include "plugin/metadata.h"
#include "plugin/plugin_context.h"
#include "terminal/ui.h"
#include "util/result.h"

namespace cli {

// The value of options that were not given.
inline constexpr const char* NOTSET = "NOTSET";
inline constexpr const char* kDefaultUser = "clsadmin";

// Declares the value options "user" and "password" with their descriptions from `flags`.
void InitializeUserNamePasswordArgs(std::string& username, std::string& password, const std::string& default_value,
                                    const std::map<std::string, plugin::Flag>& flags, FlagSet& parser);

// Completes what the options left unset, asking for what is missing (the password
// without echo). A password not given is read from the file QUILLON_PASSWORD_FILE names,
// when set, instead of asked for (os/secret_file.h). The error's text is the one to show.
util::Result<void> ValidateAndPromptUserNamePasswordArgs(std::string& username, std::string& password,
                                                         const std::string& default_value, terminal::UI& ui,
                                                         plugin::PluginContext& context);

}  // namespace cli
