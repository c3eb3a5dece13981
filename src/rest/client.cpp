#include "rest/client.h"
#include "util/text.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "rest/transport.h"
#include "trace/logger.h"

namespace rest {
namespace {

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool IsSuccess(long status) { return status >= 200 && status < 300; }


}  // namespace

Failure ErrEmptyResponseBody() {
  return Failure{FailureKind::kEmptyResponseBody, "empty response body", 0, {}};
}

Failure ErrorResponse(long status_code, std::string body) {
  std::string message =
      fmt::format("Error response from server. Status code: {}; message: {}", status_code, body);
  return Failure{FailureKind::kErrorResponse, std::move(message), status_code, std::move(body)};
}

Client::Client(Options options) : transport_(std::make_shared<const Transport>(options.trace)) {}

bool Client::tracing() const { return transport_->tracing(); }

Reply Client::Do(const Request& request, const Decoder& resp, const Decoder& err) const {
  return Exchange(request, nullptr, resp, err);
}

Reply Client::Do(const Request& request, const Sink& resp, const Decoder& err) const {
  return Exchange(request, &resp, Decoder(), err);
}

Reply Client::Send(const Request& request, const Sink* sink) const {
  auto built = request.Build();
  if (!built) return Reply{std::nullopt, Failure{FailureKind::kRequest, built.error().message(), 0, {}}};
  return transport_->RoundTrip(*built, sink);
}

Reply Client::Exchange(const Request& request, const Sink* sink, const Decoder& resp,
                       const Decoder& err) const {
  auto built = request.Build();
  if (!built) return Reply{std::nullopt, Failure{FailureKind::kRequest, built.error().message(), 0, {}}};
  Header& header = built->header;
  for (const auto& [name, values] : DefaultHeader) {
    if (header.Has(name)) continue;
    for (const std::string& value : values) header.Add(name, value);
  }
  if (!header.Has("Accept")) header.Set("Accept", "application/json");
  if (!header.Has("Content-Type")) header.Set("Content-Type", "application/json");

  Reply reply = transport_->RoundTrip(*built, sink);
  if (!reply.response) return reply;
  const Response& response = *reply.response;

  if (!IsSuccess(response.StatusCode)) {
    if (reply.error) {
      if (reply.error->kind == FailureKind::kTransport) {
        reply.error = Failure{
            FailureKind::kRead, fmt::format("Error reading response: {}", reply.error->message), 0, {}};
      }
      return reply;
    }
    if (!response.Body.empty() && err) {
      try {
        if (err(nlohmann::json::parse(response.Body))) return reply;
      } catch (const nlohmann::json::exception&) {
        // Not JSON: reported as an error response below.
      }
    }
    reply.error = ErrorResponse(response.StatusCode, response.Body);
    return reply;
  }

  if (reply.error || sink != nullptr || !resp) return reply;
  if (IsBlank(response.Body)) {
    reply.error = ErrEmptyResponseBody();
    return reply;
  }
  // Only the first JSON value counts; whatever follows it is ignored.
  nlohmann::json value;
  try {
    std::istringstream in(response.Body);
    in >> value;
  } catch (const nlohmann::json::exception& e) {
    reply.error = Failure{FailureKind::kDecode, e.what(), 0, {}};
    return reply;
  }
  if (auto decoded = resp(value); !decoded) {
    reply.error = Failure{FailureKind::kDecode, decoded.error().message(), 0, {}};
  }
  return reply;
}

Client NewClient(const std::string& trace_setting) {
  const char* env = std::getenv("VELMORA_TRACE");
  std::string setting = env ? env : "";
  bool trace = !setting.empty() && util::ToLower(setting) != "false";
  if (trace) trace::SetLogger(trace::NewLogger(trace_setting));
  return Client(Client::Options{trace});
}

void SetBasicAuth(Request& request, std::string_view user, std::string_view password) {
  std::string plain = fmt::format("{}:{}", user, password);
  std::vector<unsigned char> encoded(4 * ((plain.size() + 2) / 3) + 1);
  int length = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                               static_cast<int>(plain.size()));
  request.Set("Authorization", "Basic " + std::string(reinterpret_cast<char*>(encoded.data()), length));
  // The plain text held the password: clear it before the memory is reused.
  std::fill(plain.begin(), plain.end(), '\0');
}

}  // namespace rest
