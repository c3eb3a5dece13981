#pragma once
// The sending half of the REST client: how a built request becomes a reply. CurlTransport
// (curl_transport.h) speaks HTTP; tests put a scripted one in its place.

#include "rest/reply.h"
#include "rest/request.h"

namespace rest {

// Sends built requests. Implementations are safe to share between threads: RoundTrip may
// run on several at once.
class Transport {
 public:
  virtual ~Transport() = default;

  // Sends `request` and hands back what came of it:
  // - Redirects are followed (at most 10) unless request.follow_redirects is false, and
  //   credentials (Authorization, cookies) go only to the origin the request was built for.
  // - A final 2xx answer with a `sink`: sink->Head(the answer without body) first, then
  //   the body in chunks to sink->Data; Response::Body stays empty. Every other body is
  //   read whole into Response::Body; one larger than kMaxBodyInMemory ends the call with
  //   the response (its body empty) and a kTransport error "Get \"<url>\": the answer is larger than 64 MiB".
  // - An error from the sink ends the call: the reply holds the response and that error
  //   as the sink returned it.
  // - A body cut short: the response and a kTransport error with the reason.
  // - No answer at all: no response and a kTransport error "Get \"<url>\": <reason>"
  //   (the method capitalised).
  // - Header fields that cannot go on the wire: a kUsage error, and nothing is sent.
  // `sink` is borrowed for the call and called on the calling thread.
  virtual Reply RoundTrip(const BuiltRequest& request, const Sink* sink) const = 0;

  // Whether exchanges are written to the trace logger.
  virtual bool tracing() const { return false; }
};

}  // namespace rest
