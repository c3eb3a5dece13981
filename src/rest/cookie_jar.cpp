/*
 * Keeps each origin's cookies in a map by name and turns them back into a Cookie header. Take
 * splits a Set-Cookie line into its pair and its attributes, lets the attributes decide between
 * erasing and storing, and trims the origin's jar after each store. HeaderFor reads the same maps.
 * One mutex is held through either call, so a header never shows half of an answer's cookies.
 */
#include "rest/cookie_jar.h"

#include <cstdint>
#include <ctime>
#include <string_view>

#include "rest/curl_api.h"
#include "util/integer.h"
#include "util/text.h"

namespace rest {
namespace {

// Whether the attributes after a cookie's value (";"-separated) end its life now.
bool Expired(std::string_view attributes) {
  while (!attributes.empty()) {
    std::size_t end = attributes.find(';');
    std::string_view attribute = util::TrimSpace(attributes.substr(0, end));
    // At the last attribute `end` is npos, and npos + 1 wraps to 0: without this test the same
    // text would come round for ever.
    attributes = end == std::string_view::npos ? std::string_view() : attributes.substr(end + 1);
    std::size_t equals = attribute.find('=');
    if (equals == std::string_view::npos) continue;
    std::string name = util::ToLower(util::TrimSpace(attribute.substr(0, equals)));
    std::string value(util::TrimSpace(attribute.substr(equals + 1)));
    if (name == "max-age") {
      // A Max-Age too large to hold is far from over.
      int64_t seconds = 0;
      if (util::ParseDecimal(value, seconds) && seconds <= 0) return true;
    } else if (name == "expires") {
      // Cookies come with answers, so libcurl is loaded by then.
      auto curl = LoadCurl();
      // getdate gives -1 for a date it cannot read; such an Expires does not end the cookie.
      std::time_t when = curl ? (*curl)->getdate(value.c_str(), nullptr) : -1;
      if (when != -1 && when <= std::time(nullptr)) return true;
    }
  }
  return false;
}

// What a cookie adds to its origin's Cookie header: "name=value" and a separator.
std::size_t HeaderBytes(const std::string& name, const std::string& value) { return name.size() + value.size() + 3; }

}  // namespace

void CookieJar::DropOldestPastTheCaps(Jar& jar) {
  std::size_t bytes = 0;
  // The separator is counted for every cookie, so "a=1; b=2", 8 bytes long, counts as 10.
  for (const auto& [name, cookie] : jar) bytes += HeaderBytes(name, cookie.value);
  // Two cookies of 4096 bytes count 4099 each, 8198 together, so the older one goes.
  while (!jar.empty() && (jar.size() > kMaxCookiesPerOrigin || bytes > kMaxCookieHeaderBytes)) {
    auto oldest = jar.begin();
    for (auto it = jar.begin(); it != jar.end(); ++it)
      if (it->second.set_at < oldest->second.set_at) oldest = it;
    bytes -= HeaderBytes(oldest->first, oldest->second.value);
    jar.erase(oldest);
  }
}

void CookieJar::Take(const std::string& origin, const std::vector<std::string>& set_cookies) {
  std::lock_guard lock(mutex_);
  for (const std::string& line : set_cookies) {
    std::string_view text(line);
    std::size_t end = text.find(';');
    std::string_view pair = text.substr(0, end);
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    std::string name(util::TrimSpace(pair.substr(0, equals)));
    if (name.empty()) continue;
    auto& jar = cookies_[origin];
    if (end != std::string_view::npos && Expired(text.substr(end + 1))) {
      jar.erase(name);
      continue;
    }
    std::string value(util::TrimSpace(pair.substr(equals + 1)));
    // An earlier cookie of this name then stays as it was.
    if (name.size() + value.size() > kMaxCookieBytes) continue;
    // Setting a cookie again renews its number, which makes it the last to be dropped.
    jar[name] = Cookie{std::move(value), ++set_count_};
    DropOldestPastTheCaps(jar);
  }
}

std::string CookieJar::HeaderFor(const std::string& origin) const {
  std::lock_guard lock(mutex_);
  std::string header;
  auto found = cookies_.find(origin);
  if (found == cookies_.end()) return header;
  for (const auto& [name, cookie] : found->second) {
    if (!header.empty()) header += "; ";
    header += name + "=" + cookie.value;
  }
  return header;
}

}  // namespace rest
