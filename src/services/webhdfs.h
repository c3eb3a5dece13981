#pragma once
// The cluster's distributed file system over WebHDFS, through the Knox gateway. Every
// operation is synchronous and returns its result or one error with the final text.
// Transfers stream: memory use does not depend on the file size. Used from one thread.

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rest/client.h"
#include "util/json_stream.h"
#include "util/result.h"
#include "util/temp_file.h"
#include "util/url.h"

namespace services {

inline constexpr const char* kWebHDFSPrefix = "/gateway/default/webhdfs/v1";

struct HDFSConfig {
  std::string Host;  // the Knox endpoint with its port
  std::string UserID;
  std::string Password;
};

// One WebHDFS FileStatus object.
struct HDFSFileStatus {
  int64_t AccessTime = 0;
  int64_t BlockSize = 0;
  int64_t ChildrenNum = 0;
  int64_t FileID = 0;
  std::string Group;
  int64_t Length = 0;
  int64_t ModificationTime = 0;
  std::string Owner;
  std::string PathSuffix;
  std::string Permission;
  int64_t Replication = 0;
  int64_t StoragePolicy = 0;
  std::string Type;
};

// Who owns a listed entry, and its permission: the same for most entries of a folder, so a
// listing holds each distinct one once.
struct HDFSOwnership {
  std::string Owner;
  std::string Group;
  std::string Permission;  // octal, as the server wrote it
  auto operator<=>(const HDFSOwnership&) const = default;
};

inline const HDFSOwnership kNoOwnership;

// One entry of a folder listing: what a listing shows of a FileStatus, and no more, since a
// folder may hold millions.
struct HDFSListingEntry {
  std::string PathSuffix;
  const HDFSOwnership* Ownership = &kNoOwnership;  // held by the listing
  int64_t Length = 0;
  int64_t ModificationTime = 0;  // milliseconds since the epoch
  int64_t Replication = 0;
  bool Directory = false;  // the type is "DIRECTORY"
};

// A folder's entries in the server's order, with the ownerships they point at. Moved, never
// copied: a copy's entries would point into the original.
class HDFSListing {
 public:
  HDFSListing() = default;
  HDFSListing(HDFSListing&&) = default;
  HDFSListing& operator=(HDFSListing&&) = default;
  HDFSListing(const HDFSListing&) = delete;
  HDFSListing& operator=(const HDFSListing&) = delete;

  std::deque<HDFSListingEntry> Entries;

  // The listing's one copy of `ownership`.
  const HDFSOwnership* Keep(HDFSOwnership ownership) { return &*ownerships_.insert(std::move(ownership)).first; }

 private:
  std::set<HDFSOwnership> ownerships_;  // its nodes stay put, moves included
};

// The reason shown for a remote exception's simple class name ("Unknown" when unlisted).
std::string parseException(const std::string& exception);

// Told how a download advances, so a command can show it; the client itself prints nothing.
// Called one call at a time, but Advance may come from the threads of a ranged download.
class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  // Once, before the first bytes: the expected size in bytes, or <= 0 when unknown.
  virtual void Start(int64_t total) = 0;
  virtual void Advance(std::string_view chunk) = 0;
  // Once after the transfer, whether it succeeded or not (only when it started).
  virtual void Finish() = 0;
};

class HDFS {
 public:
  // `client` is borrowed for the run.
  HDFS(HDFSConfig config, const rest::Client& client);

  const HDFSConfig Config;

  util::Result<bool> Mkdir(const std::string& path) const;
  // The entries of a folder (a file's own entry for a file), read as the answer arrives;
  // a deque grows without copying what it holds.
  util::Result<HDFSListing> ReadDir(const std::string& path) const;
  util::Result<std::string> HomeDir() const;
  util::Result<HDFSFileStatus> Status(const std::string& path) const;
  util::Result<bool> Delete(const std::string& path, bool recursive) const;
  util::Result<bool> Rename(const std::string& source, const std::string& destination) const;
  // Downloads into a new temporary file ("tempfile..." in the system's temporary
  // directory), open and positioned at its end; the caller takes it over. `progress`, when
  // given, follows the transfer. A file of kRangedDownloadMinSize bytes or more comes in
  // QUILLON_GET_STREAMS ranges at once (ranged_download.h); a bad setting fails before
  // any request.
  util::Result<util::TempFile> ReadFile(const std::string& path, DownloadProgress* progress = nullptr) const;
  // Uploads the open local file from its current position to its end (the caller keeps
  // it); `local_name` is how the file was opened, for messages. Returns where the file
  // now lives.
  util::Result<util::Url> WriteFile(const std::string& path, int fd, const std::string& local_name) const;

 private:
  std::string Url(const std::string& path, std::vector<std::pair<std::string, std::string>> query) const;
  rest::Request Authorized(rest::Request request) const;
  // A JSON operation: the 2xx body into `decode`; any failure as `message_prefix` + detail.
  util::Result<void> Call(rest::Request request, const rest::Decoder& decode, const std::string& message_prefix) const;
  // The same, with the 2xx body parsed as it arrives into `events`.
  util::Result<void> Call(rest::Request request, util::JsonEvents& events, const std::string& message_prefix) const;
  // The file over one stream, `expected` bytes long (-1 when unknown).
  util::Result<void> ReadWhole(const std::string& path, int64_t expected, util::TempFile& file,
                               DownloadProgress* progress) const;
  // The file of `length` bytes in `streams` ranges at once.
  util::Result<void> ReadRanges(const std::string& path, int64_t length, int streams, util::TempFile& file,
                                DownloadProgress* progress) const;

  const rest::Client& client_;
};

}  // namespace services
