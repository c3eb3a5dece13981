#pragma once
// The cookies servers set during one command run. A gateway that checks the password on every
// request without its session cookie (against a directory server, say) does the work once
// per run when the cookie comes back. Kept in memory only, and sent back only to the origin
// that set it: scheme, host and port, stricter than browsers, which ignore the port.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rest {

// As browsers do, a jar holds a bounded number of cookies per origin: a server that sets
// ever more cannot make every later request too large to be answered.
inline constexpr std::size_t kMaxCookieBytes = 4096;        // name and value; a larger one is ignored
inline constexpr std::size_t kMaxCookiesPerOrigin = 50;     // past this, the oldest go
inline constexpr std::size_t kMaxCookieHeaderBytes = 8192;  // the Cookie header of one origin

class CookieJar {
 public:
  // Takes the Set-Cookie values of an answer from `origin` ("https://host:port"): a cookie
  // replaces the one of the same name; one whose Max-Age is 0 or less, or whose Expires lies
  // in the past, is removed. Values without "name=" are ignored, and so are cookies larger
  // than kMaxCookieBytes; past the origin's count or header size, the oldest cookies go.
  void Take(const std::string& origin, const std::vector<std::string>& set_cookies);
  // The value of a Cookie header for a request to `origin` ("a=1; b=2"); empty without any.
  std::string HeaderFor(const std::string& origin) const;

 private:
  struct Cookie {
    std::string value;
    uint64_t set_at = 0;  // the order cookies were set in, for dropping the oldest
  };
  using Jar = std::map<std::string, Cookie>;  // by name: the header lists them in name order

  static void DropOldestPastTheCaps(Jar& jar);

  mutable std::mutex mutex_;
  std::map<std::string, Jar> cookies_;  // by origin
  uint64_t set_count_ = 0;
};

}  // namespace rest
