#include "rest/exchange_settings.h"

namespace rest {
namespace {

std::string EitherCase(const os::Environment& environment, const char* lower, const char* upper) {
  std::string value = environment.Variable(lower);
  return value.empty() ? environment.Variable(upper) : value;
}

}  // namespace

ProxySetting ProxyFrom(const os::Environment& environment) {
  return {EitherCase(environment, "https_proxy", "HTTPS_PROXY"), EitherCase(environment, "no_proxy", "NO_PROXY")};
}

ExchangeSettings ExchangeSettingsFrom(const os::Environment& environment) {
  return {TimeoutsFrom(environment), TrustFrom(environment), ProxyFrom(environment)};
}

}  // namespace rest
