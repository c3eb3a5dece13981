#pragma once
// The aggregated log reader: decodes the file in which YARN gathered all container logs of
// one application from one cluster node (key/value records in the data blocks of a TFile)
// and writes every container log it holds into a file of its own.
//
// Values stream from the data block, through zlib when the blocks are compressed, straight
// into the log files: only keys, names, lengths and ACL entries are ever held in memory.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tfile {

class FileSource;

// The access-control entries of the application: access type -> users.
struct ApplicationACL {
  std::map<std::string, std::string> keyValues;
};

// One container log file taken out of the aggregated file.
struct LogValue {
  std::string Key;             // the container ID
  std::string LogFileName;     // for example "stderr"
  std::string LogFileLength;   // the length as the file spelled it
  std::string LogContentPath;  // the local file holding the content
};

// What the records of one data block said; fields stay empty when no record said it.
struct TFileBlock {
  int32_t Version = 0;
  std::string ApplicationOwner;
  ApplicationACL AppACL;
  std::vector<LogValue> Logs;
};

struct TFileContents {
  std::vector<TFileBlock> Blocks;  // one per data block, in file order
};

// Told what the reader is doing, for a user who waits: the reader itself prints nothing.
class ParseObserver {
 public:
  virtual ~ParseObserver() = default;
  // A data block's record `index` (from 0) is being read.
  virtual void RecordStarted(int64_t index) = 0;
  // A container log of `length` bytes is being extracted; its content follows through
  // LogBytes, then LogFinished (also after a failure).
  virtual void LogStarted(std::string_view file_name, int64_t length) = 0;
  virtual void LogBytes(std::string_view chunk) = 0;
  virtual void LogFinished() = 0;
  // A container's last log ended with the record, `kept` bytes short of `length`: the bytes
  // there are kept (a log file that shrank while it was aggregated).
  virtual void LogCutShort(const LogValue& log, int64_t length, int64_t kept) = 0;
  // A finished log file could not be closed; the result does not change.
  virtual void CloseFailed(std::string_view file_name) = 0;
};

// Reads the aggregated log file open at `fd` (read with pread; the descriptor's offset is
// left alone) and extracts its container logs into new private files
// "logfile_<name's start>XXXXXX" in `extract_dir`, which must exist. The files named by the
// result belong to the caller, who gives them the mode they are saved with; on
// failure the files already extracted stay in `extract_dir`, which the caller removes.
// Errors are of kind kCorruptData for a file that is not what it must be, kLocalIo for a
// local failure.
util::Result<TFileContents> ParseTFileForLogs(int fd, const std::string& extract_dir, ParseObserver& observer);
// The same for a file already open, as far as `file` reaches.
util::Result<TFileContents> ParseTFileForLogs(FileSource& file, const std::string& extract_dir,
                                              ParseObserver& observer);

}  // namespace tfile
