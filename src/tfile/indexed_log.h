#pragma once
// The reader of Hadoop 3's indexed aggregated log files ("IFile"), the second format in which
// YARN gathers one application's container logs from one node. The file begins and ends with
// a 32-byte identifier (the SHA-256 digest of the application's ID); each upload cycle adds a
// newline, one compressed stream per log file and a trailer: the index (a Java-serialized
// IndexedLogsMeta), its length as a big-endian 32-bit number, and the identifier. The last
// trailer indexes every cycle.
//
// The logs stream from their compressed ranges straight into files of their own, as the
// TFile reader's do, and come back in the same records, so a caller handles both alike.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tfile/aggregated_log.h"
#include "tfile/byte_source.h"
#include "tfile/indexed_log_index.h"
#include "util/result.h"

namespace tfile {

inline constexpr size_t kIdentifierSize = 32;
// The identifier at the start, and the trailer's length and identifier.
inline constexpr int64_t kIndexedFraming = 2 * kIdentifierSize + 4;
// The index of a node that ran 100,000 containers' logs takes a few megabytes.
inline constexpr int64_t kMaxIndex = 16 << 20;

using Identifier = std::array<uint8_t, kIdentifierSize>;

// Whether `file` ends with `identifier` (the file is an IFile of that application).
util::Result<bool> EndsWithIdentifier(FileSource& file, const Identifier& identifier);
// Whether `file` looks like an IFile without knowing its application: it ends with the 32
// bytes it begins with, and the length before them leads back to a serialization stream's
// header.
util::Result<bool> LooksIndexed(FileSource& file);

// Where the index of the IFile `file` starts, from its two identifiers and the trailer's
// length: the index runs from there to the trailer.
util::Result<int64_t> IndexedLogIndexStart(FileSource& file);

// An IFile's index and where it starts in the file.
struct LocatedIndex {
  IndexedLogsIndex index;
  int64_t start = 0;
};

// Reads and checks the index of the IFile `file`: its compression is one the reader knows,
// and every stream lies between the leading identifier and the index, apart from the others.
util::Result<LocatedIndex> ReadIndexedLogIndex(FileSource& file);

// Which containers' logs to extract; an empty filter takes all.
using ContainerFilter = std::function<bool(std::string_view container)>;

// Extracts the logs of the containers `wanted` takes from their streams in `file`, as
// ParseIndexedLogForLogs does; the streams of the others are not read.
util::Result<TFileContents> ExtractIndexedLogs(FileSource& file, const LocatedIndex& located,
                                               const std::string& extract_dir, ParseObserver& observer,
                                               const ContainerFilter& wanted);

// Reads the IFile `file` (as far as it reaches) and extracts its container logs into
// `extract_dir`, as ParseTFileForLogs does. The result holds one block: the index's version,
// user and ACL, and every log once (a later cycle's copy replaces an earlier one).
util::Result<TFileContents> ParseIndexedLogForLogs(FileSource& file, const std::string& extract_dir,
                                                   ParseObserver& observer);

}  // namespace tfile
