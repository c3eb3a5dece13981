#include "rest/curl_transport.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "os/signals.h"
#include "rest/curl_handle.h"
#include "rest/http_trace.h"
#include "rest/origin.h"
#include "rest/proxy.h"
#include "rest/retry_rule.h"
#include "rest/timeouts.h"
#include "rest/tls_trust.h"
#include "util/text.h"

namespace rest {
namespace {

constexpr int kMaxRedirects = 10;
using Body = decltype(BuiltRequest::body);

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsHttps(std::string_view url) { return util::ToLower(url.substr(0, 8)) == "https://"; }

// "GET" -> "Get": how a failed call names its operation.
std::string OperationName(std::string_view method) {
  return std::string(method.substr(0, 1)) + util::ToLower(method.substr(method.empty() ? 0 : 1));
}

std::string Trim(std::string_view text) { return std::string(util::TrimSpace(text)); }

util::Error TransportFailure(std::string message) {
  return util::Error(std::move(message), util::ErrorKind::kTransport);
}

// A call that got no usable answer: `Get "https://h/p": reason`.
util::Error CallFailure(std::string_view method, std::string_view url, std::string_view reason) {
  return TransportFailure(fmt::format("{} \"{}\": {}", OperationName(method), url, reason));
}

// A stream that libcurl reads, with a place for the stream's own error and for its end.
struct StreamReader {
  const Source* source;
  std::optional<util::Error>* error;
  bool* ended;
  bool* read;  // the stream gave up bytes: it cannot be sent again
};

size_t ReadStreamUnguarded(char* buffer, size_t size, size_t count, void* userdata) {
  auto* reader = static_cast<StreamReader*>(userdata);
  *reader->read = true;
  auto n = reader->source->Read(buffer, size * count);
  if (!n) {
    *reader->error = n.error();
    return CURL_READFUNC_ABORT;
  }
  if (*n == 0) *reader->ended = true;
  return *n;
}

// The callbacks below catch everything: exceptions must not cross libcurl's C frames, so a
// callback that throws ends its transfer with an error instead.
size_t ReadStream(char* buffer, size_t size, size_t count, void* userdata) {
  try {
    return ReadStreamUnguarded(buffer, size, count, userdata);
  } catch (...) {
    *static_cast<StreamReader*>(userdata)->error = util::Error("reading the request body failed");
    return CURL_READFUNC_ABORT;
  }
}

// One request/answer exchange and what libcurl's callbacks learn during it.
struct Hop {
  enum class Mode { kUndecided, kBuffer, kDiscard, kSink };

  CURL* easy = nullptr;
  const Sink* sink = nullptr;
  bool trace = false;
  bool follow = true;      // redirect answers are followed
  bool replayable = true;  // the body can be sent again, as 307 and 308 require
  bool has_body = false;
  std::string url;
  std::string peer;  // "host:port", as time-outs name it
  std::chrono::seconds stall{0};

  std::string sent_head;  // the request head libcurl sent (traced only)
  bool headers_done = false;
  std::string status_line;
  Header header;
  std::string raw_head;  // the answer head as received (traced only)
  Mode mode = Mode::kUndecided;
  std::string body;
  std::optional<util::Error> sink_error;
  std::optional<util::Error> stream_error;
  std::optional<std::string> cut_off;  // why the transfer was ended here, named as a failed call
  bool stream_ended = false;           // a streamed body was read to its end
  bool stream_read = false;            // a streamed body was read from at all
  bool connected = false;              // TCP and TLS are done: the stall time-out applies
  bool resendable = false;             // a read, which libcurl may send again on a new connection
  bool resend_refused = false;         // cut_off says libcurl was kept from sending a write again
  bool proxied = false;                // the connection goes through a proxy's tunnel
  bool stalled = false;                // cut_off says the stall time-out ran out

  // When a byte last moved either way, and the counts it was judged by.
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
  curl_off_t moved_down = 0;
  curl_off_t moved_up = 0;

  // What the exchange waits for while nothing moves.
  std::string_view Awaited(curl_off_t upload_total, curl_off_t uploaded) const {
    if (headers_done) return "receiving the response body";
    bool sending = has_body && (upload_total > 0 ? uploaded < upload_total : !stream_ended);
    return sending ? "sending the request body" : "waiting for the response";
  }

  long StatusCode() const {
    long status = 0;
    Curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // Whether this answer is a redirect that will be followed, not handed back.
  bool Redirects(long status) const {
    if (!follow || !IsRedirect(status) || header.Get("Location").empty()) return false;
    return (status != 307 && status != 308) || replayable;
  }

  Response Head() const {
    Response response;
    response.StatusCode = StatusCode();
    std::size_t blank = status_line.find(' ');
    response.Status = blank == std::string::npos ? "" : status_line.substr(blank + 1);
    response.Header = header;
    response.Url = url;
    curl_off_t length = -1;
    if (Curl().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
      response.ContentLength = length;
    }
    return response;
  }

  // Chooses where the body goes, once the status and headers are known.
  bool Decide() {
    long status = StatusCode();
    if (Redirects(status)) {
      mode = trace ? Mode::kBuffer : Mode::kDiscard;
    } else if (sink != nullptr && status >= 200 && status < 300) {
      mode = Mode::kSink;
      if (auto head = sink->Head(Head()); !head) {
        sink_error = head.error();
        return false;
      }
    } else {
      mode = Mode::kBuffer;
    }
    return true;
  }
};

size_t OnHeaderUnguarded(char* data, size_t size, size_t count, void* userdata) {
  auto* hop = static_cast<Hop*>(userdata);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer (after an interim 1xx one) starts over.
    hop->header = Header();
    hop->raw_head.clear();
    hop->headers_done = false;
    hop->status_line = Trim(line);
  } else if (Trim(line).empty()) {
    hop->headers_done = true;
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    hop->header.Add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  if (hop->trace) hop->raw_head.append(line);
  return line.size();
}

size_t OnHeader(char* data, size_t size, size_t count, void* userdata) {
  try {
    return OnHeaderUnguarded(data, size, count, userdata);
  } catch (...) {
    return 0;
  }
}

size_t OnBodyUnguarded(char* data, size_t size, size_t count, void* userdata) {
  auto* hop = static_cast<Hop*>(userdata);
  std::string_view chunk(data, size * count);
  if (hop->mode == Hop::Mode::kUndecided && !hop->Decide()) return 0;
  switch (hop->mode) {
    case Hop::Mode::kBuffer:
      if (chunk.size() > kMaxBodyInMemory - hop->body.size()) {
        std::string().swap(hop->body);
        hop->cut_off = fmt::format("the answer is larger than {} MiB", kMaxBodyInMemory >> 20);
        return 0;
      }
      hop->body.append(chunk);
      break;
    case Hop::Mode::kSink:
      if (auto written = hop->sink->Data(chunk); !written) {
        hop->sink_error = written.error();
        return 0;
      }
      break;
    default: break;
  }
  return chunk.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* userdata) {
  try {
    return OnBodyUnguarded(data, size, count, userdata);
  } catch (...) {
    static_cast<Hop*>(userdata)->sink_error = util::Error("storing the response body failed");
    return 0;
  }
}

// Ends a transfer that moved no byte for the stall time-out. The time counts from when
// the connection is ready: reaching it is the connect time-out's to bound.
int OnProgressUnguarded(Hop& hop, curl_off_t downloaded, curl_off_t upload_total, curl_off_t uploaded) {
  // A caller that holds the ending signals off (to clean up first) still wants a long
  // upload cut short; requests without a streamed body, such as that clean-up, run on.
  if (!hop.replayable && os::SignalPending()) {
    hop.cut_off = "interrupted";
    return 1;
  }
  auto now = std::chrono::steady_clock::now();
  if (!hop.connected || downloaded != hop.moved_down || uploaded != hop.moved_up) {
    hop.moved_down = downloaded;
    hop.moved_up = uploaded;
    hop.last_moved = now;
    return 0;
  }
  if (now - hop.last_moved < hop.stall) return 0;
  hop.stalled = true;
  hop.cut_off = Stalled(hop.peer, hop.stall, hop.Awaited(upload_total, uploaded));
  return 1;
}

// The connection is ready (new or reused) and the request about to go out. A second time
// for one hop means that libcurl is sending the request again by itself, on a new connection,
// because the reused one closed before an answer came: a write may then have happened
// already, so only a read goes again.
int OnConnected(void* userdata, char*, char*, int, int) {
  auto* hop = static_cast<Hop*>(userdata);
  if (hop->connected && !hop->resendable) {
    hop->cut_off = "the connection closed before an answer came";
    hop->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  hop->connected = true;
  hop->last_moved = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

int OnProgress(void* userdata, curl_off_t, curl_off_t downloaded, curl_off_t upload_total, curl_off_t uploaded) {
  try {
    return OnProgressUnguarded(*static_cast<Hop*>(userdata), downloaded, upload_total, uploaded);
  } catch (...) {
    return 0;
  }
}

int OnDebugUnguarded(curl_infotype type, char* data, size_t size, void* userdata) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto* hop = static_cast<Hop*>(userdata);
  // A head that is complete belongs to an earlier attempt (a retry on a stale connection).
  if (hop->sent_head.size() >= 4 && hop->sent_head.compare(hop->sent_head.size() - 4, 4, "\r\n\r\n") == 0) {
    hop->sent_head.clear();
  }
  hop->sent_head.append(data, size);
  return 0;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* userdata) {
  try {
    return OnDebugUnguarded(type, data, size, userdata);
  } catch (...) {
    return 0;
  }
}

// The request of one hop: redirects change the URL, may change the method, drop the
// body and strip credentials.
struct HopRequest {
  std::string method;
  std::string url;
  Header header;
  const Body* body;
};

// What a hop needs besides its request; the same for every hop of a call.
struct HopSettings {
  const Sink* sink;
  bool trace;
  bool follow;
  TlsTrust trust;
  Timeouts timeouts;
  ProxySetting proxy;
};

// Everything a hop needs to stay alive while libcurl runs it.
struct HopResources {
  HeaderLines headers;
  MimeForm mime;
  std::deque<StreamReader> readers;  // a deque: libcurl holds their addresses
  char error[CURL_ERROR_SIZE] = {};
};

HiddenBody HiddenFor(const HopRequest& request) {
  if (request.header.Get("Content-Type").find("multipart/form-data") != std::string::npos) {
    return HiddenBody::kMultipart;
  }
  if (std::holds_alternative<Source>(*request.body)) return HiddenBody::kStreamed;
  return HiddenBody::kNone;
}

std::optional<std::string> InvalidHeader(const Header& header) {
  for (const auto& [name, values] : header) {
    if (name.empty() || name.find_first_of(" \t\r\n:") != std::string::npos) {
      return fmt::format("invalid header field name \"{}\"", name);
    }
    for (const std::string& value : values) {
      if (value.find_first_of("\r\n") != std::string::npos) {
        return fmt::format("invalid header field value for \"{}\"", name);
      }
    }
  }
  return std::nullopt;
}

// A body that can be sent again, as a 307 or 308 redirect requires: not a stream.
bool IsReplayable(const Body& body) {
  return !std::holds_alternative<Source>(body) && !std::holds_alternative<Multipart>(body);
}

// HTTP/1.1 over http or https only, verified TLS, redirects left to RoundTrip; no proxy but
// the one the run decided on (SetProxy), never libcurl's own reading of the environment.
// The path goes out as built: a "../" in it is the server's to judge, never squashed here.
void SetConnection(CURL* easy, const std::string& url, const TlsTrust& trust, char* error) {
  Curl().easy_setopt(easy, CURLOPT_URL, url.c_str());
  Curl().easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  Curl().easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  Curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(easy, CURLOPT_PROXY, "");
  Curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, hop by hop
  Curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  Curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!trust.ca_file.empty()) Curl().easy_setopt(easy, CURLOPT_CAINFO, trust.ca_file.c_str());
  if (!trust.ca_dir.empty()) Curl().easy_setopt(easy, CURLOPT_CAPATH, trust.ca_dir.c_str());
  Curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
}

// Tunnels through `proxy`. Its CONNECT answer is kept from the header callback, which reads
// the server's answer only; NO_PROXY has been applied already.
void SetProxy(CURL* easy, const util::Url& proxy) {
  Curl().easy_setopt(easy, CURLOPT_PROXY, (proxy.scheme + "://" + proxy.host).c_str());
  Curl().easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  Curl().easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
  Curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  Curl().easy_setopt(easy, CURLOPT_NOPROXY, "");
}

void SetCallbacks(CURL* easy, Hop& hop) {
  Curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  Curl().easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  Curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  Curl().easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  Curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  Curl().easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
  Curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  Curl().easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnConnected);
  Curl().easy_setopt(easy, CURLOPT_PREREQDATA, &hop);
  if (hop.trace) {
    Curl().easy_setopt(easy, CURLOPT_DEBUGFUNCTION, OnDebug);
    Curl().easy_setopt(easy, CURLOPT_DEBUGDATA, &hop);
    Curl().easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  }
}

// A request without a body; returns the method libcurl then sends by itself.
std::string_view SetNoBody(CURL* easy, const std::string& method) {
  if (method == "HEAD") {
    Curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    return "HEAD";
  }
  if (method == "POST" || method == "PUT" || method == "PATCH") {
    // These carry "Content-Length: 0" even without a body.
    Curl().easy_setopt(easy, CURLOPT_POST, 1L);
    Curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    Curl().easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    return "POST";
  }
  Curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  return "GET";
}

// Bytes held by the request, which must outlive the transfer (libcurl does not copy them).
void SetBytesBody(CURL* easy, const std::string& bytes) {
  Curl().easy_setopt(easy, CURLOPT_POST, 1L);
  Curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  Curl().easy_setopt(easy, CURLOPT_POSTFIELDS, bytes.data());
}

constexpr long kUploadBufferSize = 512L * 1024;

// Exact length when known (Content-Length), else -1: chunked.
curl_off_t StreamLength(const Source& stream) {
  return stream.length() ? static_cast<curl_off_t>(*stream.length()) : -1;
}

void SetStreamBody(CURL* easy, const Source& stream, Hop& hop, HopResources& resources) {
  StreamReader& reader =
      resources.readers.emplace_back(StreamReader{&stream, &hop.stream_error, &hop.stream_ended, &hop.stream_read});
  Curl().easy_setopt(easy, CURLOPT_POST, 1L);
  Curl().easy_setopt(easy, CURLOPT_READFUNCTION, ReadStream);
  Curl().easy_setopt(easy, CURLOPT_READDATA, &reader);
  Curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, StreamLength(stream));
  // Larger reads than libcurl's 64 KiB: fewer callbacks and TLS records for a large upload.
  Curl().easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
}

// The files first, read as they are sent; then the plain fields. Field names are sent
// with backslash escapes.
void SetMultipartBody(CURL* easy, const Multipart& form, Hop& hop, HopResources& resources) {
  resources.mime.reset(Curl().mime_init(easy));
  for (const auto& [field, file] : form.files) {
    curl_mimepart* part = Curl().mime_addpart(resources.mime.get());
    Curl().mime_name(part, field.c_str());
    Curl().mime_filename(part, file.Name.c_str());
    Curl().mime_type(part, file.Type.empty() ? "application/octet-stream" : file.Type.c_str());
    StreamReader& reader = resources.readers.emplace_back(
        StreamReader{&file.Content, &hop.stream_error, &hop.stream_ended, &hop.stream_read});
    Curl().mime_data_cb(part, StreamLength(file.Content), ReadStream, nullptr, nullptr, &reader);
  }
  for (const auto& [name, value] : form.fields) {
    curl_mimepart* part = Curl().mime_addpart(resources.mime.get());
    Curl().mime_name(part, name.c_str());
    Curl().mime_data(part, value.data(), value.size());
  }
  Curl().easy_setopt(easy, CURLOPT_MIME_OPTIONS, static_cast<long>(CURLMIMEOPT_FORMESCAPE));
  Curl().easy_setopt(easy, CURLOPT_MIMEPOST, resources.mime.get());
}

// Hands the body to libcurl. libcurl picks the method from how the body is given: returns
// that method, so that any other is named.
std::string_view SetBody(CURL* easy, const HopRequest& request, Hop& hop, HopResources& resources) {
  const Body& body = *request.body;
  if (std::holds_alternative<std::monostate>(body)) return SetNoBody(easy, request.method);
  if (const auto* bytes = std::get_if<std::string>(&body)) {
    SetBytesBody(easy, *bytes);
  } else if (const auto* stream = std::get_if<Source>(&body)) {
    SetStreamBody(easy, *stream, hop, resources);
  } else if (const auto* form = std::get_if<Multipart>(&body)) {
    SetMultipartBody(easy, *form, hop, resources);
  }
  return "POST";
}

// The wire carries the request's headers and no others of libcurl's choosing.
HeaderLines WireHeaders(const HopRequest& request, std::string_view natural_method) {
  HeaderLines lines;
  for (const auto& [name, values] : request.header) {
    for (const std::string& value : values) AppendLine(lines, value.empty() ? name + ";" : name + ": " + value);
  }
  if (!request.header.Has("Expect")) AppendLine(lines, "Expect:");
  if (!request.header.Has("Accept")) AppendLine(lines, "Accept:");
  if (!request.header.Has("Content-Type") && natural_method == "POST") AppendLine(lines, "Content-Type:");
  if (const auto* stream = std::get_if<Source>(request.body);
      stream && !stream->length() && !request.header.Has("Transfer-Encoding")) {
    AppendLine(lines, "Transfer-Encoding: chunked");
  }
  return lines;
}

// Sets up `easy` for one hop; `hop` and `resources` must outlive the transfer.
void Configure(CURL* easy, const HopRequest& request, const HopSettings& settings,
               const std::optional<util::Url>& proxy, Hop& hop, HopResources& resources) {
  Curl().easy_reset(easy);
  SetConnection(easy, request.url, settings.trust, resources.error);
  if (proxy) SetProxy(easy, *proxy);
  // Covers the TLS handshake too.
  Curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.timeouts.connect.count()));
  SetCallbacks(easy, hop);
  std::string_view natural = SetBody(easy, request, hop, resources);
  if (request.method != natural) Curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  resources.headers = WireHeaders(request, natural);
  Curl().easy_setopt(easy, CURLOPT_HTTPHEADER, resources.headers.get());
}

void TraceSent(std::chrono::system_clock::time_point started, const HopRequest& request, const std::string& sent_head) {
  const std::string* body = std::get_if<std::string>(request.body);
  TraceRequest(started, sent_head.empty() ? RequestHead(request.method, request.url, request.header) : sent_head,
               body ? std::string_view(*body) : std::string_view(), HiddenFor(request));
}

// The answer's head, with its body when it was read into memory; none when no answer
// arrived.
std::optional<Response> Received(Hop& hop) {
  if (!hop.headers_done) return std::nullopt;
  Response response = hop.Head();
  if (hop.mode == Hop::Mode::kBuffer) response.Body = std::move(hop.body);
  return response;
}

// The status with which the proxy refused the hop's tunnel; none when it did not.
std::optional<long> TunnelRefused(const Hop& hop) {
  if (!hop.proxied) return std::nullopt;
  long status = 0;
  Curl().easy_getinfo(hop.easy, CURLINFO_HTTP_CONNECTCODE, &status);
  if (status == 0 || (status >= 200 && status < 300)) return std::nullopt;
  return status;
}

// Where a hop that libcurl ended with `rc` broke off. No byte of the request went out while
// no connection was ready for it (the prerequest callback never ran), nor when the first write
// on a reused connection failed; a streamed body that gave up bytes cannot go out again.
// Failures of the sink, the body's stream, the certificate check or the answer's size are
// no connection's fault: a new attempt would meet them again.
Interruption WhereBroken(CURLcode rc, const Hop& hop) {
  if (hop.sink_error || hop.stream_error || TunnelRefused(hop)) return Interruption::kNone;
  if (hop.cut_off) return hop.stalled || hop.resend_refused ? Interruption::kAfterSending : Interruption::kNone;
  bool unsent = !hop.connected && !hop.stream_read;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_OPERATION_TIMEDOUT: return unsent ? Interruption::kBeforeSending : Interruption::kAfterSending;
    case CURLE_SEND_ERROR: {
      long sent = 0;
      Curl().easy_getinfo(hop.easy, CURLINFO_REQUEST_SIZE, &sent);
      return sent == 0 && !hop.stream_read ? Interruption::kBeforeSending : Interruption::kAfterSending;
    }
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return Interruption::kAfterSending;
    default: return Interruption::kNone;
  }
}

// How a hop that libcurl ended with `rc` failed: the sink's own error as it is; else a
// transport error, naming the call when no answer arrived or when the wait ran out.
Reply HopFailure(CURLcode rc, const Hop& hop, const char* curl_error, std::optional<Response> response,
                 const HopRequest& request, const Timeouts& timeouts) {
  if (hop.sink_error) return Reply{std::move(response), *hop.sink_error};
  if (hop.cut_off) {
    if (hop.trace && response) TraceResponseError(*hop.cut_off);
    return Reply{std::move(response), CallFailure(request.method, request.url, *hop.cut_off)};
  }
  // No overall time limit is set, so only the connect time-out ends a transfer this way.
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return Reply{std::move(response),
                 CallFailure(request.method, request.url, ConnectTimedOut(hop.peer, timeouts.connect))};
  }
  std::string reason = hop.stream_error ? hop.stream_error->message()
                       : curl_error[0]  ? std::string(curl_error)
                                        : std::string(Curl().easy_strerror(rc));
  if (auto refused = TunnelRefused(hop))
    reason = TunnelRefusal(static_cast<int>(*refused), *refused == 407 ? "Proxy Authentication Required" : "");
  if (!response) return Reply{std::nullopt, CallFailure(request.method, request.url, reason)};
  if (hop.trace) TraceResponseError(reason);
  return Reply{std::move(response), TransportFailure(reason)};
}

// What one hop ends in: a reply to hand back, or a redirect to follow.
struct HopOutcome {
  Reply reply;
  bool redirect = false;                // reply.response is a redirect to follow
  std::optional<std::string> location;  // its target, resolved; none when libcurl could not resolve it
};

std::optional<std::string> RedirectTarget(CURL* easy) {
  char* next = nullptr;
  Curl().easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
  if (next == nullptr) return std::nullopt;
  return std::string(next);
}

// Sends one request and reads its answer.
HopOutcome RunHop(CURL* easy, CURLSH* share, const HopRequest& request, const HopSettings& settings) {
  Hop hop;
  hop.easy = easy;
  hop.sink = settings.sink;
  hop.trace = settings.trace;
  hop.follow = settings.follow;
  hop.replayable = IsReplayable(*request.body);
  hop.url = request.url;
  HopResources resources;
  hop.has_body = !std::holds_alternative<std::monostate>(*request.body);
  hop.resendable = IsRead(request.method);
  hop.peer = PeerOf(request.url);
  hop.stall = settings.timeouts.stall;
  std::optional<util::Url> proxy;
  // A URL that does not parse goes to libcurl as before, which names the fault.
  if (auto url = util::ParseUrl(request.url); url && !settings.proxy.https_proxy.empty()) {
    auto chosen = ProxyFor(settings.proxy, *url);
    if (!chosen) return {Reply{std::nullopt, chosen.error()}};
    proxy = std::move(*chosen);
  }
  hop.proxied = proxy.has_value();
  Configure(easy, request, settings, proxy, hop, resources);
  if (share != nullptr) Curl().easy_setopt(easy, CURLOPT_SHARE, share);

  auto started = std::chrono::system_clock::now();
  auto started_steady = std::chrono::steady_clock::now();
  CURLcode rc = Curl().easy_perform(easy);
  // An answer without a body still needs its decision (a sink sees the head).
  if (rc == CURLE_OK && hop.headers_done && hop.mode == Hop::Mode::kUndecided && !hop.Decide()) {
    rc = CURLE_WRITE_ERROR;
  }
  if (hop.trace) TraceSent(started, request, hop.sent_head);

  std::optional<Response> response = Received(hop);
  if (rc != CURLE_OK) {
    Reply failed = HopFailure(rc, hop, resources.error, std::move(response), request, settings.timeouts);
    failed.interrupted = WhereBroken(rc, hop);
    return {std::move(failed)};
  }
  if (!response) return {Reply{std::nullopt, CallFailure(request.method, request.url, "no answer")}};
  if (hop.trace) TraceResponse(started_steady, hop.raw_head, response->Body, hop.mode == Hop::Mode::kSink);
  bool redirect = hop.Redirects(response->StatusCode);
  return {Reply{std::move(response), std::nullopt}, redirect, redirect ? RedirectTarget(easy) : std::nullopt};
}

// The request of the hop after a `status` redirect to `location`: 301, 302 and 303 go on
// with GET and no body (HEAD stays HEAD); 307 and 308 repeat the request as it was.
// Outside `origin` (the first request's) credentials are dropped, and they never return.
HopRequest NextHop(const HopRequest& request, long status, std::string location, const std::string& origin) {
  static const Body kNoBody;
  HopRequest next = request;
  if (status == 301 || status == 302 || status == 303) {
    if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
    next.body = &kNoBody;
  }
  next.url = std::move(location);
  if (origin.empty() || Origin(next.url) != origin) {
    for (const char* name : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) next.header.Del(name);
  }
  return next;
}

// `request` with the cookies its origin set earlier in the run; a Cookie header of the
// caller's own is sent as it is.
HopRequest WithCookies(const HopRequest& request, const CookieJar& jar) {
  HopRequest with = request;
  if (std::string cookies = jar.HeaderFor(Origin(request.url)); !cookies.empty() && !with.header.Has("Cookie")) {
    with.header.Set("Cookie", std::move(cookies));
  }
  return with;
}

}  // namespace

Reply CurlTransport::RoundTrip(const BuiltRequest& request, const Sink* sink) const {
  if (auto invalid = InvalidHeader(request.header)) {
    return Reply{std::nullopt, util::Error(*invalid, util::ErrorKind::kUsage)};
  }
  const auto& timeouts = settings_.timeouts;
  if (!timeouts) return Reply{std::nullopt, timeouts.error()};
  auto easy = pool_.Acquire();
  if (!easy) return Reply{std::nullopt, easy.error()};

  const HopSettings settings{sink, trace_, request.follow_redirects, settings_.trust, *timeouts, settings_.proxy};
  const std::string origin = Origin(request.url);
  HopRequest current{request.method, request.url, request.header, &request.body};
  for (int redirects = 0;; ++redirects) {
    HopOutcome outcome = RunHop(easy->get(), pool_.share(), WithCookies(current, cookies_), settings);
    if (outcome.reply.response) {
      cookies_.Take(Origin(current.url), outcome.reply.response->Header.Values("Set-Cookie"));
    }
    if (!outcome.redirect) {
      // A hop after a redirect follows a request that went out whole.
      if (redirects > 0 && outcome.reply.interrupted == Interruption::kBeforeSending)
        outcome.reply.interrupted = Interruption::kAfterSending;
      return std::move(outcome.reply);
    }
    if (redirects == kMaxRedirects) {
      return Reply{std::nullopt,
                   CallFailure(current.method, current.url, fmt::format("stopped after {} redirects", kMaxRedirects))};
    }
    const Response& answer = *outcome.reply.response;
    if (!outcome.location) {
      return Reply{std::nullopt,
                   CallFailure(current.method, current.url,
                               fmt::format("failed to parse Location header \"{}\"", answer.Header.Get("Location")))};
    }
    // Credentials and bodies never leave TLS, whatever a server redirects to.
    if (!IsHttps(*outcome.location)) {
      return Reply{std::nullopt,
                   CallFailure(current.method, current.url,
                               fmt::format("refused redirect to \"{}\": only https is followed", *outcome.location))};
    }
    current = NextHop(current, answer.StatusCode, std::move(*outcome.location), origin);
  }
}

}  // namespace rest
