#pragma once
// What the run's environment says about the run as a whole, decided once as it starts. A
// new environment setting of a whole run is decided here; a setting of one kind of cluster
// call is decided where the call starts (cluster_call.h); both read the run's environment
// (os/environment.h) and nothing else.

#include "os/environment.h"
#include "rest/exchange_settings.h"
#include "rest/retry_budget.h"
#include "util/result.h"

namespace commands {

struct RunSettings {
  // VELMORA_TRACE set and not "false" (any case): every exchange goes to the trace logger.
  bool trace = false;
  // VELMORA_TRACE "true" (any case): the recovery handler shows the stack of a failure.
  bool stack_dumps = false;
  // The time limits, trust and proxy of every exchange.
  rest::ExchangeSettings exchange;
  // How requests that failed in a way that is safe to repeat are sent again (QUILLON_RETRIES).
  util::Result<rest::RetrySettings> retries = rest::RetrySettings{};
};

RunSettings DecideRunSettings(const os::Environment& environment);

}  // namespace commands
