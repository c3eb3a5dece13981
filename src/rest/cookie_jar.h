#pragma once
// The cookies servers set during one command run. A gateway that checks the password on every
// request without its session cookie (against a directory server, say) does the work once
// per run when the cookie comes back. Kept in memory only, and sent back only to the origin
// that set it: scheme, host and port, stricter than browsers, which ignore the port.

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rest {

class CookieJar {
 public:
  // Takes the Set-Cookie values of an answer from `origin` ("https://host:port"): a cookie
  // replaces the one of the same name; one whose Max-Age is 0 or less, or whose Expires lies
  // in the past, is removed. Values without "name=" are ignored.
  void Take(const std::string& origin, const std::vector<std::string>& set_cookies);
  // The value of a Cookie header for a request to `origin` ("a=1; b=2"); empty without any.
  std::string HeaderFor(const std::string& origin) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::string>> cookies_;  // origin, then name
};

}  // namespace rest
