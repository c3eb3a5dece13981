#pragma once
// The index of a Hadoop 3 indexed log file ("IFile"): the Java-serialized IndexedLogsMeta
// at the end of the file, which says for every upload cycle which container logs it wrote,
// where each compressed stream lies and how long the log is.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tfile {

// One log file's stream as the index describes it, with where each number lies in the file
// so that an error can name it.
struct IndexedLog {
  std::string container;
  std::string file_name;
  int64_t file_size = 0;        // the log's length
  int64_t compressed_size = 0;  // the stream's length
  int64_t start = 0;            // where the stream starts
  int64_t modified = 0;         // the log's modification time, ms since the epoch
  uint64_t file_size_at = 0;
  uint64_t compressed_size_at = 0;
  uint64_t start_at = 0;
};

struct IndexedLogsIndex {
  int32_t version = 0;
  std::string compression;  // "gz", "none", or what the writer named
  std::string user;
  std::string node;
  std::map<std::string, std::string> acls;  // access type -> users
  // Every log once: a log that a later cycle wrote again is that cycle's copy, in the place
  // of the log's first appearance. Grouped by container, in the order containers appear.
  std::vector<IndexedLog> logs;
};

// Decodes the index from `bytes`, which lie at `offset` in the file. Errors are kCorruptData
// and name the field and its offset.
util::Result<IndexedLogsIndex> DecodeIndexedLogsIndex(std::string_view bytes, uint64_t offset);

}  // namespace tfile
