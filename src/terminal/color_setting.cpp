#include "terminal/color_setting.h"

#include <unistd.h>

#include <string>

#include "style/color.h"

namespace terminal {

void InitColor(const os::Environment& environment) {
  std::string value = environment.Variable("VELMORA_COLOR");
  if (value == "false") {
    style::SetColorsEnabled(false);
  } else if (value == "true") {
    style::SetColorsEnabled(true);
  } else {
    style::SetColorsEnabled(::isatty(STDOUT_FILENO) == 1);
  }
}

}  // namespace terminal
