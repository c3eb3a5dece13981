#pragma once
// Following a Spark batch job to its end (spark-job-status and spark-submit with --follow):
// its state and output as they come, and an exit status a script can branch on. Every poll
// reads the batch and its whole log over the run's one client, so the connections and the
// session cookie last for the whole follow. A poll that got no answer or a server error is
// tried again at the next; three in a row end the run, and a refused login ends it at once.
// Ctrl-C leaves the job running and ends the run without another request.

#include <chrono>
#include <optional>
#include <string>

#include "os/environment.h"
#include "rest/client.h"
#include "services/livy.h"
#include "terminal/ui.h"
#include "util/result.h"

namespace commands {

// How a followed job ended, beside kExitOk (success) and kExitFailed (the tool failed).
inline constexpr int kExitJobFailed = 3;      // dead or error, or YARN's final status FAILED
inline constexpr int kExitJobKilled = 4;      // killed, or YARN's final status KILLED
inline constexpr int kExitInterrupted = 130;  // Ctrl-C: the job keeps running

inline constexpr const char* kFollowHelp =
    "Wait until the job ends, showing its output; the exit status tells how it ended";

// The pause between two polls: QUILLON_POLL_INTERVAL when set and not empty, else 5 s. A bad
// value is a kUsage error `QUILLON_POLL_INTERVAL must be a whole number of seconds from 1 to
// 3600: "abc"`.
util::Result<std::chrono::seconds> PollIntervalFrom(const os::Environment& environment);

// The job to follow and what the command already showed of it.
struct FollowedJob {
  std::string id;  // as typed, or as Livy numbered it
  services::LivyConfig livy;
  std::string shown_state;  // the state already printed; empty when none was
  // A batch the command has just read, so the first poll, which starts at once, reads only
  // the log.
  std::optional<services::Batch> fresh;
};

// Polls every `interval` on `clock` until the job ends, printing each new state
// ("State '<state>'"), the new lines of its standard output (on standard output) and of its
// standard error (on standard error), then its YARN diagnostics and "Job <N> ended: <state>"
// with YARN's final status when the application is known. Returns the exit status.
int FollowJob(terminal::UI& ui, const rest::Client& client, const os::Clock& clock, std::chrono::seconds interval,
              FollowedJob job);

}  // namespace commands
