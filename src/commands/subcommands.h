#pragma once
// The commands whose first argument is a subcommand word (file-system, kernels) run from one
// table of their words: it makes their usage, finds the handler a word names, checks the
// number of arguments where the table fixes it, and turns the handler's result into the
// run's output and exit status.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/usage.h"
#include "commands/command.h"
#include "util/result.h"

namespace commands {

// A handler's own option parser refused its options and printed why with its usage: the
// run ends with kExitBadOption and prints nothing more.
inline util::Error BadOption() { return util::Error("", util::ErrorKind::kUsage); }
inline bool IsBadOption(const util::Error& error) {
  return error.kind() == util::ErrorKind::kUsage && error.message().empty();
}

// One subcommand over the handlers' shared state `Handlers`.
template <class Handlers>
struct Subcommand {
  std::string word;  // what the user types
  cli::SubCmd help;  // its help row
  // How many arguments it takes; none: the handler checks them itself.
  std::optional<size_t> arguments;
  util::Result<void> (*run)(Handlers& handlers, const std::vector<std::string>& args);
};

template <class Handlers>
class SubcommandTable {
 public:
  // `command` names the command in complaints; `description_tabs` as in cli::SubcommandUsage.
  SubcommandTable(std::string command, std::vector<Subcommand<Handlers>> rows, int description_tabs = 1)
      : command_(std::move(command)), rows_(std::move(rows)), description_tabs_(description_tabs) {}

  std::string Usage() const {
    std::vector<cli::SubCmd> help;
    for (const auto& row : rows_) help.push_back(row.help);
    return cli::SubcommandUsage(kNamespace, command_, help, description_tabs_);
  }

  // Runs the subcommand `words` starts with, on its arguments: OK after a handler that
  // succeeded, FAILED with the reason otherwise. Returns the run's exit status.
  int Run(const TextCommand& command, terminal::UI& ui, Handlers& handlers,
          const std::vector<std::string>& words) const {
    const std::string& word = words.front();
    auto found = std::find_if(rows_.begin(), rows_.end(), [&word](const auto& row) { return row.word == word; });
    if (found == rows_.end()) {
      command.DumpUsage();
      return Fail(ui, "Incorrect Usage. '" + word + "' is an invalid " + command_ + " subcommand.");
    }
    std::vector<std::string> args(words.begin() + 1, words.end());
    if (found->arguments && args.size() != *found->arguments) {
      command.DumpUsage();
      return Fail(ui, "Incorrect Usage.");
    }
    auto result = found->run(handlers, args);
    if (!result && IsBadOption(result.error())) return kExitBadOption;
    if (!result) return Fail(ui, result.error());
    ui.Ok();
    return kExitOk;
  }

 private:
  std::string command_;
  std::vector<Subcommand<Handlers>> rows_;
  int description_tabs_;
};

}  // namespace commands
