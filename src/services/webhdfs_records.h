#pragma once
// The records of WebHDFS that the client, the listing reader and the ranged download share:
// a file's status, a listing's compact entries, and how a download reports its progress.

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>

namespace services {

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

// Which version of a file a download reads: a download that resumes after a break checks
// that the file is still this one, so that it never pieces two versions together.
struct FileVersion {
  int64_t Length = 0;
  int64_t ModificationTime = 0;  // milliseconds since the epoch

  bool operator==(const FileVersion&) const = default;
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

// Told how a download advances, so a command can show it; the client itself prints nothing.
// Called one call at a time, but Advance may come from the threads of a ranged download.
class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  // Before the first bytes: the expected size in bytes, or <= 0 when unknown. Once per
  // transfer, and once more when ranges the server did not honour are read again whole.
  virtual void Start(int64_t total) = 0;
  virtual void Advance(std::string_view chunk) = 0;
  // After each transfer started, whether it succeeded or not.
  virtual void Finish() = 0;
};

}  // namespace services
