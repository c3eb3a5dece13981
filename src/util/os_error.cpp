#include "util/os_error.h"

#include <cstring>

#include "util/text.h"

namespace util {

std::string OsReason(int os_code) {
  std::string reason = std::strerror(os_code);
  if (!reason.empty()) reason = ToLower(reason.substr(0, 1)) + reason.substr(1);
  return reason;
}

Error OsError(const std::string& operation, const std::string& path, int os_code) {
  return Error::Os(operation + " " + path + ": " + OsReason(os_code), os_code);
}

}  // namespace util
