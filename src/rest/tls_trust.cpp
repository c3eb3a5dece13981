/*
 * Reads the certificate locations from the environment, unchecked, for TLS set-up.
 */
#include "rest/tls_trust.h"

namespace rest {

TlsTrust TrustFrom(const os::Environment& environment) {
  return TlsTrust{environment.Variable("SSL_CERT_FILE"), environment.Variable("SSL_CERT_DIR")};
}

}  // namespace rest
