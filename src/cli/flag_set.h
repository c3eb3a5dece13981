#pragma once
// The option parser every command uses. One or two dashes, "name=value" or "name value",
// switches with optional boolean words; parsing stops at the first positional argument,
// a lone "-" or "--". Failures write one line to the error stream and then call the
// usage printer; the caller goes on with what was parsed and the remaining arguments.

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "util/result.h"

namespace cli {

class FlagSet {
 public:
  // Takes a value text and stores it, or refuses it with a reason.
  using Setter = std::function<util::Result<void>(const std::string&)>;

  // `usage` prints the full help; `errors` receives the failure lines.
  FlagSet(std::string name, std::function<void()> usage, std::ostream& errors);

  void String(std::string& target, const std::string& name, const std::string& default_value);
  void Int(int64_t& target, const std::string& name, int64_t default_value);
  void Bool(bool& target, const std::string& name, bool default_value);
  // A value option with its own rules (for example one that collects repeated values).
  void Var(const std::string& name, Setter set);

  // Parses until the first positional argument or the first failure. The error, if any,
  // has already been reported; help requests (-h, --help) give the error "help requested".
  util::Result<void> Parse(const std::vector<std::string>& args);
  // The arguments that were not consumed.
  const std::vector<std::string>& Args() const { return args_; }
  bool IsSet(const std::string& name) const;

 private:
  struct Flag {
    Setter set;
    bool is_switch;
  };
  util::Result<void> ParseOne(bool& more);
  util::Error Fail(const std::string& message);

  std::string name_;
  std::function<void()> usage_;
  std::ostream& errors_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> set_;
  std::vector<std::string> args_;
};

// The boolean words of switches: 1 t T TRUE true True / 0 f F FALSE false False.
util::Result<bool> ParseBool(const std::string& text);

}  // namespace cli
