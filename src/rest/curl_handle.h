#pragma once
// Owners of libcurl's C objects, each freed with libcurl's own call: the one place these
// lifetimes are spelled out, so no file grows its own guard type.

#include <memory>
#include <string>

#include "rest/curl_api.h"

namespace rest {

// The deleter of the owners below: calls the table's `Free` on the object.
template <auto Free>
struct CurlFree {
  template <class T>
  void operator()(T* object) const {
    (Curl().*Free)(object);
  }
};

using EasyHandle = std::unique_ptr<CURL, CurlFree<&CurlApi::easy_cleanup>>;
using ShareHandle = std::unique_ptr<CURLSH, CurlFree<&CurlApi::share_cleanup>>;
using MimeForm = std::unique_ptr<curl_mime, CurlFree<&CurlApi::mime_free>>;
using CurlUrl = std::unique_ptr<CURLU, CurlFree<&CurlApi::url_cleanup>>;
// A header list for CURLOPT_HTTPHEADER; it must outlive the transfer that uses it.
using HeaderLines = std::unique_ptr<curl_slist, CurlFree<&CurlApi::slist_free_all>>;

// Appends `line` to `lines`. A line libcurl cannot store (out of memory) is left out.
inline void AppendLine(HeaderLines& lines, const std::string& line) {
  if (curl_slist* grown = Curl().slist_append(lines.get(), line.c_str())) {
    (void)lines.release();  // `grown` is the same list, or a new one when it was empty
    lines.reset(grown);
  }
}

}  // namespace rest
