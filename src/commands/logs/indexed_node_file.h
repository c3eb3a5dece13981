#pragma once
// A node's aggregated log file read in parts over ranged reads, when it is an IFile: its
// trailer and index first, then only the streams of the containers a step wants. A node of
// a long job holds gigabytes of executor logs beside a driver log of a few megabytes; the
// driver step reads the latter alone. A TFile has no index that says where a container's
// logs lie: it is downloaded whole, as before.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "os/temp_file.h"
#include "services/webhdfs.h"
#include "tfile/aggregated_log.h"
#include "tfile/indexed_log.h"
#include "tfile/log_file.h"
#include "util/result.h"

namespace commands {

// Smaller node files are downloaded whole: the requests that find their index would save
// too little to matter, and the file may be a TFile, which needs every byte.
inline constexpr int64_t kPartialReadMinSize = int64_t{4} << 20;

struct PartialReadSizes {
  // Read at the file's end first: the trailer, and the whole index of most nodes.
  int64_t tail = int64_t{64} << 10;
  // Streams this close to each other come in one request: a request costs more than the
  // bytes between them.
  int64_t merge_gap = int64_t{64} << 10;
};

// The parts of an IFile that a step needs, read into a sparse local copy.
class IndexedNodeFile {
 public:
  // Reads the ends and the index of the node file `path` of the `listed` version, which
  // may be an IFile of facts.application_id, then the streams of the containers `wanted`
  // takes, into a sparse temporary file in `temp_dir`; `failure` begins the failures of the
  // reads. nullopt when the file does not end with the application's identifier, or the
  // server does not honour ranges: the caller then downloads it whole. Nothing past
  // facts.valid_length is read.
  static util::Result<std::optional<IndexedNodeFile>> Read(const services::HDFS& hdfs, const std::string& path,
                                                           const services::FileVersion& listed,
                                                           const tfile::LogFileFacts& facts,
                                                           tfile::ContainerFilter wanted, const std::string& temp_dir,
                                                           const std::string& failure, PartialReadSizes sizes = {});

  // Extracts the wanted containers' logs into `extract_dir`, as tfile::ParseLogFileForLogs
  // does.
  util::Result<tfile::TFileContents> Extract(const std::string& extract_dir, tfile::ParseObserver& observer);

 private:
  IndexedNodeFile(os::TempFile copy, tfile::LocatedIndex located, tfile::ContainerFilter wanted)
      : copy_(std::move(copy)), located_(std::move(located)), wanted_(std::move(wanted)) {}

  os::TempFile copy_;
  tfile::LocatedIndex located_;
  tfile::ContainerFilter wanted_;
};

}  // namespace commands
