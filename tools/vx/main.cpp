// vx: a small stand-in for the host command-line program that installs plugins and runs
// them as the host does, for development, tests and demonstrations.

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "config_command.h"
#include "namespace_command.h"
#include "os/argv.h"
#include "os/files.h"
#include "plugin_command.h"
#include "usage.h"

namespace {

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return vx::FailWithUsage("missing a namespace or command");

  const std::string& first = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (first == "help" || first == "-h" || first == "--help") {
    vx::PrintUsage(stdout);
    return 0;
  }
  if (first == "plugin") return vx::PluginCommand(rest);
  if (first == "config") return vx::ConfigCommand(rest);
  if (first.starts_with("-")) return vx::FailWithUsage("unknown option '" + first + "'");
  return vx::NamespaceCommand(first, rest);
}

// Our output is small and stays buffered to here, so a failed write shows at this flush.
int StatusAfterOutput(int status) {
  if (std::fflush(stdout) == 0) return status;
  vx::Fail("cannot write to standard output: " + util::OsReason(errno));
  return status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A plugin's password option passes through here; others can read our argument vector.
  os::MaskOptionValues(argc, argv, "password");
  return StatusAfterOutput(Run(args));
}
