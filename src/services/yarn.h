#pragma once
// A read-only client of the YARN ResourceManager's REST interface through the Knox
// gateway: whether an application has ended, who owns it, and which container ran its driver
// on which node. Errors come back with their final texts; nothing is printed here.

#include <cstdint>
#include <string>
#include <vector>

#include "rest/client.h"
#include "services/remote_exception.h"
#include "util/result.h"

namespace services {

inline constexpr const char* kResourceManagerAppsPath = "/gateway/default/resourcemanager/v1/cluster/apps/";

struct YARNConfig {
  std::string Host;  // the Knox endpoint with its port
  std::string UserID;
  std::string Password;
};

// One attempt to run an application's ApplicationMaster (for Spark, the driver).
struct RMAppAttempt {
  int64_t ID = 0;
  std::string NodeID;
  std::string NodeHttpAddress;
  std::string LogsLink;
  std::string ContainerId;
  int64_t StartTime = 0;
};

// An error from the ResourceManager's remote exception, after `prefix` (the operation's
// message): "<prefix> because resource was not found: <message>" and the like.
util::Error yarnParseException(const std::string& prefix, const RemoteException& exception);

// `client` is borrowed for the run. The application ID goes into the URL as one path
// segment, so no typed text can reach another resource. Only a 2xx answer without a remote
// exception is a success.
class YARN {
 public:
  YARN(YARNConfig config, const rest::Client& client);

  const YARNConfig Config;

  // The application's state ("RUNNING", "FINISHED"...). A success answer without a state is
  // an error: it is not the record asked for.
  util::Result<std::string> State(const std::string& application_id) const;
  // The user the application runs as (for a job submitted with a proxy user, that user): the
  // "user" of its record. A record without one is an error.
  util::Result<std::string> Owner(const std::string& application_id) const;
  // How the application ended ("SUCCEEDED", "FAILED", "KILLED"; "UNDEFINED" while it runs):
  // the "finalStatus" of its record. A record without one is an error.
  util::Result<std::string> FinalStatus(const std::string& application_id) const;
  // Its attempts in the order of the answer (possibly none).
  util::Result<std::vector<RMAppAttempt>> AppAttempts(const std::string& application_id) const;

 private:
  util::Result<void> Get(const std::string& url, const rest::Decoder& decode, const std::string& prefix) const;
  // One text `member` of the application's record; missing or empty fails as "<prefix>: the
  // answer holds no <what>".
  util::Result<std::string> AppText(const std::string& application_id, const std::string& member,
                                    const std::string& prefix, const std::string& what) const;

  const rest::Client& client_;
};

}  // namespace services
