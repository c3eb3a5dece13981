#pragma once
// A large download in several byte ranges at once, one thread each, every range written at
// its place in one file: over a long path a single connection leaves most of the bandwidth
// unused. The caller sends each range's request and judges its answer; this runs them,
// stops them all at the first failure and reports progress for the file as a whole.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/environment.h"
#include "os/temp_file.h"
#include "rest/reply.h"
#include "services/webhdfs_records.h"
#include "util/result.h"

namespace services {

// Smaller files go over one stream: the extra connections would cost more than they bring.
inline constexpr int64_t kRangedDownloadMinSize = int64_t{64} << 20;
inline constexpr int kDefaultDownloadStreams = 4;
// More connections than this only crowd the gateway.
inline constexpr int kMaxDownloadStreams = 16;

// QUILLON_GET_STREAMS when set and not empty, else kDefaultDownloadStreams. A bad value is a
// kUsage error `QUILLON_GET_STREAMS must be a whole number from 1 to 16: "abc"`.
util::Result<int> DownloadStreamsFrom(const os::Environment& environment);

struct ByteRange {
  int64_t offset = 0;
  int64_t length = 0;  // at least 1
};

// "bytes <first>-<last>": how messages name a range.
std::string RangeName(const ByteRange& range);

// `size` bytes as `count` consecutive ranges whose lengths differ by at most one byte
// (fewer ranges when `size` is smaller than `count`).
std::vector<ByteRange> SplitIntoRanges(int64_t size, int count);

struct RangeExchange {
  // Sends the request for `range`, a success answer's body going to `sink`. Runs on the
  // range's own thread, several at once.
  std::function<rest::Reply(const ByteRange& range, const rest::Sink& sink)> send;
  // What the exchange came to, with `received` bytes of the range on disk: success, or
  // the failure with its final text.
  std::function<util::Result<void>(const rest::Reply& reply, const ByteRange& range, int64_t received)> judge;
};

// Fetches every range on its own thread into its place in `file`. A range's sink refuses
// bytes beyond its length ("<range name> brought more than its <n> bytes"). The first
// failure stops the others (their sinks then refuse the next chunk) and is the result.
// `progress`, when given, is started once with the ranges' total, advanced by every range
// one call at a time, and finished once.
util::Result<void> DownloadRanges(const std::vector<ByteRange>& ranges, const os::TempFile& file,
                                  DownloadProgress* progress, const RangeExchange& exchange);

}  // namespace services
