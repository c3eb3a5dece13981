#include "commands/file_system.h"

#include <fmt/format.h>

#include "cli/credentials.h"
#include "cli/usage.h"
#include "commands/endpoint.h"
#include "commands/file_system_handlers.h"
#include "commands/job_command.h"
#include "util/exit_status.h"

namespace commands {
namespace {

std::string Usage() {
  return cli::SubcommandUsage(
      kNamespace, "file-system",
      {{"ls", "list HDFS directory contents", "[DIR]", "DIR is the optional HDFS directory"},
       {"mkdir", "make HDFS directory", "DIR", "DIR is the HDFS directory"},
       {"get", "download HDFS file", "SRC DST", "SRC is the HDFS file\n\tDST is the local file"},
       {"put", "upload HDFS file", "SRC DST", "SRC is the local file\n\tDST is the HDFS file"},
       {"mv", "Rename HDFS files", "SRC DST", "SRC and DST are the HDFS file or directory"},
       {"rm [-R]", "remove HDFS file or directory", "FILE",
        "FILE is the HDFS file or directory\n\t-R, --R remove directories and their contents recursively"}});
}

}  // namespace

FileSystemCmd::FileSystemCmd()
    : TextCommand("file-system", fmt::format("Interact with HDFS on {} cluster", kProductName), Usage(),
                  JobCredentialFlags(), false) {}

void FileSystemCmd::Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                        const std::vector<std::string>& args) const {
  std::string endpoint = EndpointCmd().GetKnoxEndpoint(ui, context);
  if (util::ExitStatus != 0) return;
  std::string user, password;
  cli::FlagSet parser = NewParserWithCredentials(user, password);
  (void)parser.Parse(args);
  const auto& rest = parser.Args();
  if (rest.empty()) {
    Fail(ui, "Incorrect Usage. Missing required argument COMMAND.");
    DumpUsage();
    return;
  }
  if (!cli::ValidateAndPromptUserNamePasswordArgs(user, password, cli::NOTSET, ui, context)) return;

  services::HDFS hdfs({endpoint, user, password}, client);
  file_system::Context handlers{ui, hdfs, [this] { DumpUsage(); }};
  const std::string& word = rest.front();
  file_system::Args handler_args(rest.begin() + 1, rest.end());
  util::Result<void> result;
  if (word == "ls") {
    result = file_system::List(handlers, handler_args);
  } else if (word == "mkdir") {
    result = file_system::Mkdir(handlers, handler_args);
  } else if (word == "get") {
    result = file_system::Get(handlers, handler_args);
  } else if (word == "put") {
    result = file_system::Put(handlers, handler_args);
  } else if (word == "mv") {
    result = file_system::Move(handlers, handler_args);
  } else if (word == "rm") {
    result = file_system::Remove(handlers, handler_args);
  } else {
    DumpUsage();
    result = util::Error("Incorrect Usage. '" + word + "' is an invalid file-system subcommand.");
  }
  if (!result) return Fail(ui, result.error().message());
  ui.Ok();
}

}  // namespace commands
