#pragma once
// Where spark-logs saves what it fetched: the output folder and the file names, and the
// writing or moving of one file into it.

#include <string>

#include "terminal/ui.h"
#include "tfile/aggregated_log.h"
#include "util/result.h"

namespace commands {

// The --outputDir folder, or the current one when it is empty; made (0755, with its
// parents) when missing.
util::Result<std::string> OutputFolder(const std::string& option);

// "<folder>/jobid_<id>_submission.log".
std::string SubmissionLogPath(const std::string& folder, const std::string& id);
// "<folder>/<jobid|appid>_<id>_<container>_<driver|executor>_<log file>.log"; every part is
// made safe, so no name from the downloaded file can lead out of the folder.
std::string ContainerLogPath(const std::string& folder, bool application_id, const std::string& id,
                             const tfile::LogValue& log, bool driver);

// Writes the submission log to `path` (replacing a file there) and syncs it.
util::Result<void> WriteSubmissionLog(terminal::UI& ui, const std::string& path, const std::string& text);
// Moves an extracted log onto `path` (replacing a file there), copying across file systems.
util::Result<void> MoveContainerLog(terminal::UI& ui, const tfile::LogValue& log, const std::string& path);

}  // namespace commands
