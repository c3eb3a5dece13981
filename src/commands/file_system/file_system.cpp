#include "commands/file_system/file_system.h"

#include <fmt/format.h>

#include "commands/cluster_call.h"
#include "commands/file_system/file_system_handlers.h"
#include "commands/jobs/job_command.h"
#include "commands/subcommands.h"

namespace commands {
namespace {

const SubcommandTable<file_system::Context>& Table() {
  static const SubcommandTable<file_system::Context> table(
      "file-system",
      {
          {"ls",
           {"ls", "list HDFS directory contents", "[DIR]", "DIR is the optional HDFS directory"},
           {},
           file_system::List},
          {"mkdir", {"mkdir", "make HDFS directory", "DIR", "DIR is the HDFS directory"}, {}, file_system::Mkdir},
          {"get",
           {"get", "download HDFS file", "SRC DST", "SRC is the HDFS file\n\tDST is the local file"},
           {},
           file_system::Get},
          {"put",
           {"put", "upload HDFS file", "SRC DST", "SRC is the local file\n\tDST is the HDFS file"},
           {},
           file_system::Put},
          {"mv",
           {"mv", "Rename HDFS files", "SRC DST", "SRC and DST are the HDFS file or directory"},
           {},
           file_system::Move},
          {"rm",
           {"rm [-R]", "remove HDFS file or directory", "FILE",
            "FILE is the HDFS file or directory\n\t-R, --R remove directories and their contents recursively"},
           {},
           file_system::Remove},
      });
  return table;
}

}  // namespace

FileSystemCmd::FileSystemCmd()
    : TextCommand("file-system", fmt::format("Interact with HDFS on {} cluster", kProductName), Table().Usage(),
                  JobCredentialFlags(), false) {}

int FileSystemCmd::Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                       const std::vector<std::string>& args) const {
  auto call = StartClusterCall(*this, ui, context, args, {.positionals = Positionals::kSubcommand});
  if (!call) return kExitFailed;
  services::HDFS hdfs(call->HDFS(), client);
  file_system::Context handlers{ui, hdfs, [this] { DumpUsage(); }};
  return Table().Run(*this, ui, handlers, call->args);
}

}  // namespace commands
