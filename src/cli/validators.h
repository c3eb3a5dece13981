#pragma once
// Validation functions for prompts; `Message` has one "{}" for the refused text.

#include <string>

#include "util/result.h"

namespace cli {

struct ValidationWrapper {
  std::string Message;

  // Empty, or a decimal integer within the signed 64-bit range.
  util::Result<void> IsIntegerOrNoValue(const std::string& text) const;
  // A decimal integer from 1 to 65535.
  util::Result<void> IsPortNumberOrNoValue(const std::string& text) const;
};

}  // namespace cli
