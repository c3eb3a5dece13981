#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the REST client tests, plain or over TLS:
// records every request it gets (chunked bodies decoded) and answers with what the
// test's handler returns. Keep-alive connections, one thread each; every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "rest/loopback_tls.h"

namespace resttest {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct RecordedRequest {
  std::string method;
  std::string target;
  Fields headers;    // in the order received
  std::string body;  // decoded when chunked
  bool chunked = false;

  // The first value of the header, or nothing.
  std::optional<std::string> Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (LowerCase(key) == LowerCase(name)) return value;
    }
    return std::nullopt;
  }
};

struct CannedResponse {
  int status = 200;
  std::string reason = "OK";
  Fields headers;
  std::string body;
  bool chunked = false;  // send the body with chunked transfer encoding
  bool close = false;    // close the connection after the answer (a Content-Length among
                         // `headers` then overrides the real one, to cut a body short)
  // Where the server falls silent, holding the connection open until it is destroyed; or
  // kHangUp: it closes the connection without answering, once it has read the request.
  enum class Stall { kNever, kBeforeHead, kAfterHead, kMidBody, kHangUp } stall = Stall::kNever;
  std::chrono::milliseconds drip{0};  // the body goes out in 16 KiB pieces this far apart
};

class LoopbackServer {
 public:
  using Handler = std::function<CannedResponse(const RecordedRequest&)>;

  // Over TLS with `tls`'s certificate when given; `tls` must outlive the server.
  explicit LoopbackServer(Handler handler = {}, const LoopbackTls* tls = nullptr)
      : tls_(tls), handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(listener_);
      throw std::runtime_error("loopback server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~LoopbackServer() {
    stop_ = true;
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    ::close(listener_);
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path = "/") const {
    return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) + path;
  }

  void SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  int connection_count() const { return accepted_; }

 private:
  static constexpr auto kIdleLimit = std::chrono::seconds(10);

  struct Peer {
    int fd;
    SSL* ssl;  // null for plain HTTP
  };

  // The TLS handshake, when the server speaks TLS; bounded by kIdleLimit.
  bool Accept(Peer& peer) {
    if (tls_ == nullptr) return true;
    // A peer that has gone makes a TLS write raise SIGPIPE: blocked, it becomes an error.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    timeval limit{std::chrono::seconds(kIdleLimit).count(), 0};
    ::setsockopt(peer.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(peer.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    peer.ssl = SSL_new(tls_->context());
    return peer.ssl != nullptr && SSL_set_fd(peer.ssl, peer.fd) == 1 && SSL_accept(peer.ssl) == 1;
  }

  // Waits, without answering, until the server is destroyed.
  void Hold() {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  void AcceptLoop() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      connections_.emplace_back([this, fd] {
        Peer peer{fd, nullptr};
        if (Accept(peer)) Serve(peer);
        if (peer.ssl != nullptr) SSL_free(peer.ssl);
        ::close(fd);
      });
    }
  }

  // Appends at least one byte to `buffer`; false at the end of the stream, on stop or
  // after kIdleLimit without data.
  bool Fill(Peer& peer, std::string& buffer) {
    auto deadline = std::chrono::steady_clock::now() + kIdleLimit;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{peer.fd, POLLIN, 0};
      bool pending = peer.ssl != nullptr && SSL_pending(peer.ssl) > 0;
      if (!pending && ::poll(&ready, 1, 50) <= 0) continue;
      char chunk[65536];
      ssize_t n = peer.ssl != nullptr ? SSL_read(peer.ssl, chunk, sizeof chunk)
                                      : ::recv(peer.fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
    return false;
  }

  // Takes one CRLF-terminated line off the front of `buffer`, reading as needed.
  bool Line(Peer& fd, std::string& buffer, std::string& line) {
    std::size_t end;
    while ((end = buffer.find("\r\n")) == std::string::npos) {
      if (!Fill(fd, buffer)) return false;
    }
    line = buffer.substr(0, end);
    buffer.erase(0, end + 2);
    return true;
  }

  bool Bytes(Peer& fd, std::string& buffer, std::size_t count, std::string& out) {
    while (buffer.size() < count) {
      if (!Fill(fd, buffer)) return false;
    }
    out.append(buffer, 0, count);
    buffer.erase(0, count);
    return true;
  }

  bool ReadRequest(Peer& fd, std::string& buffer, RecordedRequest& request) {
    std::string line;
    if (!Line(fd, buffer, line)) return false;
    std::size_t first = line.find(' ');
    std::size_t second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return false;
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    for (;;) {
      if (!Line(fd, buffer, line)) return false;
      if (line.empty()) break;
      std::size_t colon = line.find(':');
      std::size_t value = line.find_first_not_of(' ', colon + 1);
      request.headers.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
    }
    if (auto encoding = request.Header("Transfer-Encoding"); encoding && LowerCase(*encoding) == "chunked") {
      request.chunked = true;
      for (;;) {
        if (!Line(fd, buffer, line)) return false;
        std::size_t size = std::stoul(line, nullptr, 16);
        if (size == 0) break;
        std::string crlf;
        if (!Bytes(fd, buffer, size, request.body) || !Bytes(fd, buffer, 2, crlf)) return false;
      }
      do {
        if (!Line(fd, buffer, line)) return false;  // trailers, then the empty line
      } while (!line.empty());
    } else if (auto length = request.Header("Content-Length")) {
      if (!Bytes(fd, buffer, std::stoul(*length), request.body)) return false;
    }
    return true;
  }

  static bool SendAll(const Peer& peer, std::string_view data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      std::size_t left = std::min<std::size_t>(data.size() - sent, 1 << 30);
      ssize_t n = peer.ssl != nullptr ? SSL_write(peer.ssl, data.data() + sent, static_cast<int>(left))
                                      : ::send(peer.fd, data.data() + sent, left, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Sends the body as `response` says: whole, dripped, or up to its middle.
  bool SendBody(const Peer& peer, const CannedResponse& response, std::string_view body) {
    if (response.stall == CannedResponse::Stall::kMidBody) {
      if (SendAll(peer, body.substr(0, body.size() / 2))) Hold();
      return false;
    }
    if (response.drip.count() == 0) return SendAll(peer, body);
    for (std::size_t at = 0; at < body.size() && !stop_; at += 16384) {
      if (at > 0) std::this_thread::sleep_for(response.drip);
      if (!SendAll(peer, body.substr(at, 16384))) return false;
    }
    return !stop_;
  }

  void Serve(Peer& fd) {
    std::string buffer;
    while (!stop_) {
      RecordedRequest request;
      if (!ReadRequest(fd, buffer, request)) return;
      Handler handler;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        handler = handler_;
      }
      CannedResponse response = handler ? handler(request) : CannedResponse{200, "OK", {}, "{}"};
      std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
      for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
      bool declared = false;
      for (const auto& field : response.headers) declared |= LowerCase(field.first) == "content-length";
      if (response.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
      } else if (!declared) {
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
      }
      head += "\r\n";
      std::string body = response.body;
      if (request.method == "HEAD") body.clear();
      if (response.chunked && request.method != "HEAD") {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", body.size());
        body = (body.empty() ? "" : size + body + "\r\n") + "0\r\n\r\n";
      }
      if (response.stall == CannedResponse::Stall::kHangUp) return;
      if (response.stall == CannedResponse::Stall::kBeforeHead) return Hold();
      if (!SendAll(fd, head)) return;
      if (response.stall == CannedResponse::Stall::kAfterHead) return Hold();
      if (!SendBody(fd, response, body) || response.close) return;
    }
  }

  const LoopbackTls* tls_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor thread only, until joined
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
};

// A peer on 127.0.0.1 that accepts connections and then neither reads nor writes: to a
// TLS client it never completes the handshake; over plain HTTP it never takes a request
// body larger than the socket buffers, nor answers. Holds the connections until destroyed.
class SilentPeer {
 public:
  SilentPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(listener_);
      throw std::runtime_error("silent peer: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) accepted_.push_back(fd);
      }
    });
  }

  ~SilentPeer() {
    stop_ = true;
    acceptor_.join();
    for (int fd : accepted_) ::close(fd);
    ::close(listener_);
  }

  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& scheme, const std::string& path = "/") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<int> accepted_;  // touched by the acceptor thread only, until joined
};

}  // namespace resttest
