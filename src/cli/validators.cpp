#include "cli/validators.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace cli {
namespace {

bool ParseDecimal(const std::string& text, int64_t& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && *begin == '-') return false;
  }
  auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end && begin != end;
}

}  // namespace

util::Result<void> ValidationWrapper::IsIntegerOrNoValue(const std::string& text) const {
  int64_t value = 0;
  if (text.empty() || ParseDecimal(text, value)) return util::Ok();
  return util::Error(fmt::format(fmt::runtime(Message), text));
}

util::Result<void> ValidationWrapper::IsPortNumberOrNoValue(const std::string& text) const {
  QN_TRY(IsIntegerOrNoValue(text));
  int64_t value = 0;
  if (ParseDecimal(text, value) && value >= 1 && value <= 65535) return util::Ok();
  return util::Error(fmt::format(fmt::runtime(Message), text));
}

}  // namespace cli
