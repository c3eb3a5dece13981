#pragma once
// What every exchange of a run obeys, decided once from the run's environment: the time
// limits, the trusted authorities and the proxy.

#include <string>

#include "os/environment.h"
#include "rest/timeouts.h"
#include "rest/tls_trust.h"
#include "util/result.h"

namespace rest {

// HTTPS_PROXY and NO_PROXY, the lower-case names first. libcurl reads them by itself; the
// WebSocket dialer takes them from here.
struct ProxySetting {
  std::string https_proxy;
  std::string no_proxy;
};

struct ExchangeSettings {
  // A bad time-out setting fails every exchange, the first one reporting it.
  util::Result<Timeouts> timeouts = Timeouts{};
  TlsTrust trust;
  ProxySetting proxy;
};

ProxySetting ProxyFrom(const os::Environment& environment);
ExchangeSettings ExchangeSettingsFrom(const os::Environment& environment);

}  // namespace rest
