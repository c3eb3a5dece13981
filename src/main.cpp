// The quillon executable: the host starts it once per request.

#include <string>
#include <vector>

#include "commands/tarnel_plugin.h"
#include "plugin/config_dir.h"
#include "terminal/color.h"

int main(int argc, char** argv) {
  terminal::InitColor();
  plugin::PrepareTmpDir();
  std::vector<std::string> args(argv + 1, argv + argc);
  return commands::Start(commands::TarnelPlugin(), args);
}
