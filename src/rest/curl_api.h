#pragma once
// libcurl's functions, loaded from the system's libcurl at the first request. Runs that send
// none (metadata, settings, help) then never map libcurl and the ~25 libraries it pulls in,
// whose loading and start-up code cost more than the rest of such a run. curl/curl.h still
// gives the types and constants; every call into libcurl goes through this table.

#include <curl/curl.h>

#include "util/result.h"

namespace rest {

// The soname dlopen asks for: the ABI curl/curl.h describes.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
  decltype(&curl_mime_init) mime_init;
  decltype(&curl_mime_addpart) mime_addpart;
  decltype(&curl_mime_name) mime_name;
  decltype(&curl_mime_filename) mime_filename;
  decltype(&curl_mime_type) mime_type;
  decltype(&curl_mime_data) mime_data;
  decltype(&curl_mime_data_cb) mime_data_cb;
  decltype(&curl_mime_free) mime_free;
  decltype(&curl_url) url;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_strerror) url_strerror;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_free) free;
  decltype(&curl_getdate) getdate;
};

// The table, with libcurl's global set-up done, loaded once for the process at the first
// call (thread-safe). A libcurl that cannot be loaded, or lacks a function, is a transport
// error ("cannot load libcurl.so.4: <reason>"), the same at every call. Neither is ever
// unloaded or torn down: the process ends instead.
util::Result<const CurlApi*> LoadCurl();

// The loaded table, for code that holds a libcurl object: whatever made that object loaded it.
const CurlApi& Curl();

}  // namespace rest
