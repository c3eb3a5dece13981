#pragma once
// The shape every command shares: a stateless object that describes itself to the host
// and runs once per process with the terminal, the run's REST client and the context.

#include <string>
#include <vector>

#include "cli/flag_set.h"
#include "plugin/metadata.h"
#include "plugin/plugin_context.h"
#include "terminal/ui.h"

namespace rest {
class Client;
}

namespace commands {

inline constexpr const char* kPluginName = "quillon";
inline constexpr const char* kNamespace = "qn";
inline constexpr const char* kNamespaceDescription = "Manage Quillon service";
inline constexpr const char* kProductName = "Quillon";

// Prints FAILED with the text and sets the exit status to 1.
void Fail(terminal::UI& ui, const std::string& text);

class Cmd {
 public:
  virtual ~Cmd() = default;

  virtual std::string Name() const = 0;
  // The record the host learns through the metadata request.
  virtual plugin::Command PluginCommand() const = 0;
  // Reports failure through util::ExitStatus.
  virtual void Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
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
  // "Incorrect Usage." and the full help; the run fails.
  void IncorrectUsage(terminal::UI& ui) const;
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
