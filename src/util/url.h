#pragma once
// URLs as the commands handle them: parsing and formatting of absolute URLs, the endpoint
// rules, and percent-encoding of path segments and queries.

#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

struct Url {
  std::string scheme;  // lower case
  std::string user_info;
  std::string host;  // host and optional ":port"
  std::string path;
  std::string raw_query;
  std::string fragment;
  bool has_authority = false;

  std::string String() const;
};

// Parses a URL reference; fails on a missing scheme before ":", a host with characters
// that a host cannot hold, or a port that is not numeric.
Result<Url> ParseUrl(std::string_view text);

// Scheme and host only ("https://host"): port, user information, path, query and
// fragment dropped.
Result<Url> NormalizeURL(std::string_view text);
// An "https" URL with a host.
bool IsValidEndpoint(std::string_view text);
// The URL with its port replaced by (or set to) `port`.
Result<Url> SetUrlPort(std::string_view text, int64_t port);

// The host of an authority without its ":port"; a bracketed IPv6 literal ("[::1]:8443")
// keeps the colons inside its brackets.
std::string_view HostOfAuthority(std::string_view authority);

// `reference` (for example a Location header) resolved against `base`.
Result<Url> ResolveReference(const Url& base, std::string_view reference);

// Percent-encodes `text` as one path segment: "/", "?", "#" and the like are encoded, and
// so are the dots of a whole "." or ".." segment.
std::string PathSegmentEscape(std::string_view text);
// Percent-encodes a path, keeping its "/" separators.
std::string PathEscape(std::string_view text);
// Query encoding: blanks as "+", everything but unreserved characters percent-encoded.
std::string QueryEscape(std::string_view text);

}  // namespace util
