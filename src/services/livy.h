#pragma once
// The cluster's Livy batch service (through the Knox gateway): the records that travel to
// and from it, and a client with one operation per resource. How Livy's answers become
// results and errors is decided here, once, for every command.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rest/client.h"
#include "util/result.h"

namespace services {

inline constexpr const char* kLivyBatchesPath = "/gateway/default/livy/v1/batches";
inline constexpr const char* kCredentialsNotCorrect = "Server call failed. Credentials provided are not correct.";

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

// Sets "X-Requested-By: livy", which Livy requires of every request.
void SetLivyHeaders(rest::Request& request);

struct LivyConfig {
  std::string Host;  // the Knox endpoint with its port
  std::string UserID;
  std::string Password;
};

// The batch resources. Every operation sends "X-Requested-By: livy" and the credentials;
// a job ID goes into the URL as one path segment, so no typed text can reach another
// resource. The errors:
// - no answer at all: kTransport with the client's text;
// - 401: kUnauthorized, "Server call failed. Credentials provided are not correct.";
// - 404 on a job's resource: kNotFound, "Server call failed. Job '<id>' was not found.";
// - any other error answer: Error::Status whose text is Livy's own message (its error
//   record), else the client's failure text, else empty (Livy answered with an error
//   record that carries no message);
// - a success answer that does not decode, or lacks a member the operation needs:
//   kCorruptData.
// `client` is borrowed for the run; operations may run on several threads at once.
class Livy {
 public:
  Livy(LivyConfig config, const rest::Client& client);

  // GET batches/<id>. Only 200 is a success, and its batch must have an "id"; a member of
  // an unexpected type is left unread.
  util::Result<Batch> GetBatch(const std::string& job_id) const;
  // GET batches, with "from" and "size" in the query when they are not empty.
  util::Result<Batches> ListBatches(const std::string& from, const std::string& size) const;
  // POST batches. The error of a refused submission keeps the answer's status and body;
  // its text is Livy's message, else the error answer's body (empty when it had none), else
  // the client's failure text (no answer, a success that does not decode).
  util::Result<Batch> Submit(const SparkSubmitRequest& request) const;
  // DELETE batches/<id>; Livy's message. Any 2xx holding a JSON object is a success.
  util::Result<std::string> Delete(const std::string& job_id) const;
  // GET batches/<id>/log?from=<from>&size=<size>: one page of the submission log.
  util::Result<SparkSubmitLogResponse> GetLog(const std::string& job_id, int64_t from, int64_t size) const;

  const LivyConfig& config() const { return config_; }

 private:
  struct Call;
  // With the Livy header and the credentials.
  rest::Request Authorized(rest::Request request) const;
  util::Result<void> Exchange(const Call& call) const;
  std::string BatchUrl(const std::string& job_id) const;

  LivyConfig config_;
  const rest::Client& client_;
};

// The text form of an appInfo value: null as empty text, a text without quotes.
std::string AppInfoText(const nlohmann::json& value);

}  // namespace services
