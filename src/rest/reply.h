#pragma once
// What a sent request gives back: the server's answer, the failure, or both.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rest/header.h"
#include "util/result.h"

namespace rest {

// An answer from the server (the last one, when redirects were followed).
struct Response {
  long StatusCode = 0;
  std::string Status;               // the status line after the protocol, e.g. "404 Not Found"
  rest::Header Header;              // as received; lookups ignore case
  std::string Url;                  // the URL that gave this answer
  std::int64_t ContentLength = -1;  // the declared length; -1 when not declared
  std::string Body;                 // the body when it was read into memory; empty when it went to a Sink
};

// A success answer that is not the record asked for (kCorruptData): "Unexpected answer from
// server. Status code: <N>; content type: <its Content-Type, or none>; <reason>".
util::Error UnexpectedAnswer(const Response& response, std::string_view reason);
// How much of an error answer's body a message quotes.
inline constexpr size_t kQuotedBodyBytes = 512;
// "Error response from server. Status code: %v; message: %v", with the status and the body:
// a longer one up to kQuotedBodyBytes, then "... (N more bytes left out)". The error keeps
// the whole body.
util::Error ErrorResponse(long status_code, std::string body);

// Where a failed exchange broke off, as far as sending it again is concerned.
enum class Interruption {
  kNone,           // it did not break: an answer, or a failure that a new attempt would meet again
  kBeforeSending,  // no byte of the request went out (refused, unresolved, TLS handshake, a stale connection)
  kAfterSending,   // the connection failed once the request was on its way: reset, time-out, a body cut short
};

// The outcome of a request: a response, a failure, or both (a response whose body
// could not be read, decoded or stored).
struct Reply {
  std::optional<Response> response;
  std::optional<util::Error> error;
  // Set by the transport with a kTransport error that the connection caused.
  Interruption interrupted = Interruption::kNone;

  // True when nothing failed.
  bool ok() const { return !error.has_value(); }
};

// Receives a success answer's body as it arrives, chunk by chunk, so it is never held
// whole in memory. `head`, when given, sees the answer (without body) before the first
// chunk. An error from either stops the transfer and becomes the request's failure.
// Called on the thread that sends the request.
class Sink {
 public:
  using DataFn = std::function<util::Result<void>(std::string_view chunk)>;
  using HeadFn = std::function<util::Result<void>(const Response& head)>;

  explicit Sink(DataFn data, HeadFn head = {}) : data_(std::move(data)), head_(std::move(head)) {}

  // Passes the answer (without body) to `head`, when given.
  util::Result<void> Head(const Response& head) const { return head_ ? head_(head) : util::Ok(); }
  // Passes one chunk of the body on.
  util::Result<void> Data(std::string_view chunk) const { return data_(chunk); }

 private:
  DataFn data_;
  HeadFn head_;
};

}  // namespace rest
