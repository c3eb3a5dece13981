#pragma once
// The records that travel to and from the cluster's Livy batch service (through the Knox
// gateway), its resource paths, and the error records its failed answers are read into.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rest/client.h"
#include "util/result.h"

namespace services {

inline constexpr const char* kLivyBatchesPath = "/gateway/default/livy/v1/batches";

// The texts the batch commands share for the answers every Livy resource can give.
inline constexpr const char* kCredentialsNotCorrect = "Server call failed. Credentials provided are not correct.";
std::string JobNotFound(const std::string& job_id);

// The body of a submission; every member but `file` is left out when empty.
struct SparkSubmitRequest {
  std::string file;
  std::string proxyUser;
  std::string className;
  std::vector<std::string> args;
  std::vector<std::string> jars;
  std::vector<std::string> pyFiles;
  std::vector<std::string> files;
  std::string driverMemory;
  int64_t driverCores = 0;
  std::string executorMemory;
  int64_t executorCores = 0;
  int64_t numExecutors = 0;
  std::vector<std::string> archives;
  std::string queue;
  std::string name;
  std::map<std::string, std::string> conf;
};
nlohmann::ordered_json ToJson(const SparkSubmitRequest& request);

// One batch session as Livy reports it.
struct Batch {
  int64_t id = 0;
  std::string state;
  std::string appId;
  std::map<std::string, nlohmann::json> appInfo;
  std::vector<std::string> log;
};
util::Result<void> Decode(const nlohmann::json& value, Batch& batch);

// A page of batch sessions.
struct Batches {
  int64_t from = 0;
  int64_t total = 0;
  std::vector<Batch> sessions;
};
util::Result<void> Decode(const nlohmann::json& value, Batches& batches);

// A batch session's submission log.
struct SparkSubmitLogResponse {
  int64_t id = 0;
  int64_t from = 0;
  int64_t total = 0;
  std::vector<std::string> log;
};
util::Result<void> Decode(const nlohmann::json& value, SparkSubmitLogResponse& response);

// What a deletion answers.
struct DeletionAnswer {
  std::string msg;
};
util::Result<void> Decode(const nlohmann::json& value, DeletionAnswer& answer);

// Error record of the submission and deletion: a body that is exactly one JSON string.
struct TextError {
  std::string text;
};
rest::Decoder DecodeInto(TextError& error);

// Error record of the other resources: any JSON object, with its member "Message" in any
// letter case (empty when absent).
struct MessageError {
  std::string Message;
};
rest::Decoder DecodeInto(MessageError& error);

// A success decoder for one of the records above.
template <class Record>
rest::Decoder DecodeRecord(Record& record) {
  return rest::Decoder([&record](const nlohmann::json& value) { return Decode(value, record); });
}

// Sets "X-Requested-By: livy", which Livy requires of every request.
void SetLivyHeaders(rest::Request& request);

// The URL of one batch: the job ID as one path segment, so no typed text can reach
// another resource.
std::string BatchUrl(const std::string& knox_endpoint, const std::string& job_id);

// The text form of an appInfo value: null as empty text, a text without quotes.
std::string AppInfoText(const nlohmann::json& value);

}  // namespace services
