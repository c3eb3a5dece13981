#pragma once
// "file-system": list, create, download, upload, rename and remove paths in the cluster's
// HDFS through subcommand words.

#include "commands/command.h"

namespace commands {

class FileSystemCmd final : public TextCommand {
 public:
  FileSystemCmd();
  int Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
          const std::vector<std::string>& args) const override;
};

}  // namespace commands
