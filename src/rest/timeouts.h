#pragma once
// How long an exchange may wait, HTTP and WebSocket alike: for its connection (TCP, any
// proxy tunnel and TLS together), and, once connected, for the next byte in either
// direction. A transfer that keeps moving is never cut, however long it takes.

#include <chrono>
#include <string>
#include <string_view>

#include "os/environment.h"
#include "util/result.h"

namespace rest {

struct Timeouts {
  std::chrono::seconds connect{30};
  std::chrono::seconds stall{120};
};

// QUILLON_CONNECT_TIMEOUT and QUILLON_STALL_TIMEOUT, each when set and not empty, else the
// defaults. A bad value is a kUsage error `QUILLON_STALL_TIMEOUT must be a whole number of
// seconds from 1 to 86400: "abc"`, which the run's first exchange reports.
util::Result<Timeouts> TimeoutsFrom(const os::Environment& environment);

// "host:port" of `url`, the port given or the scheme's own: how time-outs name the peer.
std::string PeerOf(std::string_view url);

// "could not connect to <peer> within <n> s"
std::string ConnectTimedOut(std::string_view peer, std::chrono::seconds limit);
// "no answer from <peer> for <n> s while <awaited>"
std::string Stalled(std::string_view peer, std::chrono::seconds limit, std::string_view awaited);

}  // namespace rest
