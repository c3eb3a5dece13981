/*
 * Checks how environment variables become run settings: each test passes an inline fake
 * environment to DecideRunSettings and inspects the struct that comes back. One covers tracing,
 * the other the timeouts, trust and proxy used by exchanges.
 */
#include "commands/run_settings.h"

#include <gtest/gtest.h>

#include "os/fake_environment.h"

namespace commands {
namespace {

TEST(RunSettings, TraceIsOnUnlessUnsetOrFalseAndTrueAloneShowsStacks) {
  struct Case {
    const char* setting;
    bool trace;
    bool stack_dumps;
  };
  // Letter case must not matter for true or false. Other text, such as a path, turns tracing on
  // but leaves stack dumps off.
  for (const Case& c : {Case{"", false, false}, Case{"False", false, false}, Case{"fALSE", false, false},
                        Case{"TRUE", true, true}, Case{"true", true, true}, Case{"/tmp/trace.log", true, false}}) {
    RunSettings settings = DecideRunSettings(test_support::FakeEnvironment{{"VELMORA_TRACE", c.setting}});
    EXPECT_EQ(settings.trace, c.trace) << c.setting;
    EXPECT_EQ(settings.stack_dumps, c.stack_dumps) << c.setting;
  }
}

TEST(RunSettings, ExchangesTakeTheirLimitsTrustAndProxyFromTheEnvironment) {
  RunSettings settings = DecideRunSettings(test_support::FakeEnvironment{{"QUILLON_STALL_TIMEOUT", "7"},
                                                                         {"SSL_CERT_FILE", "ca.pem"},
                                                                         {"HTTPS_PROXY", "http://p:3128"},
                                                                         {"no_proxy", "h"},
                                                                         {"NO_PROXY", "ignored"}});
  // Stops the test here if the optional is empty, since the next lines dereference it.
  ASSERT_TRUE(settings.exchange.timeouts);
  EXPECT_EQ(settings.exchange.timeouts->stall, std::chrono::seconds(7));
  // Setting only the stall limit must still leave a connect limit of 30 seconds.
  EXPECT_EQ(settings.exchange.timeouts->connect, std::chrono::seconds(30));
  EXPECT_EQ(settings.exchange.trust.ca_file, "ca.pem");
  EXPECT_EQ(settings.exchange.proxy.https_proxy, "http://p:3128");
  EXPECT_EQ(settings.exchange.proxy.no_proxy, "h");  // the lower-case name first
}

}  // namespace
}  // namespace commands
