#pragma once
// Runs a command as the dispatcher would, against the settings of a registered cluster
// (https://h, Knox port 8443, Ambari port 9443), a scripted transport and a test's
// environment; and the fixture the command tests share.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command.h"
#include "memory_persistor.h"
#include "os/fake_environment.h"
#include "plugin/plugin_context.h"
#include "rest/client.h"
#include "rest/fake_transport.h"
#include "style/color.h"
#include "terminal/ui.h"

namespace test_support {

struct CommandRun {
  std::string out;  // everything the command printed
  std::string err;  // what of it went to standard error
  int status = -1;  // its exit status
};

// `input` is what the user types at the command's prompts.
inline CommandRun RunCommand(const commands::Cmd& command, std::shared_ptr<const rest::Transport> transport,
                             const std::vector<std::string>& args, const std::string& input = "",
                             const os::Environment& environment = FakeEnvironment()) {
  plugin::PluginContext context({},
                                std::make_unique<plugin::PluginConfig>(std::make_unique<MemoryPersistor>(nlohmann::json{
                                    {"endpoint", "https://h"}, {"knoxPort", 8443}, {"ambariPort", 9443}})),
                                "", environment);
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  terminal::UI ui(in, out, err);
  rest::Client client(std::move(transport));
  CommandRun run;
  run.status = command.Run(ui, client, context, args);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// A command test: colours off, a scripted transport, the test's environment, and runs with
// the credentials given as options.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { style::SetColorsEnabled(false); }
  void TearDown() override { style::SetColorsEnabled(false); }

  // What `command` prints when run with "--user u --password p" and `args`, `input` typed
  // at its prompts; the exit status goes to status_.
  std::string RunWithCredentials(const commands::Cmd& command, std::vector<std::string> args,
                                 const std::string& input = "") {
    args.insert(args.begin(), {"--user", "u", "--password", "p"});
    return RunAsTyped(command, args, input);
  }
  // The same with `args` exactly as given.
  std::string RunAsTyped(const commands::Cmd& command, const std::vector<std::string>& args,
                         const std::string& input = "") {
    auto run = RunCommand(command, fake_, args, input, environment_);
    status_ = run.status;
    err_ = run.err;
    return run.out;
  }

  std::shared_ptr<rest::testing::FakeTransport> fake_ = std::make_shared<rest::testing::FakeTransport>();
  FakeEnvironment environment_;
  int status_ = -1;
  std::string err_;  // what the last run wrote to standard error
};

}  // namespace test_support
