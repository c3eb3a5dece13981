#pragma once
// The extraction of one container log into a file of its own, shared by both formats of
// aggregated log file: the content streams from the reader into the file a piece at a time.

#include <cstdint>
#include <string>

#include "tfile/aggregated_log.h"
#include "tfile/stream_reader.h"
#include "util/result.h"

namespace tfile {

// Copies the next `length` bytes of `value` into a new private file
// "logfile_<name's start>XXXXXX" in `extract_dir` and sets log.LogContentPath, telling
// `observer` as it goes. False when the value ended first: the bytes there are kept and
// the observer told.
util::Result<bool> ExtractLog(StreamReader& value, LogValue& log, int64_t length, const std::string& extract_dir,
                              ParseObserver& observer);

}  // namespace tfile
