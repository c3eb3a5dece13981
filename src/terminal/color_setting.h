#pragma once
// The process's colour decision, taken once at start from the environment and the terminal.

#include "os/environment.h"

namespace terminal {

// VELMORA_COLOR "false": off; "true": on; otherwise on when standard output is a terminal.
void InitColor(const os::Environment& environment);

}  // namespace terminal
