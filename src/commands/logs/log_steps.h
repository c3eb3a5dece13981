#pragma once
// The steps of spark-logs once its options and credentials are known: the submission log
// from Livy, and the driver's or the executors' aggregated container logs, found through
// Livy and the YARN ResourceManager, downloaded from HDFS and decoded.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "commands/cluster_call.h"
#include "commands/logs/log_output.h"
#include "os/output_names.h"
#include "os/temp_directory.h"
#include "rest/client.h"
#include "services/ambari.h"
#include "services/livy.h"
#include "services/log_folders.h"
#include "services/webhdfs.h"
#include "services/yarn.h"
#include "terminal/ui.h"
#include "tfile/aggregated_log.h"
#include "tfile/indexed_log.h"
#include "util/result.h"

namespace commands {

// What one invocation asks for.
struct LogsRequest {
  ClusterCall call;  // the Knox endpoint, the credentials, the run's settings
  std::string id;    // a Livy job ID, or a YARN application ID with application_id
  bool application_id = false;
  std::string output_dir;  // empty: the current folder
};

// Each step prints its progress and returns its failure with the text to show; the files
// it downloads or extracts are gone when it returns, except the logs it saved.
class LogSteps {
 public:
  LogSteps(terminal::UI& ui, const rest::Client& client, LogsRequest request);

  util::Result<void> SubmissionLog();
  util::Result<void> DriverLog();
  util::Result<void> ExecutorLogs();

 private:
  struct Discovery {
    std::string folder;  // the application's aggregated logs
    services::HDFSListing files;
    std::string driver_host;
    std::string driver_container;
    std::string application_id;
  };

  // Appends `page` and the pages after it to `file`, up to the end of the log: the lines
  // read, and the number of lines Livy announced (more when the log ended short).
  util::Result<std::pair<int64_t, int64_t>> AppendPages(services::SparkSubmitLogResponse page, SubmissionLogFile& file);
  util::Result<std::string> YarnApplicationId();
  util::Result<bool> IsAppCompleted(const std::string& application_id);
  // The last attempt's container and node host (both empty without an attempt).
  util::Result<std::pair<std::string, std::string>> SparkDriverInfo(const std::string& application_id);
  util::Result<Discovery> DiscoverLogs();
  // The first folder that exists of those that may hold the application's logs, and what it
  // lists: the usual one, else those of the cluster's yarn-site for the application's owner,
  // then for livy. A folder that cannot be read for another reason than its absence ends the
  // search with that failure.
  util::Result<std::pair<std::string, services::HDFSListing>> LocateLogs(const std::string& application_id);
  // The cluster's yarn-site from Ambari, or nothing (Hadoop's defaults) when Ambari is not
  // set or does not answer with it.
  services::YarnSite ClusterYarnSite();
  // Whose folders may hold the logs: the application's owner, then livy.
  std::vector<std::string> LogOwners(const std::string& application_id);
  // The valid length of node file `name` that its checksum file gives, when one is listed
  // beside it; `failure` begins every failure.
  util::Result<std::optional<int64_t>> ValidLength(const Discovery& found, const std::string& name,
                                                   const std::string& failure);
  // Reads one node's file of the application's folder and extracts the logs of the
  // containers `wanted` takes into `extracted`, which the first read makes; `failure` begins
  // every failure of the download. A large IFile is read in parts (indexed_node_file.h),
  // anything else whole; the download is removed when this returns.
  util::Result<tfile::TFileContents> DownloadAndParse(const Discovery& found, const std::string& name,
                                                      const tfile::ContainerFilter& wanted, const std::string& failure,
                                                      std::optional<os::TempDirectory>& extracted);
  // Moves the selected logs (in upload order) into the output folder, the parts of each log
  // joined, each under a name of its own among all the logs this run saves.
  util::Result<void> SaveLogs(const std::vector<tfile::LogValue>& extracted, bool driver);

  terminal::UI& ui_;
  LogsRequest request_;
  services::Livy livy_;
  services::YARN yarn_;
  services::HDFS hdfs_;
  services::Ambari ambari_;
  std::optional<os::OutputNames> output_names_;  // made for the output folder by the first save
};

}  // namespace commands
