#pragma once
// The easy handles of one transport, kept between calls so their connections are reused.

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "rest/curl_handle.h"
#include "util/result.h"

namespace rest {

// Idle easy handles and the share handle they use. Safe for use from several threads:
// a handle is lent to one call at a time. Handles share DNS and TLS sessions, never
// connections (libcurl's shared connection cache is not thread-safe). libcurl is loaded at
// the first Acquire (LoadCurl).
class EasyPool {
 public:
  // Gives a lent handle back to its pool, emptied of the call's settings; its
  // connection stays open.
  struct Giveback {
    EasyPool* pool = nullptr;
    void operator()(CURL* handle) const;
  };
  using Lease = std::unique_ptr<CURL, Giveback>;

  EasyPool() = default;
  // No lease may still be out.
  ~EasyPool() = default;
  EasyPool(const EasyPool&) = delete;
  EasyPool& operator=(const EasyPool&) = delete;

  // A handle for one call; a transport error when libcurl cannot be loaded or cannot make
  // one. The lease must end before the pool does.
  util::Result<Lease> Acquire();
  // The share handle to set on every transfer; null when libcurl could not make one.
  // Valid once Acquire has run, for the pool's lifetime.
  CURLSH* share() const { return share_.get(); }

 private:
  void Give(CURL* handle);
  static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void UnlockShare(CURL*, curl_lock_data data, void* self);

  // Declared in the order they are needed: the idle handles go first, then the share
  // handle, then its locks.
  std::mutex mu_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  ShareHandle share_;
  std::vector<EasyHandle> idle_;
};

}  // namespace rest
