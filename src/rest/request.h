#pragma once
// The request builder: method, URL, headers, query and form values, files and a body,
// put together into what goes on the wire by Build.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "rest/header.h"
#include "rest/source.h"
#include "util/result.h"

namespace rest {

// Values per name: names in sorted order, each name's values in the order added.
using Values = std::map<std::string, std::vector<std::string>>;

// Query or form encoding of `values`: names sorted, values in insertion order, each
// escaped (a blank becomes '+'), pairs joined by '&'.
std::string EncodeValues(const Values& values);

// A file part of a multipart form body.
struct File {
  std::string Name;  // the file name sent
  Source Content;    // read once, when the request is sent
  std::string Type;  // the content type; "application/octet-stream" when empty
};

// A multipart form body: file parts by field name, then plain fields.
struct Multipart {
  std::vector<std::pair<std::string, File>> files;
  std::vector<std::pair<std::string, std::string>> fields;
};

// The most an answer read whole into memory may hold unless its request lifts the cap: a
// server that sends more is cut off rather than allowed to exhaust memory.
inline constexpr std::size_t kMaxBodyInMemory = 64 << 20;

// What Build produces: the final URL, the headers and the body, ready to send.
// Body: none, bytes held in memory, a stream, or a multipart form. For a multipart
// form the Content-Type header is "multipart/form-data"; the sender appends the
// boundary it chooses.
struct BuiltRequest {
  std::string method;
  std::string url;
  Header header;
  std::variant<std::monostate, std::string, Source, Multipart> body;
  bool follow_redirects = true;
};

// A request under construction. Every builder operation returns the same request so
// calls chain. A value type; copies share any Source they hold.
class Request {
 public:
  // A request with the given method and URL and nothing else.
  Request(std::string method, std::string url);

  // Sets the method.
  Request& Method(std::string method);
  // Adds a header value; the name is put into canonical form.
  Request& Add(std::string_view name, std::string value);
  // Replaces the header's values by `value`; the name is put into canonical form.
  Request& Set(std::string_view name, std::string value);
  // Appends a value to the URL's query.
  Request& Query(const std::string& name, std::string value);
  // Appends a form value (an urlencoded body, or plain fields of a multipart body).
  Request& Field(const std::string& name, std::string value);
  // Appends a file to a multipart field.
  Request& File(const std::string& field_name, rest::File file);

  // Bytes or text, sent as they are.
  Request& Body(std::string bytes);
  Request& Body(std::string_view bytes) { return Body(std::string(bytes)); }
  Request& Body(const char* bytes) { return Body(std::string(bytes)); }
  Request& Body(const std::vector<std::uint8_t>& bytes);
  // A JSON value, sent as compact JSON.
  Request& Body(nlohmann::json value);
  Request& Body(nlohmann::ordered_json value);
  // A stream, sent as it is read (chunked when its length is unknown).
  Request& Body(Source stream);
  // Any record with a to_json, sent as compact JSON.
  template <class T>
  requires(std::is_class_v<T> && !std::is_convertible_v<const T&, std::string_view> &&
           !std::is_same_v<T, nlohmann::json> && !std::is_same_v<T, nlohmann::ordered_json> &&
           !std::is_same_v<T, Source> && !std::is_same_v<T, std::vector<std::uint8_t>>) Request& Body(const T& record) {
    return Body(nlohmann::json(record));
  }

  // Whether redirects are followed (the default, at most 10) or the redirect answer is
  // handed back, for protocols that must see it (an upload's 307 and its Location).
  Request& FollowRedirects(bool follow);

  // What the builder holds so far.
  const std::string& method() const { return method_; }
  const std::string& url() const { return raw_url_; }
  const Header& header() const { return header_; }

  // Puts the request together: the query values merged into the URL's own query, the
  // body encoded (multipart form, urlencoded form, bytes, stream or JSON). Fails with
  // the URL parser's error or "Invalid JSON request: %v".
  util::Result<BuiltRequest> Build() const;

 private:
  struct JsonBody {
    std::shared_ptr<const nlohmann::json> value;
    std::shared_ptr<const nlohmann::ordered_json> ordered;
  };

  std::string method_;
  std::string raw_url_;
  Header header_;
  Values query_;
  Values form_;
  std::map<std::string, std::vector<rest::File>> files_;
  std::variant<std::monostate, std::string, JsonBody, Source> body_;
  bool follow_redirects_ = true;
};

// Requests with the method "GET", "POST", "PUT" or "DELETE" and the given URL.
Request GetRequest(std::string url);
Request PostRequest(std::string url);
Request PutRequest(std::string url);
Request DeleteRequest(std::string url);

}  // namespace rest
