#pragma once
// Where YARN keeps an application's aggregated logs in HDFS. The folder depends on the
// cluster's yarn-site (the remote log folder and its suffix, the aggregation formats and
// their own folders), the application's owner and, since buckets came in, its sequence
// number; a reader also looks in the older forms, which a cluster keeps reading.

#include <map>
#include <string>
#include <vector>

namespace services {

// yarn-site properties by name; a missing one takes Hadoop's default.
using YarnSite = std::map<std::string, std::string>;

// The folders that may hold `application_id`'s logs uploaded as `owner`, in the order to try
// them, without repeats: for each aggregation format (those yarn-site names, then TFile) its
// bucket folder "<dir>/<owner>/bucket-<suffix>/<NNNN>/<application>", then, unless older
// folders are not read, its folder "<dir>/<owner>/<suffix>/<application>" and the one of the
// plain suffix. An application ID without a sequence number has no bucket folder.
std::vector<std::string> LogFolderCandidates(const YarnSite& yarn_site, const std::string& application_id,
                                             const std::string& owner);

}  // namespace services
