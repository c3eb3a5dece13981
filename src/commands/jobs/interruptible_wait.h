#pragma once
// The two waits of a loop the user may leave with Ctrl-C at any moment: the pause between
// two polls and the poll itself. Both end as soon as a caught ending signal arrives
// (`signal_fd`, a live os::SignalCatcher's descriptor), so no further request is sent and
// the user never waits for an exchange to time out.

#include <functional>

#include "os/environment.h"

namespace commands {

// Runs `call` on a thread of its own and waits for it or a signal, whichever comes first:
// false for the signal. A call left running finishes by itself and the run ends without
// waiting for it (LeaveThreadsRunning), so `call` must own (copy) everything it uses and
// must not throw. Make the catcher before this: the thread inherits its signal mask.
bool RunUnlessInterrupted(std::function<void()> call, int signal_fd);

// Blocks until `until` on `clock`, or a signal: false for the signal.
bool SleepUnlessInterrupted(const os::Clock& clock, os::Clock::TimePoint until, int signal_fd);

}  // namespace commands
