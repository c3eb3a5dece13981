#pragma once
// The shape every command shares: a stateless object that describes itself to the host
// and runs once per process with the terminal, the run's REST client and the context.

#include <string>
#include <vector>

#include "cli/flag_set.h"
#include "plugin/metadata.h"
#include "plugin/plugin_context.h"
#include "terminal/ui.h"
#include "util/result.h"

namespace rest {
class Client;
}

namespace commands {

inline constexpr const char* kPluginName = "quillon";
inline constexpr const char* kNamespace = "qn";
inline constexpr const char* kNamespaceDescription = "Manage Quillon service";
inline constexpr const char* kProductName = "Quillon";

// The exit statuses of a run: a command decides its own and returns it.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadOption = 2;  // an option list that ends the run after printing its usage

// A run that leaves threads behind (polls still in flight when a wait ended) says so, and
// the process then ends without tearing down what those threads still use.
void LeaveThreadsRunning();
bool ThreadsLeftRunning();

// Prints FAILED with the text; returns kExitFailed.
int Fail(terminal::UI& ui, const std::string& text);
// The same with an error's text, the words it quotes from a server in failure colour (and,
// on a terminal, with their control characters escaped).
int Fail(terminal::UI& ui, const util::Error& error);

class Cmd {
 public:
  virtual ~Cmd() = default;

  virtual std::string Name() const = 0;
  // The record the host learns through the metadata request.
  virtual plugin::Command PluginCommand() const = 0;
  // Returns the exit status of the run.
  virtual int Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                  const std::vector<std::string>& args) const = 0;
};

// The common parts of a command built from its texts: help layouts and host record.
class TextCommand : public Cmd {
 public:
  std::string Name() const override { return name_; }
  plugin::Command PluginCommand() const override;
  std::string FullUsage() const;
  // Prints the full help on standard output.
  void DumpUsage() const;
  // "Incorrect Usage." and the full help; returns kExitFailed.
  int IncorrectUsage(terminal::UI& ui) const;
  // A parser for this command's options whose usage printer prints the full help.
  cli::FlagSet NewParser() const;
  // The same, with the options "user" and "password" declared (both default to NOTSET).
  cli::FlagSet NewParserWithCredentials(std::string& user, std::string& password) const;
  // Parses arguments whose only option is the switch `name`; returns the positional ones.
  std::vector<std::string> ParseSwitchOnly(const std::vector<std::string>& args, const std::string& name,
                                           bool& value) const;

 protected:
  // `show_options`: whether the help lists the options.
  TextCommand(std::string name, std::string description, std::string usage, std::vector<plugin::Flag> flags,
              bool show_options);

  const std::vector<plugin::Flag>& flags() const { return flags_; }

 private:
  std::string name_;
  std::string description_;
  std::string usage_;
  std::vector<plugin::Flag> flags_;
  bool show_options_;
};

}  // namespace commands
