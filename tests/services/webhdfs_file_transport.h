#pragma once
// A scripted WebHDFS for downloads, safe to ask from several threads at once: answers the
// status read and OPEN (whole, or a range by `offset` and `length`) from one file held in
// memory. It can spoil the answer to the range whose place starts at a chosen offset (a
// whole-file read is never spoilt), and can serve every range as a server that does not
// honour them would. While a range is spoilt, the others send their first byte only once
// the spoilt answer has been played and then drip, so that the download's stopping of them
// shows. It can also break answers off at one byte of the file (the connection drops there),
// and then report the file changed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "rest/transport.h"

namespace services::testing {

// `size` bytes that repeat in no short period, the same for the same seed: bytes written at
// the wrong place show.
inline std::string PatternBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t state = seed;
  for (char& byte : out) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return out;
}

enum class Spoil {
  kShort,      // the body ends a byte early, with a Content-Length to match
  kLong,       // one byte more than asked for
  kForbidden,  // 403 with WebHDFS's AccessControlException
  kCut,        // the connection drops mid-body
};

// How a server that does not honour ranges answers one.
enum class RangeFault {
  kFromStart,  // `length` bytes, but from the file's start
  kEarly,      // `length` bytes from a byte before `offset`
  kWhole,      // the whole file
};

class WebHDFSFileTransport final : public rest::Transport {
 public:
  explicit WebHDFSFileTransport(std::string_view content) : content_(content) {}

  void ServeRangesWith(RangeFault fault) { range_fault_ = fault; }

  // `hold_others` false: the other ranges are served at once (for reads one after another).
  void SpoilRangeAt(int64_t offset, Spoil spoil, bool hold_others = true) {
    spoilt_offset_ = offset;
    spoil_ = spoil;
    hold_others_ = hold_others;
  }
  // Answers break off just before each byte of `at` in turn (as a dropped connection does),
  // when they carry it after their first byte. `then_changed`: from the first break on, the
  // file's status reports another version.
  void BreakAt(std::vector<int64_t> at, bool then_changed = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    breaks_ = std::move(at);
    changes_ = then_changed;
  }
  // Every OPEN's query, in the order received.
  std::vector<std::string> opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
  }
  // The bytes of healthy ranges that their sinks took.
  int64_t delivered() const { return delivered_; }

  rest::Reply RoundTrip(const rest::BuiltRequest& request, const rest::Sink* sink) const override {
    std::string query = request.url.substr(std::min(request.url.find('?'), request.url.size()));
    rest::Response response;
    response.Url = request.url;
    response.StatusCode = 200;
    if (query.find("op=GETFILESTATUS") != std::string::npos) {
      const char* modified = changes_ && broken_ ? "2" : "1";
      response.Body = R"({"FileStatus": {"type": "FILE", "length": )" + std::to_string(content_.size()) +
                      R"(, "modificationTime": )" + modified + "}}";
      return {response, std::nullopt};
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      opens_.push_back(query);
    }
    const auto size = static_cast<int64_t>(content_.size());
    std::optional<int64_t> asked_offset = Parameter(query, "offset");
    int64_t offset = asked_offset.value_or(0);
    int64_t length = Parameter(query, "length").value_or(size - offset);
    // A range asked from before its place (to overlap its neighbour) is still the one there.
    bool spoilt = spoil_ && asked_offset && offset <= spoilt_offset_ && spoilt_offset_ < offset + length;
    if (range_fault_ && asked_offset) {
      if (*range_fault_ == RangeFault::kFromStart) offset = 0;
      if (*range_fault_ == RangeFault::kEarly) offset = std::max<int64_t>(0, offset - 1);
      if (*range_fault_ == RangeFault::kWhole) std::tie(offset, length) = std::pair<int64_t, int64_t>(0, size);
    }
    std::string_view body = content_.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    if (int64_t at = NextBreakIn(offset, static_cast<int64_t>(body.size())); at > 0) {
      rest::Reply reply = Play(response, body.substr(0, static_cast<size_t>(at - offset)), sink,
                               util::Error("connection reset by peer", util::ErrorKind::kTransport), false);
      reply.interrupted = rest::Interruption::kAfterSending;
      return reply;
    }
    if (spoilt) {
      rest::Reply reply = Spoilt(response, body, sink);
      std::lock_guard<std::mutex> lock(mutex_);
      spoilt_played_ = true;
      played_.notify_all();
      return reply;
    }
    if (spoil_ && hold_others_) {
      std::unique_lock<std::mutex> lock(mutex_);
      played_.wait_for(lock, std::chrono::seconds(10), [this] { return spoilt_played_; });
    }
    return Play(response, body, sink, std::nullopt, true);
  }

 private:
  static constexpr size_t kChunk = 256 << 10;

  static std::optional<int64_t> Parameter(const std::string& query, const std::string& name) {
    size_t at = query.find(name + "=");
    if (at == std::string::npos) return std::nullopt;
    return std::stoll(query.substr(at + name.size() + 1));
  }

  // The next break when it lies after the first byte of the `size` bytes from `offset`, taken
  // from the list; else -1.
  int64_t NextBreakIn(int64_t offset, int64_t size) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (breaks_.empty() || breaks_.front() <= offset || breaks_.front() >= offset + size) return -1;
    int64_t at = breaks_.front();
    breaks_.erase(breaks_.begin());
    broken_ = true;
    return at;
  }

  rest::Reply Spoilt(rest::Response response, std::string_view body, const rest::Sink* sink) const {
    std::string longer;
    switch (*spoil_) {
      case Spoil::kShort: return Play(response, body.substr(0, body.size() - 1), sink, std::nullopt, false);
      case Spoil::kLong: longer = std::string(body) + "!"; return Play(response, longer, sink, std::nullopt, false);
      case Spoil::kForbidden:
        response.StatusCode = 403;
        response.Body = R"({"RemoteException": {"exception": "AccessControlException", "message": "no"}})";
        return {response, std::nullopt};
      case Spoil::kCut:
        return Play(response, body.substr(0, body.size() / 2), sink,
                    util::Error("connection reset by peer", util::ErrorKind::kTransport), false);
    }
    return {response, std::nullopt};
  }

  rest::Reply Play(rest::Response response, std::string_view body, const rest::Sink* sink,
                   std::optional<util::Error> cut, bool healthy) const {
    response.ContentLength = static_cast<int64_t>(body.size());
    if (auto head = sink->Head(response); !head) return {response, head.error()};
    for (size_t at = 0; at < body.size(); at += kChunk) {
      std::string_view chunk = body.substr(at, kChunk);
      if (auto taken = sink->Data(chunk); !taken) return {response, taken.error()};
      if (healthy) delivered_ += static_cast<int64_t>(chunk.size());
      if (healthy && spoil_ && hold_others_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {response, std::move(cut)};
  }

  std::string_view content_;
  int64_t spoilt_offset_ = -1;
  std::optional<Spoil> spoil_;
  bool hold_others_ = true;
  std::optional<RangeFault> range_fault_;
  mutable std::vector<int64_t> breaks_;
  bool changes_ = false;
  mutable std::atomic<bool> broken_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable played_;
  mutable bool spoilt_played_ = false;
  mutable std::vector<std::string> opens_;
  mutable std::atomic<int64_t> delivered_{0};
};

}  // namespace services::testing
