#include "util/url.h"

#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "util/quote.h"
#include "util/text.h"

namespace util {
namespace {

bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  if (first) return false;
  return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool IsUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// Characters a host name may hold besides letters and digits.
bool IsHostChar(unsigned char c) {
  return c >= 0x80 || IsUnreserved(c) || std::strchr("!$&'()*+,;=:[]<>\"%", c) != nullptr;
}

Result<void> CheckHost(const std::string& host) {
  for (unsigned char c : host)
    if (!IsHostChar(c)) return Error(fmt::format("invalid character \"{}\" in host name", static_cast<char>(c)));
  if (host.starts_with('[') && host.find(']') == std::string::npos) return Error("missing ']' in host");
  size_t colon = host.rfind(':');
  size_t bracket = host.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    std::string port = host.substr(colon + 1);
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return Error("invalid port \":" + port + "\" after host");
  }
  return Ok();
}

// Path escaping: unreserved characters, "/" and the sub-delimiters a path may hold stay.
std::string EscapePath(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (IsUnreserved(c) || (c != '\0' && std::strchr("/$&+,;=:@", c) != nullptr)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

std::string_view HostOfAuthority(std::string_view authority) {
  size_t end = authority.starts_with('[') ? authority.find(']') : 0;
  if (end == std::string_view::npos) return authority;
  return authority.substr(0, authority.find(':', end));
}

Result<Url> ParseUrl(std::string_view text) {
  Url url;
  std::string_view rest = text;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return Error("parse " + Quote(text) + ": missing protocol scheme");
      url.scheme = std::string(rest.substr(0, i));
      url.scheme = ToLower(url.scheme);
      rest = rest.substr(i + 1);
      break;
    }
    if (!IsSchemeChar(c, i == 0)) break;
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    url.has_authority = true;
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string authority(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (size_t at = authority.rfind('@'); at != std::string::npos) {
      url.user_info = authority.substr(0, at);
      authority = authority.substr(at + 1);
    }
    if (auto checked = CheckHost(authority); !checked)
      return Error("parse " + Quote(text) + ": " + checked.error().message());
    url.host = authority;
  }
  url.path = std::string(rest);
  return url;
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (has_authority || !host.empty()) {
    out += "//";
    if (!user_info.empty()) out += user_info + "@";
    out += host;
  }
  out += path;
  if (!raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

Result<Url> NormalizeURL(std::string_view text) {
  auto parsed = ParseUrl(text);
  if (!parsed) return parsed.error();
  Url normal;
  normal.scheme = parsed->scheme;
  normal.host = HostOfAuthority(parsed->host);
  normal.has_authority = true;
  return normal;
}

bool IsValidEndpoint(std::string_view text) {
  auto parsed = ParseUrl(text);
  return parsed && parsed->scheme == "https" && !parsed->host.empty();
}

Result<Url> SetUrlPort(std::string_view text, int64_t port) {
  auto parsed = ParseUrl(text);
  if (!parsed) return parsed.error();
  parsed->host = fmt::format("{}:{}", HostOfAuthority(parsed->host), port);
  parsed->has_authority = true;
  return parsed;
}

Result<Url> ResolveReference(const Url& base, std::string_view reference) {
  auto parsed = ParseUrl(reference);
  if (!parsed) return parsed.error();
  Url resolved = *parsed;
  if (!resolved.scheme.empty()) return resolved;
  resolved.scheme = base.scheme;
  if (resolved.has_authority) return resolved;
  resolved.user_info = base.user_info;
  resolved.host = base.host;
  resolved.has_authority = base.has_authority;
  if (resolved.path.empty()) {
    resolved.path = base.path;
    if (parsed->raw_query.empty()) resolved.raw_query = base.raw_query;
  } else if (resolved.path.front() != '/') {
    size_t slash = base.path.rfind('/');
    resolved.path = (slash == std::string::npos ? "/" : base.path.substr(0, slash + 1)) + resolved.path;
  }
  return resolved;
}

std::string PathSegmentEscape(std::string_view text) {
  // A whole "." or ".." segment would be resolved by the server or a proxy on the way and
  // reach another resource; an encoded dot names the same text without that effect.
  if (text == "." || text == "..") {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) out += "%2E";
    return out;
  }
  std::string out;
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string PathEscape(std::string_view text) { return EscapePath(text); }

std::string QueryEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace util
