#pragma once
// The sending half of the REST client: built requests over libcurl, one pooled easy
// handle per call, redirects followed hop by hop, each hop traced when tracing is on.

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <vector>

#include "rest/reply.h"
#include "rest/request.h"

namespace rest {

// Sends BuiltRequests. Safe to share between threads: each call takes its own easy
// handle from a mutex-guarded pool (one thread per handle at a time) and returns it,
// so connections are reused. Handles share DNS and TLS sessions, never connections.
// libcurl's global state is set up at the first call and never torn down.
class Transport {
 public:
  explicit Transport(bool trace) : trace_(trace) {}
  // Frees the pooled handles. No call may still be running.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends `request` and follows redirects (unless the request says not to), taking an
  // Authorization header only to the origin the request was built for. A final 2xx
  // body goes to `sink` when given; every other body is read into Response::Body.
  Reply RoundTrip(const BuiltRequest& request, const Sink* sink) const;

  // Whether exchanges are written to the trace logger.
  bool tracing() const { return trace_; }

 private:
  CURL* Acquire() const;
  void Release(CURL* handle) const;

  static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void UnlockShare(CURL*, curl_lock_data data, void* self);

  bool trace_;
  mutable std::mutex mu_;
  mutable std::vector<CURL*> idle_;
  mutable CURLSH* share_ = nullptr;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
};

}  // namespace rest
