#pragma once
// The one entry to the aggregated log readers: a node's file is read as a TFile or as an
// IFile according to its content, never to the cluster's settings, and both give the same
// records. spark-logs and quillon-logdump read every file through here.

#include <cstdint>
#include <optional>
#include <string>

#include "tfile/aggregated_log.h"
#include "util/result.h"

namespace tfile {

// What a caller may know of a node's file besides its bytes.
struct LogFileFacts {
  // The application the file belongs to; empty when not known.
  std::string application_id;
  // How much of the file an upload finished (from the node's checksum file, see
  // checksum_file.h): nothing past it is read.
  std::optional<int64_t> valid_length;
};

// Reads the file open at `fd` as ParseTFileForLogs does. The BCFile magic at both ends makes
// it a TFile. Otherwise it is an IFile when it ends with the SHA-256 digest of the
// application's ID, or, the application unknown, when it ends with the 32 bytes it begins
// with and the length before them leads back to a serialization stream's header. Any other
// file fails as the TFile reader fails it ("The file provided is not a valid TFile").
util::Result<TFileContents> ParseLogFileForLogs(int fd, const std::string& extract_dir, ParseObserver& observer,
                                                const LogFileFacts& facts = {});

}  // namespace tfile
