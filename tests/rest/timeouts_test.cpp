#include "rest/timeouts.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "os/fake_environment.h"
#include "os/signals.h"
#include "rest/client.h"
#include "rest/loopback_server.h"
#include "rest/websocket.h"

namespace rest {
namespace {

using resttest::CannedResponse;
using resttest::LoopbackServer;
using resttest::RecordedRequest;
using resttest::SilentPeer;
using Clock = std::chrono::steady_clock;

// The exchange settings of a run whose environment sets both time-outs.
ExchangeSettings WithTimeouts(const char* connect, const char* stall) {
  return ExchangeSettingsFrom(
      test_support::FakeEnvironment{{"QUILLON_CONNECT_TIMEOUT", connect}, {"QUILLON_STALL_TIMEOUT", stall}});
}

Client ClientOf(const ExchangeSettings& settings) { return Client(Client::Options{false, settings}); }

std::string Peer(int port) { return "127.0.0.1:" + std::to_string(port); }

TEST(TimeoutsTest, BadSettingsFailTheFirstExchangeAndTheDial) {
  LoopbackServer server;
  struct Case {
    const char* connect;
    const char* stall;
    std::string message;
  };
  const std::string stall = "QUILLON_STALL_TIMEOUT must be a whole number of seconds from 1 to 86400: ";
  const Case cases[] = {
      {"", "abc", stall + "\"abc\""},
      {"", "0", stall + "\"0\""},
      {"", "-3", stall + "\"-3\""},
      {"5", "1.5", stall + "\"1.5\""},
      {"", "99999999999999", stall + "\"99999999999999\""},
      {"86401", "1", "QUILLON_CONNECT_TIMEOUT must be a whole number of seconds from 1 to 86400: \"86401\""},
  };
  for (const Case& c : cases) {
    const ExchangeSettings settings = WithTimeouts(c.connect, c.stall);
    Reply reply = ClientOf(settings).Do(GetRequest(server.Url()));
    ASSERT_TRUE(reply.error) << c.stall;
    EXPECT_EQ(reply.error->kind(), util::ErrorKind::kUsage);
    EXPECT_EQ(reply.error->message(), c.message);
    auto dialed = NewWebSocketDialer(settings)->Dial("wss://127.0.0.1:1/x", Header());
    ASSERT_FALSE(dialed) << c.stall;
    EXPECT_EQ(dialed.error().kind(), util::ErrorKind::kUsage);
    EXPECT_EQ(dialed.error().message(), c.message);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(TimeoutsTest, ExchangesThatStopMovingEndNamingThePeerAndTheWait) {
  const ExchangeSettings settings = WithTimeouts("1", "1");
  SilentPeer silent;
  LoopbackServer server([](const RecordedRequest& request) {
    CannedResponse answer{200, "OK", {}, std::string(100000, 'x')};
    if (request.target == "/before-head") answer.stall = CannedResponse::Stall::kBeforeHead;
    if (request.target == "/after-head") answer.stall = CannedResponse::Stall::kAfterHead;
    if (request.target == "/mid-body") answer.stall = CannedResponse::Stall::kMidBody;
    return answer;
  });
  const std::string served = Peer(server.port());
  const std::string quiet = Peer(silent.port());
  struct Case {
    Request request;
    bool response;
    std::string reason;
  };
  const Case cases[] = {
      {GetRequest(silent.Url("https", "/p")), false, "could not connect to " + quiet + " within 1 s"},
      {GetRequest(server.Url("/before-head")), false,
       "no answer from " + served + " for 1 s while waiting for the response"},
      {GetRequest(server.Url("/after-head")), true,
       "no answer from " + served + " for 1 s while receiving the response body"},
      {GetRequest(server.Url("/mid-body")), true,
       "no answer from " + served + " for 1 s while receiving the response body"},
      // More than the socket buffers hold, so the peer's silence stops the upload.
      {PutRequest(silent.Url("http", "/up")).Body(std::string(32 << 20, 'u')), false,
       "no answer from " + quiet + " for 1 s while sending the request body"},
  };
  Client client = ClientOf(settings);
  for (const Case& c : cases) {
    auto started = Clock::now();
    Reply reply = client.Do(c.request);
    auto took = Clock::now() - started;
    ASSERT_TRUE(reply.error) << c.request.url();
    EXPECT_EQ(reply.error->kind(), util::ErrorKind::kTransport);
    std::string method = c.request.method() == "GET" ? "Get" : "Put";
    EXPECT_EQ(reply.error->message(), method + " \"" + c.request.url() + "\": " + c.reason);
    EXPECT_EQ(reply.response.has_value(), c.response) << c.request.url();
    EXPECT_GE(took, std::chrono::seconds(1)) << c.request.url();
    EXPECT_LT(took, std::chrono::seconds(5)) << c.request.url();
  }
}

TEST(TimeoutsTest, SlowTransfersThatKeepMovingAreNotCut) {
  const ExchangeSettings settings = WithTimeouts("1", "1");
  const std::string body(6 * 16384, 's');
  LoopbackServer server([&](const RecordedRequest&) {
    CannedResponse answer{200, "OK", {}, body};
    answer.drip = std::chrono::milliseconds(400);  // two seconds in all, never one without a byte
    return answer;
  });
  auto started = Clock::now();
  Reply reply = ClientOf(settings).Send(GetRequest(server.Url("/slow")));
  ASSERT_TRUE(reply.ok()) << reply.error->message();
  EXPECT_GE(Clock::now() - started, std::chrono::seconds(2));
  EXPECT_TRUE(reply.response->Body == body);
}

// A caller that holds Ctrl-C off to clean up first must not wait for a long upload to end.
TEST(TimeoutsTest, AHeldOffSignalCutsAStreamedUploadShort) {
  const ExchangeSettings settings = WithTimeouts("5", "60");
  SilentPeer silent;
  Reply reply;
  auto started = Clock::now();
  {
    os::SignalsHeldOff held;
    bool raised = false;
    Source endless(
        [&raised](char* buffer, std::size_t size) -> util::Result<std::size_t> {
          if (!raised) ::raise(SIGINT);  // held off: it stays pending
          raised = true;
          std::memset(buffer, 'u', size);
          return size;
        },
        std::uint64_t{1} << 30);
    reply = ClientOf(settings).Do(PutRequest(silent.Url("http", "/up")).Body(std::move(endless)));
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    const timespec none{};
    ASSERT_EQ(::sigtimedwait(&interrupt, nullptr, &none), SIGINT);  // taken, so it ends nothing
  }
  ASSERT_TRUE(reply.error);
  EXPECT_EQ(reply.error->message(), "Put \"" + silent.Url("http", "/up") + "\": interrupted");
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

TEST(TimeoutsTest, WebSocketHandshakeIsBoundedByTheConnectTimeOut) {
  const ExchangeSettings settings = WithTimeouts("1", "1");
  SilentPeer silent;
  auto started = Clock::now();
  auto dialed = NewWebSocketDialer(settings)->Dial(silent.Url("wss", "/api/kernels/k/channels"), Header());
  auto took = Clock::now() - started;
  ASSERT_FALSE(dialed);
  EXPECT_EQ(dialed.error().kind(), util::ErrorKind::kTransport);
  EXPECT_EQ(dialed.error().message(), "could not connect to " + Peer(silent.port()) + " within 1 s");
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace rest
