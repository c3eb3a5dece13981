#pragma once
// The Transport over libcurl: one pooled easy handle per call, redirects followed hop by
// hop, each hop traced when tracing is on.

#include "rest/cookie_jar.h"
#include "rest/curl_pool.h"
#include "rest/exchange_settings.h"
#include "rest/transport.h"

namespace rest {

// Sends HTTP/1.1 requests with libcurl, within the settings' time limits, trusting the
// authorities they name. Safe to share between threads; connections are reused
// between calls. Nothing is set up until the first call. Must outlive every call.
class CurlTransport final : public Transport {
 public:
  // `trace`: write every exchange to trace::Logger().
  CurlTransport(bool trace, ExchangeSettings settings) : trace_(trace), settings_(std::move(settings)) {}

  Reply RoundTrip(const BuiltRequest& request, const Sink* sink) const override;
  bool tracing() const override { return trace_; }

 private:
  bool trace_;
  ExchangeSettings settings_;
  // Set by the answers and sent back to their origin for the transport's life (one run).
  // Thread-safe, like the pool.
  mutable CookieJar cookies_;
  mutable EasyPool pool_;  // thread-safe; lending a handle does not change what the transport is
};

}  // namespace rest
