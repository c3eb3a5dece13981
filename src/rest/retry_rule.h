#pragma once
// Which failed requests the client may send again: those that cannot have reached the server,
// and reads that met a blip (a connection that broke, a gateway or a service briefly away).
// Never after a refused login (an account may lock after a few), never a write that went
// out, even in part (it would happen twice).

#include <optional>
#include <string>
#include <string_view>

#include "rest/reply.h"

namespace rest {

// Whether `method` only reads: GET and HEAD, which may go out again after a write could not.
bool IsRead(std::string_view method);

// Why `reply`, the outcome of a `method` request, may be sent again, as a trace names it
// ("503 Service Unavailable", "Connection refused"); none when it may not:
// - any method whose request failed before a byte of it went out;
// - GET and HEAD whose connection broke (reset, time-out, a body cut short), or that were
//   answered 502, 503, 504 or 429.
std::optional<std::string> RetryReason(std::string_view method, const Reply& reply);

}  // namespace rest
