#pragma once
// WebSocket connections over TLS (wss), for the one service that answers over a channel
// rather than a request: a notebook kernel. They trust the same authorities as the HTTP
// client (TlsTrust) and reach the server through the HTTPS proxy of the environment.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "rest/exchange_settings.h"
#include "rest/header.h"
#include "util/result.h"

namespace rest {

// One open connection. Reading and writing may happen on different threads, but one at a
// time: a read and a write never run at once. Closed when destroyed.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Sends one text message. Fails when nothing could be sent for the stall time-out
  // (rest/timeouts.h): "write: no answer from <host:port> for <n> s while sending a message".
  virtual util::Result<void> WriteText(std::string_view text) = 0;
  // The next data message (text or binary). Fails when the read deadline passes, when no
  // message came for the stall time-out ("read: no answer from <host:port> for <n> s while
  // waiting for a message"), when the peer closes the connection, and on any network or
  // protocol error.
  virtual util::Result<std::string> Read() = 0;
  // Bounds every later Read.
  virtual void SetReadDeadline(std::chrono::steady_clock::time_point deadline) = 0;
};

// Opens connections. Thread-safe.
class WebSocketDialer {
 public:
  virtual ~WebSocketDialer() = default;
  // Connects to the wss `url` and completes the opening handshake with `header` added to
  // the handshake request, all within the connect time-out (rest/timeouts.h). The error
  // says why: a bad time-out setting (kUsage), no connection, "could not connect to
  // <host:port> within <n> s", the proxy or the TLS handshake failed, the server refused
  // the upgrade (with its status).
  virtual util::Result<std::unique_ptr<WebSocket>> Dial(const std::string& url, const Header& header) const = 0;
};

// The dialer over Boost.Beast and OpenSSL: SNI, the certificate chain and the host name
// verified against the settings' trust; through the proxy that rest/proxy.h decides on.
std::shared_ptr<const WebSocketDialer> NewWebSocketDialer(ExchangeSettings settings);

}  // namespace rest
