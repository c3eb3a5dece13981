#pragma once
// The wait of spark-submit for the application ID: a poll started on every tick (without
// waiting for earlier ones), a time-out, and the interrupt and termination signals, which
// are caught only while waiting. The first of these to end the wait wins; polls still in
// flight afterwards are abandoned: they run on their own threads with their own copies of
// what they need, and their results are dropped.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "os/environment.h"
#include "services/livy.h"

namespace commands {

// What one poll found.
struct PollOutcome {
  enum Kind { kPending, kFound, kFailed } kind = kPending;
  services::Batch batch;  // kFound: the batch with its application ID
  std::string failure;    // kFailed: the message to print
};

struct WaitDurations {
  std::chrono::milliseconds tick{10000};
  std::chrono::milliseconds timeout{120000};
};

struct WaitResult {
  enum End { kFound, kFailed, kTimedOut, kInterrupted } end = kTimedOut;
  PollOutcome outcome;  // the deciding poll for kFound and kFailed
  int polls_in_flight = 0;
};

// Blocks until the wait ends, its durations measured on `clock`. `announce` runs first, once
// the signals are caught. `poll` runs on other threads and may outlive this call, so it
// must own (copy) everything it uses.
WaitResult WaitForApplicationId(std::function<PollOutcome()> poll, WaitDurations durations, const os::Clock& clock,
                                const std::function<void()>& announce = {});

}  // namespace commands
