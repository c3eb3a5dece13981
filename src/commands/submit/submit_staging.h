#pragma once
// Staging of spark-submit: with --upload, every file reference must name a local file;
// each is copied into a fresh HDFS work directory and replaced by its URL on the cluster's
// default file system. A failure while staging removes the work directory again, and so
// does an interrupt or termination signal before it ends the process.

#include <set>
#include <string>
#include <vector>

#include "services/ambari.h"
#include "services/webhdfs.h"
#include "terminal/ui.h"
#include "util/result.h"
#include "util/url.h"

namespace commands {

// The references that staging may rewrite.
struct FileReferences {
  std::string file;
  std::vector<std::string> jars;
  std::vector<std::string> pyFiles;
  std::vector<std::string> files;
  std::vector<std::string> archives;
};

class Stager {
 public:
  // The clients are borrowed for the run; `home` is the run's HOME, for "~" in local paths.
  Stager(const services::HDFS& hdfs, const services::Ambari& ambari, std::string home)
      : hdfs_(hdfs), ambari_(ambari), home_(std::move(home)) {}

  // Does nothing unless `upload`; on success the references are rewritten in place.
  util::Result<void> potentiallyUpload(terminal::UI& ui, bool upload, FileReferences& references);

  const std::string& workDir() const { return work_dir_; }

 private:
  util::Result<void> stage(terminal::UI& ui, FileReferences& references);
  util::Result<std::vector<std::string>> potentiallyUploadFiles(terminal::UI& ui, const std::vector<std::string>& refs);
  util::Result<std::string> upload(const std::string& reference);
  util::Result<std::string> doUpload(const std::string& local_file);
  util::Result<void> rollbackUpload();
  // With a signal waiting (held off while staging): the work directory, when made, removed
  // and a kCancelled error; else nothing.
  util::Result<void> stopIfInterrupted();

  const services::HDFS& hdfs_;
  const services::Ambari& ambari_;
  const std::string home_;
  util::Url hdfs_fs_url_;
  std::string work_dir_;
  std::set<std::string> local_unique_filenames_;
};

// "~" or "~/rest" (or "~rest") as a local path under the current user's home directory:
// `home` (the run's HOME) when not empty, else the one the user database names.
util::Result<std::string> ExpandHome(const std::string& reference, const std::string& home);

}  // namespace commands
