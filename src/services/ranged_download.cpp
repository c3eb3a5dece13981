#include "services/ranged_download.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "util/integer.h"
#include "util/text.h"

namespace services {
namespace {

constexpr const char* kStreamsVariable = "QUILLON_GET_STREAMS";

// What the ranges share: the first failure, and the progress report they take turns at.
class SharedState {
 public:
  explicit SharedState(DownloadProgress* progress) : progress_(progress) {}

  bool failed() const { return failed_.load(); }
  void Fail(util::Error error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_failure_) first_failure_ = std::move(error);
    failed_ = true;
  }
  void Advance(std::string_view chunk) {
    if (progress_ == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    progress_->Advance(chunk);
  }
  const std::optional<util::Error>& first_failure() const { return first_failure_; }

 private:
  DownloadProgress* progress_;
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
  std::optional<util::Error> first_failure_;
};

// One range from request to judgement, on its own thread.
void FetchRange(const ByteRange& range, const os::TempFile& file, const RangeExchange& exchange, SharedState& shared) {
  int64_t received = 0;
  bool stopped = false;
  // Another range's failure ends this one at its next step; that failure is the one shown.
  auto stop_if_failed = [&]() -> util::Result<void> {
    if (!shared.failed()) return util::Ok();
    stopped = true;
    return util::Error("stopped after another range failed", util::ErrorKind::kCancelled);
  };
  rest::Sink sink(
      [&](std::string_view chunk) -> util::Result<void> {
        QN_TRY(stop_if_failed());
        if (static_cast<int64_t>(chunk.size()) > range.length - received)
          return util::Error(
              fmt::format("the download of {} brought more than its {} bytes", RangeName(range), range.length));
        QN_TRY(file.WriteAt(chunk.data(), chunk.size(), range.offset + received));
        received += static_cast<int64_t>(chunk.size());
        shared.Advance(chunk);
        return util::Ok();
      },
      [&](const rest::Response&) { return stop_if_failed(); });
  rest::Reply reply = exchange.send(range, sink);
  if (stopped) return;
  if (auto judged = exchange.judge(reply, range, received); !judged) shared.Fail(judged.error());
}

}  // namespace

util::Result<int> DownloadStreamsFrom(const os::Environment& environment) {
  std::string text = environment.Variable(kStreamsVariable);
  if (text.empty()) return kDefaultDownloadStreams;
  int streams = 0;
  if (!util::ParseDecimal(text, streams) || streams < 1 || streams > kMaxDownloadStreams) {
    return util::Error(fmt::format("{} must be a whole number from 1 to {}: \"{}\"", kStreamsVariable,
                                   kMaxDownloadStreams, text),
                       util::ErrorKind::kUsage);
  }
  return streams;
}

std::string RangeName(const ByteRange& range) {
  return fmt::format("bytes {}-{}", range.offset, range.offset + range.length - 1);
}

std::vector<ByteRange> SplitIntoRanges(int64_t size, int count) {
  std::vector<ByteRange> ranges;
  int64_t parts = std::min<int64_t>(count, size);
  int64_t offset = 0;
  for (int64_t i = 0; i < parts; ++i) {
    int64_t length = size / parts + (i < size % parts ? 1 : 0);
    ranges.push_back({offset, length});
    offset += length;
  }
  return ranges;
}

util::Result<void> DownloadRanges(const std::vector<ByteRange>& ranges, const os::TempFile& file,
                                  DownloadProgress* progress, const RangeExchange& exchange) {
  int64_t total = 0;
  for (const ByteRange& range : ranges) total += range.length;
  SharedState shared(progress);
  if (progress) progress->Start(total);
  {
    std::vector<std::jthread> threads;
    for (const ByteRange& range : ranges) {
      try {
        threads.emplace_back([&, range] { FetchRange(range, file, exchange, shared); });
      } catch (const std::system_error& e) {
        shared.Fail(
            util::Error(fmt::format("cannot start a download thread: {}", e.what()), util::ErrorKind::kLocalIo));
        break;
      }
    }
  }  // every range has ended here
  if (progress) progress->Finish();
  if (shared.first_failure()) return *shared.first_failure();
  return util::Ok();
}

}  // namespace services
