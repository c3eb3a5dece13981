#pragma once
// The process's own argument vector, as other users see it in the process list.

#include <string_view>

namespace os {

// Overwrites with '*' every value of the option `name` in argv, in place: "-name VALUE",
// "--name VALUE", "-name=VALUE" and "--name=VALUE". The lengths of all arguments stay, so
// nothing else in the vector moves. Call it after the arguments have been copied.
void MaskOptionValues(int argc, char** argv, std::string_view name);

}  // namespace os
