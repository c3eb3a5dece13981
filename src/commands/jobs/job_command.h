#pragma once
// What the commands that act on Livy batch jobs share: their credential options and the
// usage of a command taking one JOB-ID.

#include <string>
#include <vector>

#include "commands/command.h"

namespace commands {

// The credential options of the batch commands.
std::vector<plugin::Flag> JobCredentialFlags();

// The usage of a command taking one JOB-ID.
std::string JobUsage(const std::string& name);

}  // namespace commands
