#pragma once
// How long and how often one request may be sent again: up to the run's count of retries,
// each after a wait drawn at random up to 0.5 s, 1 s, 2 s and so on (full jitter, so that
// clients that failed together do not come back together), all the waits of a request
// together at most 30 s. A server's Retry-After that fits in what is left is waited for
// exactly; one that does not ends the retries.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>

#include "os/environment.h"
#include "rest/reply.h"
#include "util/result.h"

namespace rest {

inline constexpr int kDefaultRetries = 3;
inline constexpr int kMaxRetries = 10;
inline constexpr std::chrono::milliseconds kFirstRetryWait{500};
inline constexpr std::chrono::milliseconds kRetryWaitsInAll{30000};

// How a client retries. The default retries nothing.
struct RetrySettings {
  int count = 0;
  // What the waits are measured on; not null when count is above 0, borrowed for the run.
  const os::Clock* clock = nullptr;
  // The jitter's seed, so that a run can be replayed; a random one when none.
  std::optional<std::uint64_t> seed;
};

// QUILLON_RETRIES when set and not empty, else kDefaultRetries, waiting on the environment's
// clock. A bad value is a kUsage error `QUILLON_RETRIES must be a whole number from 0 to
// 10: "abc"`, which the run's first request reports.
util::Result<RetrySettings> RetrySettingsFrom(const os::Environment& environment);

// Random waits from one seeded source, shared by the threads of a client.
class Jitter {
 public:
  explicit Jitter(std::optional<std::uint64_t> seed);
  // A wait from 0 to `most`, every millisecond as likely.
  std::chrono::milliseconds Draw(std::chrono::milliseconds most);

 private:
  std::mutex mutex_;
  std::mt19937_64 source_;
};

// What is left of the retries of one request (and of a download it resumes). Used by one
// thread; `settings` and `jitter` are borrowed for its life.
class RetryBudget {
 public:
  RetryBudget(const RetrySettings& settings, Jitter& jitter) : settings_(settings), jitter_(jitter) {}

  // Whether the `method` request to `url` that failed for `reason` is sent again; `answer`
  // is the answer that failed it, when one came. When it is, one trace line says so
  // ("Retry 1 of 3 in 0.412 s: GET <url without credentials> after <reason>") and the wait is
  // over when this returns.
  bool Retry(std::string_view method, std::string_view url, std::string_view reason, const Response* answer);

 private:
  // The wait before the next retry; none when the budget cannot pay for it.
  std::optional<std::chrono::milliseconds> NextWait(const Response* answer);

  const RetrySettings& settings_;
  Jitter& jitter_;
  int made_ = 0;
  std::chrono::milliseconds waited_{0};
};

}  // namespace rest
