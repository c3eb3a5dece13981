/*
 * Sends a built request through libcurl and follows its redirects one hop at a time. RoundTrip
 * borrows an easy handle from a pool, and for each hop Configure translates the request into
 * options while a fresh Hop gathers what the callbacks see. The callbacks run inside
 * curl_easy_perform: header lines build up the answer's head, and the first body chunk makes
 * Decide choose between buffer, sink and discard. Afterwards RoundTrip turns the result into a
 * reply or the next hop. The pool and the share object are common to concurrent calls, so they
 * have locks; the rest belongs to one call.
 */
#include "rest/transport.h"
#include "util/text.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "rest/http_trace.h"

namespace rest {
namespace {

// Counts redirects, not requests: the first request and ten more may go out, and a redirect in
// answer to the eleventh is an error.
constexpr int kMaxRedirects = 10;
using Body = decltype(BuiltRequest::body);

// libcurl's global set-up runs once, at the first request, so commands that never
// send one do not pay for it. It is never torn down: the process ends instead, and no
// request can then still be in flight.
void EnsureGlobalInit() {
  // call_once makes concurrent first requests wait until the set-up has finished, so none of them
  // can create a handle too early.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Other 3xx codes, such as 304, are ordinary answers and go back to the caller.
bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Changes ASCII letters only, whatever the locale, and leaves other bytes alone.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "GET" -> "Get": how a failed call names its operation.
std::string OperationName(const std::string& method) {
  std::string name;
  for (char c : method) name += name.empty() ? c : Lower(c);
  return name;
}

std::string Trim(std::string_view text) { return std::string(util::TrimSpace(text)); }

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part that is absent and a part that cannot be read both give "". The text is copied because
// libcurl allocates it and wants it back through curl_free.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return "";
  std::string result(text);
  curl_free(text);
  return result;
}

// Scheme, host and port (default port filled in), lower case: two URLs with the same
// origin may share credentials.
std::string Origin(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  // "" stands for an origin that is unknown; callers must test for it, or two unparsable URLs
  // would compare as equal.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  std::string origin = UrlPart(parsed.get(), CURLUPART_SCHEME) + "://" +
                       UrlPart(parsed.get(), CURLUPART_HOST) + ":" +
                       UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  for (char& c : origin) c = Lower(c);
  return origin;
}

// The request line and headers as they would go out; for a request that failed before
// anything was sent (so libcurl never showed its own).
std::string UnsentHead(const std::string& method, const std::string& url, const Header& header) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  // These values stay when the URL does not parse: the head then shows "/" and an empty host.
  std::string target = "/";
  std::string host;
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    target = UrlPart(parsed.get(), CURLUPART_PATH);
    std::string query = UrlPart(parsed.get(), CURLUPART_QUERY);
    if (!query.empty()) target += "?" + query;
    host = UrlPart(parsed.get(), CURLUPART_HOST);
    std::string port = UrlPart(parsed.get(), CURLUPART_PORT);
    if (!port.empty()) host += ":" + port;
  }
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", method, target, host);
  for (const auto& [name, values] : header) {
    for (const std::string& value : values) head += fmt::format("{}: {}\r\n", name, value);
  }
  return head + "\r\n";
}

// Owns the header lines handed to libcurl, which keeps only the pointer; the list must therefore
// live until the transfer is over.
class HeaderList {
 public:
  ~HeaderList() { curl_slist_free_all(list_); }
  void Append(const std::string& line) {
    // A null result means the line could not be added and the old list is still valid, so `list_`
    // must not be overwritten with it.
    if (curl_slist* grown = curl_slist_append(list_, line.c_str())) list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// A stream that libcurl reads, with a place for the stream's own error.
struct StreamReader {
  // Both pointers are borrowed: the source belongs to the caller's request, the error slot to the
  // current Hop.
  const Source* source;
  std::optional<util::Error>* error;
};

size_t ReadStreamUnguarded(char* buffer, size_t size, size_t count, void* userdata) {
  auto* reader = static_cast<StreamReader*>(userdata);
  // At most `size * count` bytes fit into the buffer. A count of 0 tells libcurl that the body has
  // ended.
  auto n = reader->source->Read(buffer, size * count);
  if (!n) {
    *reader->error = n.error();
    // The abort code only stops the transfer; the stream's own message travels through the error
    // slot, where RoundTrip looks first.
    return CURL_READFUNC_ABORT;
  }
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
  // Stays kUndecided until the first body byte, or until the transfer ends without one. kDiscard
  // swallows the body of a redirect.
  enum class Mode { kUndecided, kBuffer, kDiscard, kSink };

  CURL* easy = nullptr;
  const Sink* sink = nullptr;
  bool trace = false;
  bool follow = true;      // redirect answers are followed
  bool replayable = true;  // the body can be sent again, as 307 and 308 require
  std::string url;

  std::string sent_head;  // the request head libcurl sent (traced only)
  // Set at the blank line after the headers. Without it RoundTrip treats the exchange as
  // unanswered.
  bool headers_done = false;
  std::string status_line;
  Header header;
  std::string raw_head;  // the answer head as received (traced only)
  Mode mode = Mode::kUndecided;
  std::string body;
  // Kept apart from stream_error because the two lead to different kinds of failure.
  std::optional<util::Error> sink_error;
  std::optional<util::Error> stream_error;

  long StatusCode() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // Whether this answer is a redirect that will be followed, not handed back.
  bool Redirects(long status) const {
    // A redirect status without a Location has nowhere to go and is handed back like any other
    // answer.
    if (!follow || !IsRedirect(status) || header.Get("Location").empty()) return false;
    // A 307 or 308 to a request whose body cannot be sent twice is handed back too, instead of
    // being repeated with a body already used up.
    return (status != 307 && status != 308) || replayable;
  }

  // Builds the response without its body; it serves both the sink, before the first data, and
  // RoundTrip at the end.
  Response Head() const {
    Response response;
    response.StatusCode = StatusCode();
    std::size_t blank = status_line.find(' ');
    // Keeps what follows the protocol version: "HTTP/1.1 404 Not Found" gives "404 Not Found".
    response.Status = blank == std::string::npos ? "" : status_line.substr(blank + 1);
    response.Header = header;
    response.Url = url;
    // -1 stands for a length the server did not announce.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
      response.ContentLength = length;
    }
    return response;
  }

  // Chooses where the body goes, once the status and headers are known.
  bool Decide() {
    // Redirects are tested first, so a sink never sees the body of an answer that is about to be
    // followed. A sink gets 2xx answers only; an error answer is buffered even when there is one.
    long status = StatusCode();
    if (Redirects(status)) {
      mode = trace ? Mode::kBuffer : Mode::kDiscard;
    } else if (sink != nullptr && status >= 200 && status < 300) {
      mode = Mode::kSink;
      // The sink must accept the head before it is given data. If it refuses, the false return
      // makes the caller end the transfer.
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
  // libcurl takes a result other than the length it passed in as an error and ends the transfer.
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
  // By the first body byte the header block is complete, so status and headers can be relied on
  // here. Later chunks find the mode set and go straight to the switch.
  if (hop->mode == Hop::Mode::kUndecided && !hop->Decide()) return 0;
  switch (hop->mode) {
    case Hop::Mode::kBuffer:
      hop->body.append(chunk);
      break;
    case Hop::Mode::kSink:
      if (auto written = hop->sink->Data(chunk); !written) {
        // The error is stored before returning, because libcurl itself will report only a write
        // error.
        hop->sink_error = written.error();
        return 0;
      }
      break;
    // kDiscard ends up here: the chunk is dropped but reported as consumed, so the transfer goes
    // on.
    default:
      break;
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

int OnDebugUnguarded(CURL*, curl_infotype type, char* data, size_t size, void* userdata) {
  // With verbose output on, libcurl also reports its own remarks, incoming data and bodies through
  // this callback; only the outgoing head is wanted.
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
    return OnDebugUnguarded(nullptr, type, data, size, userdata);
  } catch (...) {
    // A failure here costs part of the trace, not the request.
    return 0;
  }
}

// The request of one hop: redirects change the URL, may change the method, drop the
// body and strip credentials.
struct HopRequest {
  std::string method;
  std::string url;
  Header header;
  // Borrowed, not copied, and never null: it points at the caller's body or, after a redirect
  // dropped that, at RoundTrip's empty one.
  const Body* body;
};

HiddenBody HiddenFor(const HopRequest& request) {
  // The header is tested before the body's type, so multipart content given as a plain string
  // counts as multipart as well.
  if (request.header.Get("Content-Type").find("multipart/form-data") != std::string::npos) {
    return HiddenBody::kMultipart;
  }
  if (std::holds_alternative<Source>(*request.body)) return HiddenBody::kStreamed;
  return HiddenBody::kNone;
}

// Gives the message for the first field that cannot be sent, or nothing. A line break inside a
// value would start a further header line on the wire; an empty value is fine.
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

// Everything a hop needs to stay alive while libcurl runs it.
struct HopResources {
  HeaderList headers;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  // Held by pointer so that a reader keeps its address when the vector grows: libcurl holds that
  // address while later parts are added.
  std::vector<std::unique_ptr<StreamReader>> readers;
  char error[CURL_ERROR_SIZE] = {};
};

void Configure(CURL* easy, const HopRequest& request, Hop& hop, HopResources& resources) {
  // Handles are reused between hops and calls. Without the reset, an option from the last request,
  // such as "no body" or a custom method, would carry over; open connections survive it.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty string makes libcurl ignore the proxy variables of the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals, which do not mix with requests on several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, hop by hop
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (std::string file = util::Env("SSL_CERT_FILE"); !file.empty()) {
    // libcurl copies string options, so the local string may end with this block. The error buffer
    // and the post data below are not copied and must stay alive.
    curl_easy_setopt(easy, CURLOPT_CAINFO, file.c_str());
  }
  if (std::string dir = util::Env("SSL_CERT_DIR"); !dir.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAPATH, dir.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, resources.error);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  if (hop.trace) {
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &hop);
    // The debug callback is called only in verbose mode.
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  }

  // libcurl picks the method from how the body is given; anything else is named.
  const char* natural = "POST";
  // `natural` has to name the method libcurl would send by itself for the options chosen below, as
  // the comparison after these branches decides whether to override it.
  const Body& body = *request.body;
  if (std::holds_alternative<std::monostate>(body)) {
    if (request.method == "HEAD") {
      natural = "HEAD";
      // This tells libcurl not to expect a body. Overriding the method name alone would leave it
      // waiting for the announced length.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
      // These carry "Content-Length: 0" even without a body.
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    } else {
      // DELETE without a body comes this way too: it is set up as a GET and renamed afterwards.
      natural = "GET";
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
  } else if (const auto* bytes = std::get_if<std::string>(&body)) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The explicit size lets a body contain zero bytes; otherwise libcurl would measure it as a C
    // string.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes->data());
  } else if (const auto* stream = std::get_if<Source>(&body)) {
    auto& reader = resources.readers.emplace_back(new StreamReader{stream, &hop.stream_error});
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadStream);
    curl_easy_setopt(easy, CURLOPT_READDATA, reader.get());
    // -1 means the length is unknown, in which case the chunked header is added further down.
    curl_off_t length = stream->length() ? static_cast<curl_off_t>(*stream->length()) : -1;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
  } else if (const auto* form = std::get_if<Multipart>(&body)) {
    resources.mime.reset(curl_mime_init(easy));
    for (const auto& [field, file] : form->files) {
      curl_mimepart* part = curl_mime_addpart(resources.mime.get());
      curl_mime_name(part, field.c_str());
      curl_mime_filename(part, file.Name.c_str());
      curl_mime_type(part, file.Type.empty() ? "application/octet-stream" : file.Type.c_str());
      auto& reader = resources.readers.emplace_back(new StreamReader{&file.Content, &hop.stream_error});
      curl_off_t length = file.Content.length() ? static_cast<curl_off_t>(*file.Content.length()) : -1;
      // No seek callback is given, so libcurl cannot rewind a file part.
      curl_mime_data_cb(part, length, ReadStream, nullptr, nullptr, reader.get());
    }
    for (const auto& [name, value] : form->fields) {
      curl_mimepart* part = curl_mime_addpart(resources.mime.get());
      curl_mime_name(part, name.c_str());
      // This call copies the value, unlike the file contents, which are read during the transfer.
      curl_mime_data(part, value.data(), value.size());
    }
    // Quotes in field and file names are escaped with a backslash instead of percent-encoding.
    curl_easy_setopt(easy, CURLOPT_MIME_OPTIONS, static_cast<long>(CURLMIMEOPT_FORMESCAPE));
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, resources.mime.get());
  }
  // A PUT with bytes was set up as a POST, so "PUT" differs from `natural` and is named here.
  if (request.method != natural) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  // The wire carries the request's headers and no others of libcurl's choosing.
  for (const auto& [name, values] : request.header) {
    for (const std::string& value : values) {
      // In libcurl's notation "Name;" sends the field with an empty value, whereas "Name:" would
      // remove it.
      resources.headers.Append(value.empty() ? name + ";" : name + ": " + value);
    }
  }
  if (!request.header.Has("Expect")) resources.headers.Append("Expect:");
  if (!request.header.Has("Accept")) resources.headers.Append("Accept:");
  if (!request.header.Has("Content-Type") && natural == std::string_view("POST")) {
    resources.headers.Append("Content-Type:");
  }
  if (const auto* stream = std::get_if<Source>(&body);
      stream && !stream->length() && !request.header.Has("Transfer-Encoding")) {
    resources.headers.Append("Transfer-Encoding: chunked");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, resources.headers.get());
}

Failure TransportFailure(std::string message) {
  return Failure{FailureKind::kTransport, std::move(message), 0, {}};
}

}  // namespace

// False when `a` cannot be parsed, even if both strings are identical.
bool SameOrigin(const std::string& a, const std::string& b) {
  std::string origin = Origin(a);
  return !origin.empty() && origin == Origin(b);
}

// The easy handles go first: libcurl refuses to free a share that handles still use. No call may
// be running any more.
Transport::~Transport() {
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void Transport::LockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // There is one mutex for each kind of shared data, so a DNS look-up does not hold up access to
  // TLS sessions.
  static_cast<Transport*>(self)->share_locks_[data].lock();
}

void Transport::UnlockShare(CURL*, curl_lock_data data, void* self) {
  static_cast<Transport*>(self)->share_locks_[data].unlock();
}

CURL* Transport::Acquire() const {
  EnsureGlobalInit();
  std::lock_guard<std::mutex> lock(mu_);
  // Created on first use. If that fails the pointer stays null, the request runs without sharing,
  // and the next call tries again.
  if (share_ == nullptr) {
    share_ = curl_share_init();
    if (share_ != nullptr) {
      // The lock callbacks are in place before data is shared, and before a handle can use the
      // share.
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, LockShare);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, UnlockShare);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, const_cast<Transport*>(this));
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
  if (!idle_.empty()) {
    // The handle returned last goes out first. A new one is made only when none is idle, so the
    // pool grows to the highest number of simultaneous calls.
    CURL* handle = idle_.back();
    idle_.pop_back();
    return handle;
  }
  return curl_easy_init();
}

void Transport::Release(CURL* handle) const {
  // Drop the references to this call's buffers; the connection stays open for reuse.
  curl_easy_reset(handle);
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(handle);
}

Reply Transport::RoundTrip(const BuiltRequest& request, const Sink* sink) const {
  static const Body kNoBody;
  // Checked before a handle is taken, so a bad header causes no network traffic.
  if (auto invalid = InvalidHeader(request.header)) {
    return Reply{std::nullopt, Failure{FailureKind::kRequest, *invalid, 0, {}}};
  }
  CURL* easy = Acquire();
  if (easy == nullptr) return Reply{std::nullopt, TransportFailure("cannot start the HTTP client")};
  // Gives the handle back on each way out of the function. It is declared before the loop's Hop
  // and HopResources and so is destroyed after them.
  struct Lease {
    const Transport* owner;
    CURL* handle;
    ~Lease() { owner->Release(handle); }
  } lease{this, easy};

  // A working copy, since redirects rewrite the method, URL and headers while the caller's request
  // is const.
  HopRequest current{request.method, request.url, request.header, &request.body};
  const std::string origin = Origin(request.url);
  bool foreign = false;  // an earlier hop left the origin: credentials stay behind

  for (int redirects = 0;; ++redirects) {
    Hop hop;
    hop.easy = easy;
    hop.sink = sink;
    hop.trace = trace_;
    hop.follow = request.follow_redirects;
    // Worked out anew for each hop: once a 303 has dropped a streamed body, a later 307 can be
    // followed.
    hop.replayable =
        !std::holds_alternative<Source>(*current.body) && !std::holds_alternative<Multipart>(*current.body);
    hop.url = current.url;
    HopResources resources;
    Configure(easy, current, hop, resources);
    if (share_ != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, share_);

    // Wall-clock time stamps the trace; the steady clock is for the duration, which a clock change
    // must not distort.
    auto started = std::chrono::system_clock::now();
    auto started_steady = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(easy);
    // An answer without a body still needs its decision (a sink sees the head).
    if (rc == CURLE_OK && hop.headers_done && hop.mode == Hop::Mode::kUndecided && !hop.Decide()) {
      // The same code libcurl gives when a callback refuses data, so both cases share the error
      // path below.
      rc = CURLE_WRITE_ERROR;
    }

    if (trace_) {
      // Only a body held as a string can be shown; for the other kinds this is null and HiddenFor
      // supplies the reason.
      const std::string* body = std::get_if<std::string>(current.body);
      TraceRequest(
          started,
          hop.sent_head.empty() ? UnsentHead(current.method, current.url, current.header) : hop.sent_head,
          body ? std::string_view(*body) : std::string_view(), HiddenFor(current));
    }

    std::optional<Response> response;
    // A complete head yields a response even when the body was cut short, so the caller can still
    // see the status.
    if (hop.headers_done) {
      response = hop.Head();
      if (hop.mode == Hop::Mode::kBuffer) response->Body = std::move(hop.body);
    }

    if (rc != CURLE_OK) {
      // A refusing sink shows up in `rc` as a mere write error, so it is tested before the
      // transport reasons.
      if (hop.sink_error) {
        return Reply{std::move(response), Failure{FailureKind::kSink, hop.sink_error->message(), 0, {}}};
      }
      // The most specific reason wins: the stream's own error, then libcurl's detailed text, then
      // the general text for the code.
      std::string reason = hop.stream_error     ? hop.stream_error->message()
                           : resources.error[0] ? std::string(resources.error)
                                                : std::string(curl_easy_strerror(rc));
      if (response) {
        if (trace_) TraceResponseError(reason);
        return Reply{std::move(response), TransportFailure(reason)};
      }
      return Reply{std::nullopt, TransportFailure(fmt::format("{} \"{}\": {}", OperationName(current.method),
                                                              current.url, reason))};
    }
    if (!response) {
      return Reply{std::nullopt, TransportFailure(fmt::format("{} \"{}\": no answer",
                                                              OperationName(current.method), current.url))};
    }
    if (trace_) TraceResponse(started_steady, hop.raw_head, response->Body, hop.mode == Hop::Mode::kSink);

    if (!hop.Redirects(response->StatusCode)) return Reply{std::move(response), std::nullopt};

    // Tested after the hop, so `redirects` is the number already followed.
    if (redirects == kMaxRedirects) {
      return Reply{std::nullopt,
                   TransportFailure(fmt::format("{} \"{}\": stopped after {} redirects",
                                                OperationName(current.method), current.url, kMaxRedirects))};
    }
    // libcurl resolves a relative Location against the current URL. The string belongs to the
    // handle, so it is copied into `current.url` before the next Configure resets that handle.
    char* next = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
    if (next == nullptr) {
      return Reply{std::nullopt,
                   TransportFailure(fmt::format("{} \"{}\": failed to parse Location header \"{}\"",
                                                OperationName(current.method), current.url,
                                                response->Header.Get("Location")))};
    }
    // 301, 302 and 303 go on with GET and no body (HEAD stays HEAD); 307 and 308 repeat
    // the request as it was.
    long status = response->StatusCode;
    if (status == 301 || status == 302 || status == 303) {
      if (current.method != "GET" && current.method != "HEAD") current.method = "GET";
      current.body = &kNoBody;
    }
    current.url = next;
    // Never set back to false: after A -> B -> A the credentials stay removed. An unknown starting
    // origin counts as foreign to whatever follows.
    if (Origin(current.url) != origin || origin.empty()) foreign = true;
    if (foreign) {
      for (const char* name : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"})
        current.header.Del(name);
    }
  }
}

}  // namespace rest
