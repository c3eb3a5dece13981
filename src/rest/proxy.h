#pragma once
// The one proxy decision of a run, taken the same way for its requests and its WebSocket
// connections: https exchanges go through the HTTPS_PROXY of the environment as a CONNECT
// tunnel, unless NO_PROXY names their host. Behind a corporate proxy either every exchange
// reaches the gateway or none does.

#include <optional>
#include <string>
#include <string_view>

#include "os/environment.h"
#include "util/result.h"
#include "util/url.h"

namespace rest {

// HTTPS_PROXY and NO_PROXY, the lower-case names first.
struct ProxySetting {
  std::string https_proxy;
  std::string no_proxy;
};

ProxySetting ProxyFrom(const os::Environment& environment);

// Whether NO_PROXY-style `no_proxy` (comma-separated hosts or domains, "*" for all) names
// `host`: the host itself, or a domain it lies in (".example.com" and "example.com" alike).
bool ProxyBypassed(std::string_view host, std::string_view no_proxy);

// The proxy an exchange with `url` goes through: none for a URL that is not https or wss,
// when no proxy is set, or when NO_PROXY names the URL's host. A setting without a scheme
// is taken as http://. A proxy that is not http:// or that carries a login cannot be used
// (a proxy's password would sit in the environment in the clear): a kUsage error
// "unusable HTTPS_PROXY setting (an http:// proxy URL without credentials is needed)".
util::Result<std::optional<util::Url>> ProxyFor(const ProxySetting& setting, const util::Url& url);

// How a proxy's refusal of a tunnel reads: "proxy CONNECT refused: 407 Proxy Authentication
// Required", with for a 407 "; a proxy that asks for a login is not supported".
std::string TunnelRefusal(int status, std::string_view reason);

}  // namespace rest
