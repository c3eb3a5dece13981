#include "rest/tls_trust.h"

#include <string>

#include <gtest/gtest.h>

#include "os/fake_environment.h"

namespace rest {
namespace {

TEST(TlsTrustTest, EnvironmentNamesTheAuthoritiesElseTheDefaults) {
  struct Case {
    const char* file;
    const char* dir;
    std::string want_file;
    std::string want_dir;
  };
  const Case cases[] = {
      {nullptr, nullptr, "", ""},
      {"ca.pem", nullptr, "ca.pem", ""},
      {nullptr, "certs", "", "certs"},
      {"ca.pem", "certs", "ca.pem", "certs"},
      {"", "", "", ""},  // set but empty: the default
  };
  for (const Case& c : cases) {
    test_support::FakeEnvironment environment;
    if (c.file) environment.Set("SSL_CERT_FILE", c.file);
    if (c.dir) environment.Set("SSL_CERT_DIR", c.dir);
    TlsTrust trust = TrustFrom(environment);
    EXPECT_EQ(trust.ca_file, c.want_file);
    EXPECT_EQ(trust.ca_dir, c.want_dir);
  }
}

}  // namespace
}  // namespace rest
