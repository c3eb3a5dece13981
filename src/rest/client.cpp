#include "rest/client.h"

#include <fmt/format.h>

#include "rest/curl_transport.h"
#include "rest/retry_rule.h"
#include "util/json_parse.h"

namespace rest {
namespace {

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool IsSuccess(long status) { return status >= 200 && status < 300; }

// A request that cannot be built is the caller's mistake, unless libcurl, which builds its
// URL, could not be loaded.
util::Error BuildFailure(const util::Error& error) {
  if (error.kind() == util::ErrorKind::kTransport) return error;
  return util::Error(error.message(), util::ErrorKind::kUsage);
}

// The client's default headers where the request has none, then JSON for "Accept" and
// "Content-Type".
void AddDefaults(Header& header, const Header& defaults) {
  for (const auto& [name, values] : defaults) {
    if (header.Has(name)) continue;
    for (const std::string& value : values) header.Add(name, value);
  }
  if (!header.Has("Accept")) header.Set("Accept", "application/json");
  if (!header.Has("Content-Type")) header.Set("Content-Type", "application/json");
}

// How an answer outside 2xx fails: a body that could not be read is a read error; a body
// that the error record `err` takes is no failure; anything else is an ErrorResponse.
std::optional<util::Error> ErrorAnswerFailure(const Reply& reply, const Decoder& err) {
  if (reply.error) {
    if (reply.error->kind() != util::ErrorKind::kTransport) return reply.error;
    return reply.error->WithMessage(fmt::format("Error reading response: {}", reply.error->message()));
  }
  const Response& response = *reply.response;
  if (!response.Body.empty() && err) {
    // A body that is not JSON is reported as an error response below.
    if (auto parsed = util::ParseJson(response.Body); parsed && err(*parsed)) return std::nullopt;
  }
  return ErrorResponse(response.StatusCode, response.Body);
}

// Why an answer's body did not parse: "the answer is not JSON: ..." for a syntax error.
std::string ParseFailureReason(const util::Error& error) {
  const std::string& text = error.message();
  return text.starts_with(util::kNotJson) ? "the answer is " + text : text;
}

// Decodes the first JSON value of a 2xx answer's body into `resp`; whatever follows
// that value is ignored.
std::optional<util::Error> DecodeSuccess(const Response& response, const Decoder& resp) {
  if (IsBlank(response.Body)) return UnexpectedAnswer(response, "empty response body");
  auto value = util::ParseFirstJsonValue(response.Body);
  if (!value) return UnexpectedAnswer(response, ParseFailureReason(value.error()));
  if (auto decoded = resp(*value); !decoded) return UnexpectedAnswer(response, decoded.error().message());
  return std::nullopt;
}

// The start of an error answer's body, as much as a message can show: a server may answer
// with megabytes, which would bury the message on the screen.
std::string QuotedBody(std::string_view body) {
  if (body.size() <= kQuotedBodyBytes) return std::string(body);
  size_t cut = kQuotedBodyBytes;
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return fmt::format("{}... ({} more bytes left out)", body.substr(0, cut), body.size() - cut);
}

}  // namespace

util::Error UnexpectedAnswer(const Response& response, std::string_view reason) {
  std::string content_type = response.Header.Get("Content-Type");
  return util::Error(fmt::format("Unexpected answer from server. Status code: {}; content type: {}; {}",
                                 response.StatusCode, content_type.empty() ? "none" : content_type, reason),
                     util::ErrorKind::kCorruptData);
}

util::Error ErrorResponse(long status_code, std::string body) {
  std::string message = fmt::format("Error response from server. Status code: {}; message: {}", status_code,
                                    QuotedBody(body));
  return util::Error::Status(std::move(message), status_code, std::move(body));
}

// The jitter of a client's retries, seeded as they say.
std::shared_ptr<Jitter> JitterFor(const util::Result<RetrySettings>& retries) {
  return std::make_shared<Jitter>(retries ? retries->seed : std::nullopt);
}

Client::Client(Options options)
    : transport_(std::make_shared<const CurlTransport>(options.trace, options.exchange)),
      retries_(std::move(options.retries)),
      jitter_(JitterFor(retries_)),
      dialer_(NewWebSocketDialer(std::move(options.exchange))) {}

Client::Client(std::shared_ptr<const Transport> transport, std::shared_ptr<const WebSocketDialer> dialer,
               util::Result<RetrySettings> retries)
    : transport_(std::move(transport)),
      retries_(std::move(retries)),
      jitter_(JitterFor(retries_)),
      dialer_(dialer ? std::move(dialer) : NewWebSocketDialer({})) {}

RetryBudget Client::Retries() const {
  static const RetrySettings kNone;
  return RetryBudget(retries_ ? *retries_ : kNone, *jitter_);
}

bool Client::tracing() const { return transport_->tracing(); }

Reply Client::Do(const Request& request, const Decoder& resp, const Decoder& err) const {
  return Exchange(request, nullptr, resp, err);
}

Reply Client::Do(const Request& request, const Sink& resp, const Decoder& err) const {
  return Exchange(request, &resp, Decoder(), err);
}

Reply Client::Do(const Request& request, util::JsonEvents& resp, const Decoder& err, RetryBudget* budget) const {
  util::JsonStream stream(resp);
  bool blank = true;
  bool refused = false;
  Sink sink([&](std::string_view chunk) -> util::Result<void> {
    if (blank) blank = IsBlank(chunk);
    auto pushed = stream.Push(chunk);
    refused = !pushed;
    return pushed;
  });
  Reply reply = Exchange(request, &sink, Decoder(), err, budget);
  util::Result<void> parsed = stream.Finish();
  if (!reply.response || !IsSuccess(reply.response->StatusCode)) return reply;
  if (reply.error && !refused) return reply;  // cut short or stalled: the parse only saw the part
  reply.error.reset();
  if (!parsed)
    reply.error = UnexpectedAnswer(*reply.response, blank ? "empty response body" : ParseFailureReason(parsed.error()));
  return reply;
}

Reply Client::Send(const Request& request, const Sink* sink, RetryBudget* budget) const {
  auto built = request.Build();
  if (!built) return Reply{std::nullopt, BuildFailure(built.error())};
  return RoundTrip(*built, sink, budget);
}

Reply Client::RoundTrip(const BuiltRequest& request, const Sink* sink, RetryBudget* budget) const {
  if (!retries_) return Reply{std::nullopt, retries_.error()};
  RetryBudget own = Retries();
  RetryBudget& left = budget != nullptr ? *budget : own;
  for (;;) {
    bool reached = false;  // some of the body went to the sink
    std::optional<Sink> watched;
    if (sink != nullptr) {
      watched.emplace(
          [&](std::string_view chunk) {
            reached = true;
            return sink->Data(chunk);
          },
          [&](const Response& head) { return sink->Head(head); });
    }
    Reply reply = transport_->RoundTrip(request, watched ? &*watched : nullptr);
    if (reached) return reply;
    auto reason = RetryReason(request.method, reply);
    if (!reason || !left.Retry(request.method, request.url, *reason, reply.response ? &*reply.response : nullptr))
      return reply;
  }
}

Reply Client::Exchange(const Request& request, const Sink* sink, const Decoder& resp, const Decoder& err,
                       RetryBudget* budget) const {
  auto built = request.Build();
  if (!built) return Reply{std::nullopt, BuildFailure(built.error())};
  AddDefaults(built->header, DefaultHeader);
  Reply reply = RoundTrip(*built, sink, budget);
  if (!reply.response) return reply;
  if (!IsSuccess(reply.response->StatusCode)) {
    reply.error = ErrorAnswerFailure(reply, err);
  } else if (!reply.error && sink == nullptr && resp) {
    reply.error = DecodeSuccess(*reply.response, resp);
  }
  return reply;
}

}  // namespace rest
