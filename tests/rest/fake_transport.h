#pragma once
// A scripted rest::Transport for tests: records every request it is given and plays
// queued answers in order, keeping RoundTrip's contract (transport.h) for sinks, error
// answers and failures. It follows no redirects: each call is one exchange, and the
// answer queued for it is what the call hands back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rest/transport.h"

namespace rest::testing {

// A request as the fake received it.
struct SeenRequest {
  std::string method;
  std::string url;
  rest::Header header;
  std::string body;       // the bytes in memory, or those read from a streamed Source
  bool streamed = false;  // the body was a Source
  // A multipart form: (field name, content), the files first, then the plain fields.
  std::vector<std::pair<std::string, std::string>> form;
  bool follow_redirects = true;
};

// The scripted outcome of one request.
struct Answer {
  long status = 200;
  std::string reason;  // after the code in Response::Status
  rest::Header header;
  std::string body;
  std::optional<std::int64_t> content_length;  // declared; the body's size when not given
  std::size_t chunk_size = 4;                  // a sink gets the body in pieces of this size
  std::optional<std::string> cut;              // the body stops short with this reason
  std::optional<std::string> failure;          // no answer at all, for this reason
  // Where a failure or a cut broke off: after the request went out unless told otherwise.
  rest::Interruption interruption = rest::Interruption::kAfterSending;

  // A JSON answer.
  static Answer Json(long status, std::string body) {
    Answer answer;
    answer.status = status;
    answer.header.Set("Content-Type", "application/json");
    answer.body = std::move(body);
    return answer;
  }
  // An HTML answer, as a proxy or a web server's own error page gives.
  static Answer Html(long status, std::string body) {
    Answer answer = Json(status, std::move(body));
    answer.header.Set("Content-Type", "text/html");
    return answer;
  }
  // No answer: the connection failed for `reason`.
  static Answer Fail(std::string reason) {
    Answer answer;
    answer.failure = std::move(reason);
    return answer;
  }
  // No answer, and no byte of the request went out (a refused connection, say).
  static Answer Unsent(std::string reason) {
    Answer answer = Fail(std::move(reason));
    answer.interruption = rest::Interruption::kBeforeSending;
    return answer;
  }
};

class FakeTransport final : public rest::Transport {
 public:
  // `trace` is only what tracing() reports; the fake writes no trace.
  explicit FakeTransport(bool trace = false) : trace_(trace) {}

  // Queues the answer to the first request not yet answered.
  FakeTransport& Then(Answer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.push_back(std::move(answer));
    return *this;
  }

  // Every request received so far, in order, unexpected ones included.
  std::vector<SeenRequest> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  // How many queued answers no request has taken yet.
  std::size_t unplayed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return answers_.size();
  }

  // A request beyond the queued answers fails the running test and gets the transport
  // error "unexpected request N".
  rest::Reply RoundTrip(const rest::BuiltRequest& request, const rest::Sink* sink) const override {
    Recorded recorded = Record(request);
    std::optional<Answer> answer;
    std::size_t number = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(std::move(recorded.seen));
      number = seen_.size();
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    if (recorded.read_error) return NoAnswer(request, recorded.read_error->message());
    if (!answer) {
      std::string unexpected = "unexpected request " + std::to_string(number);
      ADD_FAILURE() << unexpected << ": " << request.method << " " << request.url;
      return NoAnswer(request, unexpected);
    }
    if (answer->failure) {
      rest::Reply failed = NoAnswer(request, *answer->failure);
      failed.interrupted = answer->interruption;
      return failed;
    }
    return Play(*answer, request.url, sink);
  }

  bool tracing() const override { return trace_; }

 private:
  static constexpr std::size_t kMaxRecorded = 64 << 20;  // a Source that never ends fails

  // A streamed body, read whole.
  static util::Result<std::string> ReadAll(const rest::Source& source) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < kMaxRecorded) {
      auto n = source.Read(buffer, sizeof buffer);
      if (!n) return n.error();
      if (*n == 0) return bytes;
      bytes.append(buffer, *n);
    }
    return util::Error("the fake stopped reading an endless body");
  }

  // The request as seen, and the error of a body that could not be read.
  struct Recorded {
    SeenRequest seen;
    std::optional<util::Error> read_error;

    void Read(const rest::Source& source, std::string& into) {
      auto bytes = ReadAll(source);
      if (bytes) into = std::move(bytes.value());
      if (!bytes && !read_error) read_error = bytes.error();
    }
  };

  static Recorded Record(const rest::BuiltRequest& request) {
    Recorded recorded{{request.method, request.url, request.header, {}, false, {}, request.follow_redirects}, {}};
    SeenRequest& seen = recorded.seen;
    if (const auto* bytes = std::get_if<std::string>(&request.body)) {
      seen.body = *bytes;
    } else if (const auto* stream = std::get_if<rest::Source>(&request.body)) {
      seen.streamed = true;
      recorded.Read(*stream, seen.body);
    } else if (const auto* form = std::get_if<rest::Multipart>(&request.body)) {
      for (const auto& [field, file] : form->files)
        recorded.Read(file.Content, seen.form.emplace_back(field, "").second);
      for (const auto& field : form->fields) seen.form.push_back(field);
    }
    return recorded;
  }

  static std::string OperationName(const std::string& method) {
    std::string name = method;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    }
    return name;
  }

  static rest::Reply NoAnswer(const rest::BuiltRequest& request, const std::string& reason) {
    std::string message = OperationName(request.method) + " \"" + request.url + "\": " + reason;
    return rest::Reply{std::nullopt, util::Error(message, util::ErrorKind::kTransport)};
  }

  static rest::Reply Play(const Answer& answer, const std::string& url, const rest::Sink* sink) {
    rest::Response response;
    response.StatusCode = answer.status;
    response.Status = std::to_string(answer.status) + (answer.reason.empty() ? "" : " " + answer.reason);
    response.Header = answer.header;
    response.Url = url;
    response.ContentLength = answer.content_length.value_or(static_cast<std::int64_t>(answer.body.size()));
    std::optional<util::Error> cut;
    if (answer.cut) cut = util::Error(*answer.cut, util::ErrorKind::kTransport);
    // A cut body is the connection's failure once the whole body is played.
    auto cut_reply = [&](rest::Response&& played) {
      rest::Reply reply{std::move(played), cut};
      if (cut) reply.interrupted = answer.interruption;
      return reply;
    };

    if (sink == nullptr || answer.status < 200 || answer.status >= 300) {
      response.Body = answer.body;
      return cut_reply(std::move(response));
    }
    if (auto head = sink->Head(response); !head) return rest::Reply{std::move(response), head.error()};
    std::string_view left = answer.body;
    while (!left.empty()) {
      std::string_view chunk = left.substr(0, std::max<std::size_t>(answer.chunk_size, 1));
      left.remove_prefix(chunk.size());
      if (auto written = sink->Data(chunk); !written) return rest::Reply{std::move(response), written.error()};
    }
    return cut_reply(std::move(response));
  }

  bool trace_;
  mutable std::mutex mu_;
  mutable std::deque<Answer> answers_;
  mutable std::vector<SeenRequest> seen_;
};

}  // namespace rest::testing
