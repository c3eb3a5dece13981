#pragma once
// Which certificate authorities a TLS connection trusts. Shared by every client that
// opens TLS connections, so they all trust the same authorities.

#include <string>

#include "os/environment.h"

namespace rest {

// The CA bundle file and CA directory to verify servers with. An empty member means the
// TLS library's own default for it (libcurl's built-in bundle or directory; for plain
// OpenSSL, SSL_CTX_set_default_verify_paths). Verification itself is never turned off.
struct TlsTrust {
  std::string ca_file;
  std::string ca_dir;
};

// SSL_CERT_FILE and SSL_CERT_DIR, each when set and not empty: libcurl does not read these
// variables by itself.
TlsTrust TrustFrom(const os::Environment& environment);

}  // namespace rest
