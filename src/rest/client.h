#pragma once
// The REST client of one command run: sends requests and turns the answers into
// records or failures by fixed rules.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rest/basic_auth.h"
#include "rest/exchange_settings.h"
#include "rest/header.h"
#include "rest/origin.h"
#include "rest/reply.h"
#include "rest/request.h"
#include "rest/retry_budget.h"
#include "rest/transport.h"
#include "rest/websocket.h"
#include "util/json_parse.h"
#include "util/json_stream.h"
#include "util/result.h"

namespace rest {

// Where a JSON answer is decoded: nowhere (the default), or a callback that takes the
// decoded value and may refuse it with an error.
class Decoder {
 public:
  using Fn = std::function<util::Result<void>(const nlohmann::json& value)>;

  Decoder() = default;
  explicit Decoder(Fn decode) : decode_(std::move(decode)) {}

  // False for the decoder that decodes nowhere.
  explicit operator bool() const { return static_cast<bool>(decode_); }
  util::Result<void> operator()(const nlohmann::json& value) const { return decode_(value); }

 private:
  Fn decode_;
};

// A Decoder that fills `record` through its from_json. The record is borrowed and must
// outlive the call that uses the decoder.
template <class T>
Decoder DecodeInto(T& record) {
  return Decoder([&record](const nlohmann::json& value) -> util::Result<void> {
    try {
      value.get_to(record);
      return util::Ok();
    } catch (const nlohmann::json::exception& e) {
      return util::Error(util::JsonFailureText(e));
    }
  });
}

// The client of one command run, shared by all its calls. Copies share one connection
// pool. Do and Send may run on several threads at once; DefaultHeader must be filled
// before that. The client (any copy) must outlive the calls made through it.
// A request that failed in a way that is safe to repeat (retry_rule.h) is sent again as the
// retry settings allow (retry_budget.h), unless some of its answer's body already reached a
// sink: the caller alone knows how to go on from there. The last attempt's reply is the one
// handed back, so that spent retries end in the words a single attempt would have.
class Client {
 public:
  struct Options {
    bool trace = false;  // write every exchange to trace::Logger()
    ExchangeSettings exchange;
    // A bad retry setting fails every request, the first one reporting it.
    util::Result<RetrySettings> retries = RetrySettings{};
  };

  // A client over libcurl without tracing; nothing is set up until the first request.
  Client() : Client(Options{}) {}
  // A client over libcurl, and WebSocket connections with the same settings.
  explicit Client(Options options);
  // A client that sends through `transport` (not null), shared with the client's copies,
  // and dials WebSockets through `dialer` (by default one with the default settings).
  explicit Client(std::shared_ptr<const Transport> transport, std::shared_ptr<const WebSocketDialer> dialer = nullptr,
                  util::Result<RetrySettings> retries = RetrySettings{});

  // Header values added to every Do request that lacks the header.
  rest::Header DefaultHeader;

  // Builds and sends `request` with the client's default headers and JSON "Accept" and
  // "Content-Type" where the request has none. A 2xx answer's first JSON value goes to
  // `resp`; an empty body, one that is not JSON or one that `resp` refuses fails with
  // UnexpectedAnswer (reply.h). Any other answer is read
  // whole; a non-empty body that decodes into `err` makes it a reply without error,
  // else the failure is an ErrorResponse. The reply holds the response whenever one
  // arrived.
  Reply Do(const Request& request, const Decoder& resp = {}, const Decoder& err = {}) const;
  // As above, with a 2xx answer's body streamed into `resp`, never held in memory.
  Reply Do(const Request& request, const Sink& resp, const Decoder& err = {}) const;
  // As above, with a 2xx answer's first JSON value parsed as it arrives into `resp`
  // (util::JsonStream), so that its body is never held whole; it fails as with a Decoder,
  // `resp`'s refusal being the reason. A transfer that fails first fails as the transfer.
  // Its retries spend `budget` when given (a caller that reads a broken answer again from its
  // start, into a new record, shares one), else their own.
  Reply Do(const Request& request, util::JsonEvents& resp, const Decoder& err = {},
           RetryBudget* budget = nullptr) const;

  // Sends `request` exactly as built, without default or JSON headers, and hands back
  // the answer: a 2xx body goes to `sink` when given, any other body into
  // Response::Body. Only building and transport problems are failures. Its retries spend
  // `budget` when given (a download that goes on after a break shares one), else their own.
  // The sink's Head may be called once for every attempt.
  Reply Send(const Request& request, const Sink* sink = nullptr, RetryBudget* budget = nullptr) const;

  // The retries of one request, for a caller that sends it again by itself (from where its
  // body broke off). Borrows the client.
  RetryBudget Retries() const;

  // Whether exchanges are written to the trace logger.
  bool tracing() const;

  // Opens the run's WebSocket connections, under the same settings as its requests.
  const std::shared_ptr<const WebSocketDialer>& dialer() const { return dialer_; }

 private:
  Reply Exchange(const Request& request, const Sink* sink, const Decoder& resp, const Decoder& err,
                 RetryBudget* budget = nullptr) const;
  // The transport's round trip, again while the retry rules and `budget` allow.
  Reply RoundTrip(const BuiltRequest& request, const Sink* sink, RetryBudget* budget) const;

  std::shared_ptr<const Transport> transport_;
  util::Result<RetrySettings> retries_;
  std::shared_ptr<Jitter> jitter_;
  std::shared_ptr<const WebSocketDialer> dialer_;
};

// SameOrigin (rest/origin.h) and SetBasicAuth (rest/basic_auth.h) come with this header.

}  // namespace rest
