#pragma once
// What every exchange of a run obeys, decided once from the run's environment: the time
// limits, the trusted authorities and the proxy.

#include <string>

#include "os/environment.h"
#include "rest/proxy.h"
#include "rest/timeouts.h"
#include "rest/tls_trust.h"
#include "util/result.h"

namespace rest {

struct ExchangeSettings {
  // A bad time-out setting fails every exchange, the first one reporting it.
  util::Result<Timeouts> timeouts = Timeouts{};
  TlsTrust trust;
  ProxySetting proxy;
};

ExchangeSettings ExchangeSettingsFrom(const os::Environment& environment);

}  // namespace rest
