// The quillon executable: the host starts it once per request.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/dispatcher.h"
#include "os/argv.h"
#include "os/environment.h"
#include "os/files.h"
#include "plugin/config_dir.h"
#include "terminal/color_setting.h"
#include "terminal/stdout_buffer.h"

namespace {

// A run whose output did not all arrive did not succeed, whatever the command said.
int StatusAfterOutput(int status) {
  int error = terminal::FinishStdout();
  if (error == 0) return status;
  std::cerr << "quillon: cannot write to standard output: " << util::OsReason(error) << std::endl;
  return status == commands::kExitOk ? commands::kExitFailed : status;
}

}  // namespace

int main(int argc, char** argv) {
  // The one place the process's environment comes in; everything below gets it from here.
  const os::Environment& environment = os::ProcessEnvironment();
  terminal::CheckStdoutWrites();
  terminal::InitColor(environment);
  plugin::PrepareTmpDir(environment);
  std::vector<std::string> args(argv + 1, argv + argc);
  // Others can read the argument vector for as long as the process runs.
  os::MaskOptionValues(argc, argv, "password");
  int status = commands::Start(commands::Dispatcher(), args, environment);
  status = StatusAfterOutput(status);
  if (commands::ThreadsLeftRunning()) {
    // Threads still use the network stack and the loggers: end without tearing them down.
    std::fflush(nullptr);
    ::_exit(status);
  }
  return status;
}
