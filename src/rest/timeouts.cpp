/*
 * Turns two environment variables into the wait limits of an exchange, and words the messages that
 * tell a user which peer ran into one of them.
 */
#include "rest/timeouts.h"

#include <cstdint>

#include <fmt/format.h>

#include "util/integer.h"
#include "util/url.h"

namespace rest {
namespace {

// A day: longer waits are no time-out at all, and the bound keeps the value far from
// what libcurl and the clock arithmetic can hold.
constexpr std::int64_t kMaxSeconds = 86400;

// Writes `out` only for a valid value, so an unset, empty or rejected variable leaves the caller's
// default as it was.
util::Result<void> ReadSeconds(const os::Environment& environment, const char* name, std::chrono::seconds& out) {
  std::string text = environment.Variable(name);
  if (text.empty()) return util::Ok();
  std::int64_t seconds = 0;
  // The parse has to come first: the range tests read `seconds`, which means nothing until it
  // succeeds. 1 and 86400 pass, 0 and 86401 do not.
  if (!util::ParseDecimal(text, seconds) || seconds < 1 || seconds > kMaxSeconds) {
    return util::Error(fmt::format("{} must be a whole number of seconds from 1 to {}: \"{}\"", name, kMaxSeconds,
                                   text),
                       util::ErrorKind::kUsage);
  }
  out = std::chrono::seconds(seconds);
  return util::Ok();
}

}  // namespace

util::Result<Timeouts> TimeoutsFrom(const os::Environment& environment) {
  Timeouts timeouts;
  // The connect limit is read first, so when both variables are bad its error is the one reported.
  QN_TRY(ReadSeconds(environment, "QUILLON_CONNECT_TIMEOUT", timeouts.connect));
  QN_TRY(ReadSeconds(environment, "QUILLON_STALL_TIMEOUT", timeouts.stall));
  return timeouts;
}

std::string PeerOf(std::string_view url) {
  auto parsed = util::ParseUrl(url);
  // A URL that does not parse is named as given, so a message still has something to show.
  if (!parsed) return std::string(url);
  const std::string& host = parsed->host;
  std::size_t bracket = host.rfind(']');
  // The search starts at the closing bracket because an IPv6 address has colons of its own:
  // "[::1]" has no port and becomes "[::1]:443" under wss, while "[::1]:8080" stays as it is.
  bool has_port = host.find(':', bracket == std::string::npos ? 0 : bracket) != std::string::npos;
  if (has_port) return host;
  bool secure = parsed->scheme == "https" || parsed->scheme == "wss";
  return host + (secure ? ":443" : ":80");
}

std::string ConnectTimedOut(std::string_view peer, std::chrono::seconds limit) {
  return fmt::format("could not connect to {} within {} s", peer, limit.count());
}

std::string Stalled(std::string_view peer, std::chrono::seconds limit, std::string_view awaited) {
  return fmt::format("no answer from {} for {} s while {}", peer, limit.count(), awaited);
}

}  // namespace rest
