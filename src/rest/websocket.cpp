/*
 * Opens WebSocket connections over TLS, directly or through a proxy tunnel, and offers blocking
 * reads and writes with time limits. The dialer checks the URL and settings, then creates a socket
 * whose Open connects, tunnels if needed, verifies the server and performs the upgrade, in that
 * order and under one deadline. Each network step is an asynchronous operation that Run drives to
 * its end on the calling thread; when time runs out, Run closes the connection and sets a `late`
 * flag that callers test before the error code. A wrapper between the TLS and WebSocket layers
 * counts incoming frames.
 */
#include "rest/websocket.h"

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "rest/frame_counter.h"
#include "rest/proxy.h"
#include "rest/timeouts.h"
#include "rest/tls_trust.h"
#include "util/text.h"
#include "util/url.h"

namespace rest {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// The largest message read: a kernel's reply is a few kilobytes; a server that sends more
// is refused rather than held in memory.
constexpr size_t kMaxMessage = 16 << 20;
// The most frames of one message: room for the largest message in pieces of 256 bytes.
constexpr size_t kMaxFrames = 1 << 16;

util::Error Failure(const std::string& what, const beast::error_code& code) {
  return util::Error(fmt::format("{}: {}", what, code.message()), util::ErrorKind::kTransport);
}

// Host and port of an authority "host[:port]" ("[v6]:port" too).
struct Endpoint {
  // Stored without the brackets of an IPv6 literal, as the resolver and the certificate check need
  // it.
  std::string host;
  std::string port;
};

// "h:8443" gives "h" and "8443", "[::1]:9" gives "::1" and "9"; "h" and "h:" both take the default
// port.
util::Result<Endpoint> SplitAuthority(const std::string& authority, const std::string& default_port) {
  Endpoint endpoint;
  size_t colon = std::string::npos;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string::npos) return util::Error("invalid host " + authority, util::ErrorKind::kUsage);
    endpoint.host = authority.substr(1, close - 1);
    // A colon counts as the port separator only directly after the bracket, since those inside
    // belong to the address.
    if (close + 1 < authority.size() && authority[close + 1] == ':') colon = close + 1;
  } else {
    colon = authority.rfind(':');
    endpoint.host = authority.substr(0, colon);
  }
  endpoint.port = colon == std::string::npos || colon + 1 == authority.size() ? default_port
                                                                              : authority.substr(colon + 1);
  if (endpoint.host.empty()) return util::Error("no host in " + authority, util::ErrorKind::kUsage);
  return endpoint;
}

bool IsIpLiteral(const std::string& host) {
  beast::error_code code;
  net::ip::make_address(host, code);
  return !code;
}

// The TLS stream as the WebSocket layer reads it, with the frames of each message counted
// on the way: past kMaxFrames the read fails.
template <class Next>
class FrameCountingStream {
 public:
  using executor_type = typename Next::executor_type;

  // The arguments go unchanged to the wrapped stream's constructor.
  template <class... Args>
  explicit FrameCountingStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  // Beast goes down through next_layer() to find the TCP stream, and the teardown functions below
  // use it to reach TLS.
  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }
  // Whether a read failed for a message of too many frames.
  bool too_many_frames() const { return too_many_frames_; }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    // The lambda runs twice: first to start the read, passing itself on as the handler, then with
    // the outcome of that read. `started` tells the two apart. It holds `this`, so the stream must
    // outlive the operation.
    return net::async_compose<Handler, void(beast::error_code, size_t)>(
        [this, buffers, started = false](auto& self, beast::error_code code = {}, size_t size = 0) mutable {
          if (!started) {
            started = true;
            next_.async_read_some(buffers, std::move(self));
            return;
          }
          // Only bytes that really arrived are counted. The flag is needed beside the error code
          // because Read reports this case with a message of its own.
          if (!code && !Count(buffers, size)) {
            too_many_frames_ = true;
            code = net::error::message_size;
          }
          self.complete(code, size);
        },
        handler, next_);
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    // Outgoing data is passed on uncounted.
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  template <class Buffers>
  bool Count(const Buffers& buffers, size_t size) {
    // `size` may be less than the buffers can hold: 10 bytes read into pieces of 6 and 8 are fed
    // as 6 and then 4.
    for (auto it = net::buffer_sequence_begin(buffers); size > 0 && it != net::buffer_sequence_end(buffers); ++it) {
      net::const_buffer piece = *it;
      size_t fed = std::min(size, piece.size());
      if (!counter_.Feed(piece.data(), fed)) return false;
      size -= fed;
    }
    return true;
  }

  Next next_;
  // One counter serves successive reads, because a read can end in the middle of a frame.
  FrameCounter counter_{kMaxFrames};
  bool too_many_frames_ = false;
};

// The closing handshake's end, as for the stream below.
template <class Next, class Handler>
void async_teardown(beast::role_type role, FrameCountingStream<Next>& stream, Handler&& handler) {
  using websocket::async_teardown;
  // Beast picks the teardown function by the type of the layer under the WebSocket, so the wrapper
  // needs overloads that hand on to the TLS stream's.
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

template <class Next>
void teardown(beast::role_type role, FrameCountingStream<Next>& stream, beast::error_code& code) {
  using websocket::teardown;
  teardown(role, stream.next_layer(), code);
}

// One connection, run by whichever thread calls it. The constructor does no network work: Open
// must succeed before messages are read or written.
class BeastWebSocket final : public WebSocket {
 public:
  BeastWebSocket(const Timeouts& timeouts, const TlsTrust& trust, const ProxySetting& proxy)
      : timeouts_(timeouts),
        trust_(trust),
        proxy_(proxy),
        tls_(ssl::context::tls_client),
        stream_(io_, tls_),
        resolver_(io_) {}

  ~BeastWebSocket() override {
    try {
      // A polite close, bounded: a peer that does not answer it is simply cut off.
      if (stream_.is_open()) {
        stream_.async_close(websocket::close_code::normal, [](beast::error_code) {});
        // An io_context that ran out of work stays stopped and would return at once without this.
        io_.restart();
        io_.run_for(std::chrono::milliseconds(500));
      }
    } catch (...) {  // closing is best effort; the socket goes below either way
    }
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  util::Result<void> Open(const util::Url& url, const Header& header);

  util::Result<void> WriteText(std::string_view text) override {
    stream_.text(true);
    bool late = false;
    // Run returns only after the write has ended, so the caller's text is used without a copy.
    beast::error_code code = Run([&](auto done) { stream_.async_write(net::buffer(text.data(), text.size()), done); },
                                 std::chrono::steady_clock::now() + timeouts_.stall, late);
    if (late) return Late("write", "sending a message");
    if (code) return Failure("write", code);
    return util::Ok();
  }

  util::Result<std::string> Read() override {
    beast::flat_buffer buffer;
    // The wait ends at the earlier of two limits. With a stall limit of 120 s and a read deadline
    // 5 s away it is 5 s; with no deadline set it is 120 s.
    auto stalled = std::chrono::steady_clock::now() + timeouts_.stall;
    bool late = false;
    beast::error_code code = Run([&](auto done) { stream_.async_read(buffer, done); }, std::min(deadline_, stalled),
                                 late);
    // Decides which limit to name; on a tie it is the read deadline. Either way Run has closed the
    // connection, so later reads cannot succeed.
    if (late && deadline_ <= stalled) {
      return util::Error("read: the read deadline passed", util::ErrorKind::kTransport);
    }
    if (late) return Late("read", "waiting for a message");
    // Comes before the general test because `code` is set as well and would only say that a
    // message was too large.
    if (stream_.next_layer().too_many_frames()) {
      return util::Error(fmt::format("read: a message came in more than {} frames", kMaxFrames),
                         util::ErrorKind::kCorruptData);
    }
    if (code) return Failure("read", code);
    return beast::buffers_to_string(buffer.data());
  }

  // A point in time, not a duration: it applies to later reads until it is replaced.
  void SetReadDeadline(std::chrono::steady_clock::time_point deadline) override { deadline_ = deadline; }

 private:
  // Runs the operation that `start` begins (handing it its completion handler) until it
  // ends or `deadline` passes. Past the deadline the connection is closed, so that the
  // operation ends whatever keeps arriving, and `late` is set.
  template <class Start>
  beast::error_code Run(Start start, std::chrono::steady_clock::time_point deadline, bool& late) {
    beast::error_code result;
    bool finished = false;
    // Holds references to locals, which is sound only because Run does not return before the
    // handler has been called. The trailing parameters take in whatever else an operation reports,
    // such as a byte count.
    start([&result, &finished](beast::error_code code, auto&&...) {
      result = code;
      finished = true;
    });
    io_.restart();
    // Returns early once no work is left, so a quick operation does not wait for the deadline.
    io_.run_until(deadline);
    if (!finished) {
      late = true;
      beast::error_code ignored;
      // Covers a name look-up, which closing the socket would not end.
      resolver_.cancel();
      // Cancelling would end only the socket read under way: the next would wait again.
      beast::get_lowest_layer(stream_).socket().close(ignored);
      io_.restart();
      // Waits for the aborted operation to deliver its handler. Returning sooner would leave it
      // pointing at this frame and at the caller's buffers.
      io_.run();
    }
    // After a time-out this is usually just the code of the aborted operation, so callers look at
    // `late` first.
    return result;
  }

  // Steps of Open, each bounded by `deadline`; `late` is set when it passed.
  util::Result<void> Connect(const Endpoint& next_hop, std::chrono::steady_clock::time_point deadline, bool& late);
  util::Result<void> Tunnel(const Endpoint& target, std::chrono::steady_clock::time_point deadline, bool& late);

  util::Error Late(std::string_view what, std::string_view awaited) const {
    return util::Error(fmt::format("{}: {}", what, Stalled(peer_, timeouts_.stall, awaited)),
                       util::ErrorKind::kTransport);
  }

  Timeouts timeouts_;
  TlsTrust trust_;
  ProxySetting proxy_;
  std::string peer_;  // "host:port" of the server, as time-outs name it
  // Must stay ahead of the stream and the resolver: they are built on it and have to be destroyed
  // before it. The same holds for `tls_` and the stream.
  net::io_context io_;
  ssl::context tls_;
  websocket::stream<FrameCountingStream<beast::ssl_stream<beast::tcp_stream>>> stream_;
  tcp::resolver resolver_;
  // The farthest possible time means no read deadline, which leaves the stall limit in charge.
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

util::Result<void> BeastWebSocket::Connect(const Endpoint& next_hop, std::chrono::steady_clock::time_point deadline,
                                           bool& late) {
  tcp::resolver::results_type addresses;
  beast::error_code code = Run(
      [&](auto done) {
        resolver_.async_resolve(next_hop.host, next_hop.port,
                                [&addresses, done](beast::error_code result, tcp::resolver::results_type found) {
                                  // The results are moved out here because Run's own handler keeps
                                  // only the error code.
                                  addresses = std::move(found);
                                  done(result);
                                });
      },
      deadline, late);
  // A time-out returns success with `late` set, here and in Tunnel, so that Open can word it with
  // the peer and the overall limit.
  if (late) return util::Ok();
  if (code) return Failure("resolve " + next_hop.host, code);
  // Tries the resolved addresses one after another until one accepts, all within the same
  // deadline.
  code = Run([&](auto done) { beast::get_lowest_layer(stream_).async_connect(addresses, done); }, deadline, late);
  if (!late && code) return Failure(fmt::format("connect {}:{}", next_hop.host, next_hop.port), code);
  return util::Ok();
}

util::Result<void> BeastWebSocket::Tunnel(const Endpoint& target, std::chrono::steady_clock::time_point deadline,
                                          bool& late) {
  // An IPv6 host gets its brackets back, or its colons would run into the port: "::1" and "443"
  // become "[::1]:443".
  std::string authority = target.host.find(':') != std::string::npos ? "[" + target.host + "]:" + target.port
                                                                     : target.host + ":" + target.port;
  http::request<http::empty_body> connect{http::verb::connect, authority, 11};
  connect.set(http::field::host, authority);
  // The bare TCP stream: the proxy is spoken to in plain HTTP, before TLS starts.
  auto& socket = beast::get_lowest_layer(stream_);
  beast::error_code code = Run([&](auto done) { http::async_write(socket, connect, done); }, deadline, late);
  if (late) return util::Ok();
  if (code) return Failure("proxy CONNECT", code);
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a CONNECT answer has no body: what follows belongs to the tunnel
  code = Run([&](auto done) { http::async_read_header(socket, buffer, parser, done); }, deadline, late);
  if (late) return util::Ok();
  if (code) return Failure("proxy CONNECT", code);
  // Only 200 opens the tunnel; any other status, 2xx included, is reported as a refusal.
  if (parser.get().result_int() != 200) {
    return util::Error(TunnelRefusal(parser.get().result_int(), std::string(parser.get().reason())),
                       util::ErrorKind::kTransport);
  }
  return util::Ok();
}

util::Result<void> BeastWebSocket::Open(const util::Url& url, const Header& header) {
  QN_TRY_ASSIGN(Endpoint target, SplitAuthority(url.host, "443"));
  // Set before the first network step, since the time-out messages name the peer.
  peer_ = PeerOf(url.String());

  // Where the TCP connection goes: the target, or the proxy that tunnels to it.
  QN_TRY_ASSIGN(std::optional<util::Url> proxy, ProxyFor(proxy_, url));
  // The proxy's port defaults to 80, the target's to 443. Without a proxy the next hop is the
  // target itself.
  QN_TRY_ASSIGN(Endpoint next_hop, proxy ? SplitAuthority(proxy->host, "80") : util::Result<Endpoint>(target));

  // Everything up to the open WebSocket shares one deadline.
  auto deadline = std::chrono::steady_clock::now() + timeouts_.connect;
  bool late = false;
  auto timed_out = [this] {
    return util::Error(ConnectTimedOut(peer_, timeouts_.connect), util::ErrorKind::kTransport);
  };
  QN_TRY(Connect(next_hop, deadline, late));
  // Has to follow each step: a step that timed out has returned success, and going on would use a
  // closed socket.
  if (late) return timed_out();
  if (proxy) {
    QN_TRY(Tunnel(target, deadline, late));
    if (late) return timed_out();
  }

  beast::error_code code;
  const TlsTrust& trust = trust_;
  // The library's default locations are used only if neither a file nor a directory is configured;
  // a configured one replaces them.
  if (trust.ca_file.empty() && trust.ca_dir.empty()) tls_.set_default_verify_paths(code);
  if (!trust.ca_file.empty()) tls_.load_verify_file(trust.ca_file, code);
  // Skipped when loading the file failed, so that the first error is not overwritten.
  if (!code && !trust.ca_dir.empty()) tls_.add_verify_path(trust.ca_dir, code);
  if (code) return Failure("load the trusted certificates", code);
  // Two layers down: the frame counter is next to the WebSocket, and the TLS stream is inside it.
  auto& tls_stream = stream_.next_layer().next_layer();
  tls_stream.set_verify_mode(ssl::verify_peer);
  // The certificate must match the target, not the proxy, because TLS runs through the tunnel to
  // the target.
  tls_stream.set_verify_callback(ssl::host_name_verification(target.host));
  // The server name extension carries DNS names only, so it is left out for an IP address.
  if (!IsIpLiteral(target.host) && SSL_set_tlsext_host_name(tls_stream.native_handle(), target.host.c_str()) != 1) {
    return util::Error("TLS: cannot set the server name", util::ErrorKind::kTransport);
  }
  code = Run([&](auto done) { tls_stream.async_handshake(ssl::stream_base::client, done); }, deadline, late);
  if (late) return timed_out();
  if (code) return Failure("TLS handshake", code);

  // 16 << 20 is 16777216 bytes; a longer message makes the read fail.
  stream_.read_message_max(kMaxMessage);
  stream_.set_option(websocket::stream_base::decorator([&header](websocket::request_type& request) {
    for (const auto& [name, values] : header) {
      // insert, unlike set, keeps several values under one name as separate fields. The captured
      // `header` is used during the handshake below, while Open's argument is still alive.
      for (const auto& value : values) request.insert(name, value);
    }
  }));
  // The asynchronous form, run here to its end: unlike the synchronous one, it hands back
  // the server's answer when the upgrade is refused, so the error can name its status.
  websocket::response_type response;
  std::string target_path = url.path + (url.raw_query.empty() ? "" : "?" + url.raw_query);
  // url.host goes into the Host field as written in the URL, with its port if it has one.
  code = Run([&](auto done) { stream_.async_handshake(response, url.host, target_path, done); }, deadline, late);
  if (late) return timed_out();
  // Tested before the general failure because `response` then holds the server's status: a 403 is
  // reported as "403 Forbidden" if that is the reason the server sent.
  if (code == websocket::error::upgrade_declined) {
    return util::Error(fmt::format("the server refused the WebSocket handshake: {} {}", response.result_int(),
                                   std::string(response.reason())),
                       util::ErrorKind::kTransport);
  }
  if (code) return Failure("WebSocket handshake", code);
  return util::Ok();
}

class BeastDialer final : public WebSocketDialer {
 public:
  explicit BeastDialer(ExchangeSettings settings) : settings_(std::move(settings)) {}

  util::Result<std::unique_ptr<WebSocket>> Dial(const std::string& url, const Header& header) const override {
    QN_TRY_ASSIGN(util::Url parsed, util::ParseUrl(url));
    if (parsed.scheme != "wss") return util::Error("not a wss URL: " + url, util::ErrorKind::kUsage);
    // The time-outs arrive as a result, so a bad setting comes to light at the first dial and not
    // when the dialer is made.
    if (!settings_.timeouts) return settings_.timeouts.error();
    auto socket = std::make_unique<BeastWebSocket>(*settings_.timeouts, settings_.trust, settings_.proxy);
    // If Open fails, the unique_ptr destroys the socket and so closes whatever was connected.
    QN_TRY(socket->Open(parsed, header));
    return std::unique_ptr<WebSocket>(std::move(socket));
  }

 private:
  ExchangeSettings settings_;
};

}  // namespace

// The settings are moved into the dialer, which uses the same ones for each connection it opens.
std::shared_ptr<const WebSocketDialer> NewWebSocketDialer(ExchangeSettings settings) {
  return std::make_shared<BeastDialer>(std::move(settings));
}

}  // namespace rest
