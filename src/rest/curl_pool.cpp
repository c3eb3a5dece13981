/*
 * Lends easy handles out as leases whose deleter brings them back to the idle list. `mu_` guards
 * that list and the making of the share handle; libcurl takes the share locks itself, through the
 * two static callbacks.
 */
#include "rest/curl_pool.h"

namespace rest {

void EasyPool::Giveback::operator()(CURL* handle) const { pool->Give(handle); }

void EasyPool::LockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // One mutex for each kind of data: a DNS look-up does not wait for a TLS session.
  static_cast<EasyPool*>(self)->share_locks_[data].lock();
}

void EasyPool::UnlockShare(CURL*, curl_lock_data data, void* self) {
  static_cast<EasyPool*>(self)->share_locks_[data].unlock();
}

util::Result<EasyPool::Lease> EasyPool::Acquire() {
  QN_TRY_ASSIGN(const CurlApi* curl, LoadCurl());
  std::lock_guard<std::mutex> lock(mu_);
  // A share handle that could not be made is tried again at the next Acquire.
  if (share_ == nullptr) {
    share_.reset(curl->share_init());
    if (share_ != nullptr) {
      curl->share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, LockShare);
      curl->share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, UnlockShare);
      curl->share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
      curl->share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl->share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
  EasyHandle handle;
  if (idle_.empty()) {
    handle.reset(curl->easy_init());
  } else {
    handle = std::move(idle_.back());
    idle_.pop_back();
  }
  if (handle == nullptr) return util::Error("cannot start the HTTP client", util::ErrorKind::kTransport);
  return Lease(handle.release(), Giveback{this});
}

void EasyPool::Give(CURL* handle) {
  EasyHandle owned(handle);
  // Drop the references to this call's buffers; the connection stays open for reuse.
  Curl().easy_reset(handle);
  // This runs in a unique_ptr's deleter, where an escaping exception would end the process.
  try {
    std::lock_guard<std::mutex> lock(mu_);
    idle_.push_back(std::move(owned));
  } catch (...) {
    // No room to keep it: the handle is closed instead, its connection with it.
  }
}

}  // namespace rest
