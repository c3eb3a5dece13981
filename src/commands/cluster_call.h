#pragma once
// The start every cluster command shares, in one place: which gateway it calls, its
// options parsed with the credential options, the rule its positional arguments follow,
// the credentials resolved (asked for when not given), and the "Contacting" line where
// the command shows it. A new cluster command declares its rules here and starts with
// StartClusterCall; a setting every cluster call needs is decided here once.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/flag_set.h"
#include "commands/command.h"
#include "services/ambari.h"
#include "services/jkg.h"
#include "services/livy.h"
#include "services/webhdfs.h"

namespace commands {

// The gateways a command calls; each needs its port in the settings.
enum class Gateway { kKnox, kAmbari, kKnoxAndAmbari };

// What a command takes after its options, and how it refuses anything else.
enum class Positionals {
  kIgnored,     // anything, unread
  kNone,        // nothing: "Incorrect Usage." and the usage
  kJobId,       // one non-empty identifier: "Expected arguments missing." and the full help
  kFile,        // one; and every option must have parsed, or nothing is sent
  kSubcommand,  // a subcommand word and its arguments: "Missing required argument COMMAND."
};

struct ClusterCallRules {
  Gateway gateway = Gateway::kKnox;
  Positionals positionals = Positionals::kNone;
  // "Contacting endpoint '<Knox endpoint>'..." once the credentials are known.
  bool contacting = false;
  // A Knox command that may ask Ambari too: the Ambari endpoint when its settings are there,
  // else none, and the command goes on without it.
  bool ambari_when_set = false;
  // What the parsed options ask of each other and of the settings they use, checked before
  // the credentials are asked for: its error is the run's failure.
  std::function<util::Result<void>()> options_fit;
};

// A cluster command's run up to its first request.
struct ClusterCall {
  std::string knox;    // the Knox endpoint with its port, when the command calls Knox
  std::string ambari;  // the Ambari endpoint with its port, when it calls Ambari (or may)
  std::string user;
  std::string password;
  std::vector<std::string> args;                 // the positional arguments
  const os::Environment* environment = nullptr;  // the run's

  services::LivyConfig Livy() const { return {knox, user, password}; }
  services::JKGConfig JKG() const { return {knox, user, password}; }
  services::AmbariConfig Ambari() const { return {ambari, user, password}; }
  // With the run's download settings (streams, temporary directory).
  services::HDFSConfig HDFS() const;
};

// Declares a command's own options next to the credential options.
using DeclareOptions = std::function<void(cli::FlagSet& parser)>;

// Runs the shared start. Empty after it printed why the command cannot go on: the run
// then fails with kExitFailed.
std::optional<ClusterCall> StartClusterCall(const TextCommand& command, terminal::UI& ui,
                                            plugin::PluginContext& context, const std::vector<std::string>& args,
                                            const ClusterCallRules& rules, const DeclareOptions& declare = {});

// "Contacting endpoint '...'..." before a call.
void SayContacting(terminal::UI& ui, const std::string& endpoint);
// "Finished contacting endpoint '...'" and OK after a successful call.
void SayFinished(terminal::UI& ui, const std::string& endpoint);

}  // namespace commands
