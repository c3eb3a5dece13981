/*
 * Opens libcurl with dlopen, fills one static table of function pointers and runs libcurl's global
 * set-up before anyone gets the table. LoadCurl does this once and keeps the outcome, success or
 * error, for later callers; Curl is the shortcut for code that runs after a successful load.
 */
#include "rest/curl_api.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

namespace rest {
namespace {

util::Error LoadFailure() {
  // dlerror clears its message when read, so it is read once, before any other dl call could
  // replace it.
  const char* reason = dlerror();
  return util::Error(std::string("cannot load ") + kCurlLibrary + ": " + (reason ? reason : "unknown reason"),
                     util::ErrorKind::kTransport);
}

// Sets `function` to the library's `name`; false when the library has no such function.
template <class F>
bool Bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

util::Result<const CurlApi*> Load() {
  // RTLD_LOCAL: libcurl's symbols stay out of the search scope of libraries loaded later.
  void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return LoadFailure();
  static CurlApi api;
  // Every function is looked up now, so a libcurl without one fails here, not in the middle
  // of a request.
  bool bound = true;
  // After the first miss `bound` short-circuits the rest: no later dlsym runs, and LoadFailure
  // still finds the message about the function that was missing.
  auto bind = [&](const char* name, auto& function) { bound = bound && Bind(library, name, function); };
  bind("curl_global_init", api.global_init);
  bind("curl_easy_init", api.easy_init);
  bind("curl_easy_cleanup", api.easy_cleanup);
  bind("curl_easy_reset", api.easy_reset);
  bind("curl_easy_setopt", api.easy_setopt);
  bind("curl_easy_getinfo", api.easy_getinfo);
  bind("curl_easy_perform", api.easy_perform);
  bind("curl_easy_strerror", api.easy_strerror);
  bind("curl_share_init", api.share_init);
  bind("curl_share_setopt", api.share_setopt);
  bind("curl_share_cleanup", api.share_cleanup);
  bind("curl_mime_init", api.mime_init);
  bind("curl_mime_addpart", api.mime_addpart);
  bind("curl_mime_name", api.mime_name);
  bind("curl_mime_filename", api.mime_filename);
  bind("curl_mime_type", api.mime_type);
  bind("curl_mime_data", api.mime_data);
  bind("curl_mime_data_cb", api.mime_data_cb);
  bind("curl_mime_free", api.mime_free);
  bind("curl_url", api.url);
  bind("curl_url_set", api.url_set);
  bind("curl_url_get", api.url_get);
  bind("curl_url_strerror", api.url_strerror);
  bind("curl_url_cleanup", api.url_cleanup);
  bind("curl_slist_append", api.slist_append);
  bind("curl_slist_free_all", api.slist_free_all);
  bind("curl_free", api.free);
  bind("curl_getdate", api.getdate);
  if (!bound) return LoadFailure();
  // The set-up comes after the binding because it is itself called through the table, as is the
  // easy_strerror that words its failure.
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return util::Error(std::string("cannot start ") + kCurlLibrary + ": " + api.easy_strerror(rc),
                       util::ErrorKind::kTransport);
  }
  return &api;
}

}  // namespace

util::Result<const CurlApi*> LoadCurl() {
  static std::once_flag once;
  static std::optional<util::Result<const CurlApi*>> loaded;
  // Threads that arrive during the load wait here for its result. Should Load throw, the flag
  // stays unset and the next call tries again.
  std::call_once(once, [] { loaded.emplace(Load()); });
  return *loaded;
}

// The first `*` opens the Result, the second follows the pointer in it; a LoadCurl that failed has
// no table to give, so it must have succeeded before.
const CurlApi& Curl() { return **LoadCurl(); }

}  // namespace rest
