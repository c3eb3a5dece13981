#include "tfile/log_file.h"

#include <fmt/format.h>

#include "tfile/byte_source.h"
#include "tfile/container.h"
#include "tfile/indexed_log.h"
#include "util/sha256.h"

namespace tfile {
namespace {

util::Result<bool> IsIndexed(FileSource& file, const std::string& application_id) {
  if (application_id.empty()) return LooksIndexed(file);
  return EndsWithIdentifier(file, util::Sha256(application_id));
}

}  // namespace

util::Result<TFileContents> ParseLogFileForLogs(int fd, const std::string& extract_dir, ParseObserver& observer,
                                                const LogFileFacts& facts) {
  QN_TRY_ASSIGN(FileSource whole, FileSource::Open(fd));
  if (facts.valid_length && (*facts.valid_length < 0 || *facts.valid_length > whole.size())) {
    return util::Error(
        fmt::format("invalid valid length of the log file: the checksum file gives {} bytes, the file "
                    "holds {}",
                    *facts.valid_length, whole.size()));
  }
  FileSource file = whole.EndingAt(facts.valid_length.value_or(whole.size()));
  // A file too short for either format fails below, in the TFile reader's words.
  auto magic = IsValidMagic(file);
  if (!(magic && *magic)) {
    QN_TRY_ASSIGN(bool indexed, IsIndexed(file, facts.application_id));
    if (indexed) return ParseIndexedLogForLogs(file, extract_dir, observer);
  }
  return ParseTFileForLogs(file, extract_dir, observer);
}

}  // namespace tfile
