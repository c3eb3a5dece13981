#pragma once
// The commands this plugin offers, by name. Filled once at start, read-only afterwards.

#include <map>
#include <memory>
#include <string>

#include "commands/command.h"

namespace commands {

using Registry = std::map<std::string, std::unique_ptr<Cmd>>;

const Registry& Commands();

}  // namespace commands
