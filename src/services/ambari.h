#pragma once
// A read-only client of the cluster's Ambari service (on its own port, not through the
// gateway): the cluster list, the default file system of HDFS, YARN's yarn-site and the service
// versions.
// Errors come back with their final texts; nothing is printed here.

#include <map>
#include <string>
#include <vector>

#include "rest/client.h"
#include "util/result.h"
#include "util/url.h"

namespace services {

inline constexpr const char* kNoClusterItems =
    "No cluster items were found, so cluster name cannot be determined. Unable to proceed.";

struct AmbariConfig {
  std::string Host;  // the Ambari endpoint with its port
  std::string UserID;
  std::string Password;
};

struct AmbariCluster {
  std::string cluster_name;
  std::string version;
};
struct AmbariItem {
  std::string href;
  AmbariCluster Clusters;
};
struct AmbariClustersResponse {
  std::string href;
  std::vector<AmbariItem> items;
};

struct AmbariServiceStackServicesDetails {
  std::string display_name;
  std::string service_version;
};
struct AmbariServiceStackVersion {
  std::vector<AmbariServiceStackServicesDetails> services;  // each from its "StackServices" member
};
struct AmbariServiceStackItem {
  std::vector<AmbariServiceStackVersion> versions;
};
struct AmbariServiceStackVersionsResponse {
  std::vector<AmbariServiceStackItem> items;
};

class Ambari {
 public:
  // `client` is borrowed for the run.
  Ambari(AmbariConfig config, const rest::Client& client);

  util::Result<AmbariClustersResponse> GetClusterInfo() const;
  // The core-site fs.defaultFS of the first cluster's current HDFS configuration.
  util::Result<util::Url> GetDefaultHDFSFileSystemURL() const;
  util::Result<AmbariServiceStackVersionsResponse> GetServiceVersions() const;
  // The yarn-site properties of the first cluster's current YARN configuration (those whose
  // values are text), empty when it has none.
  util::Result<std::map<std::string, std::string>> GetYarnSite() const;

 private:
  // The name of the first cluster.
  util::Result<std::string> FirstClusterName() const;
  // GETs `path` below Host and reads a 2xx answer with `decode`.
  util::Result<void> Get(const std::string& path, const rest::Decoder& decode) const;

  AmbariConfig config_;
  const rest::Client& client_;
};

}  // namespace services
