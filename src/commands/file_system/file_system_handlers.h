#pragma once
// The subcommands of file-system, each over the run's HDFS client. A handler returns
// success or the one error the run shows; usage errors print the usage first.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/subcommands.h"
#include "services/webhdfs.h"
#include "terminal/ui.h"
#include "util/result.h"

namespace commands::file_system {

struct Context {
  terminal::UI& ui;
  const services::HDFS& hdfs;
  std::function<void()> print_usage;
};

using Args = std::vector<std::string>;

util::Result<void> List(Context& context, const Args& args);
util::Result<void> Mkdir(Context& context, const Args& args);
util::Result<void> Get(Context& context, const Args& args);
util::Result<void> Put(Context& context, const Args& args);
util::Result<void> Move(Context& context, const Args& args);
util::Result<void> Remove(Context& context, const Args& args);

// Shared by the handlers: the usage error, yes/no asked once, relative path resolution.
util::Error UsageError(Context& context);
util::Result<bool> AskOnce(terminal::UI& ui, const std::string& question);
class PathResolver {
 public:
  explicit PathResolver(const services::HDFS& hdfs) : hdfs_(hdfs) {}
  // `path` as typed when absolute, else joined to the home directory (read at most once);
  // a relative path fails with the home directory's read error.
  util::Result<std::string> operator()(const std::string& path);

 private:
  const services::HDFS& hdfs_;
  std::optional<util::Result<std::string>> home_;
};

// The ls cells of one entry: mode, replication, owner, group, length, time, name.
std::array<std::string, 7> ListingCells(const services::HDFSListingEntry& entry);
// The same cells as one line, tab-separated for the column aligner.
std::string ListingRow(const services::HDFSListingEntry& entry);
// "drwxr-xr-x" from the entry's kind and the octal permission text.
std::string ModeString(bool directory, const std::string& permission);
// Milliseconds since the epoch as "Tue Mar  6 14:03:11 CET 2018" in the local zone.
std::string ListingTime(int64_t milliseconds);

}  // namespace commands::file_system
