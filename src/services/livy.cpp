#include "services/livy.h"

#include "util/json_fields.h"
#include "util/url.h"

namespace services {

namespace {

template <class Record>
rest::Decoder DecodeRecord(Record& record) {
  return rest::Decoder([&record](const nlohmann::json& value) { return Decode(value, record); });
}

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

}  // namespace

// One exchange and the rules that judge it.
struct Livy::Call {
  rest::Request request;
  rest::Decoder record;
  const std::string* job_id = nullptr;  // a job's resource: 404 names the job
  bool text_errors = false;             // Livy's error record is a JSON text, not an object
  bool only_200 = false;                // other 2xx statuses are error answers
};

Livy::Livy(LivyConfig config, const rest::Client& client) : config_(std::move(config)), client_(client) {}

std::string Livy::BatchUrl(const std::string& job_id) const {
  return config_.Host + kLivyBatchesPath + "/" + util::PathSegmentEscape(job_id);
}

rest::Request Livy::Authorized(rest::Request request) const {
  SetLivyHeaders(request);
  rest::SetBasicAuth(request, config_.UserID, config_.Password);
  return request;
}

util::Result<void> Livy::Exchange(const Call& call) const {
  rest::Request request = Authorized(call.request);
  TextError text_error;
  MessageError message_error;
  auto reply = client_.Do(request, call.record, call.text_errors ? DecodeInto(text_error) : DecodeInto(message_error));
  if (!reply.response) return *reply.error;
  const rest::Response& response = reply.response.value();
  long status = response.StatusCode;
  if (status == 401) return util::Error::Status(kCredentialsNotCorrect, status, response.Body);
  if (status == 404 && call.job_id != nullptr)
    return util::Error::Status("Server call failed. Job '" + *call.job_id + "' was not found.", status, response.Body);
  bool success = call.only_200 ? status == 200 : IsSuccess(status);
  if (success) {
    if (reply.error) return *reply.error;
    return util::Ok();
  }
  const std::string& livy_message = call.text_errors ? text_error.text : message_error.Message;
  std::string text = !livy_message.empty() ? livy_message : reply.error ? reply.error->message() : "";
  return util::Error::Status(text, status, response.Body);
}

util::Result<Batch> Livy::GetBatch(const std::string& job_id) const {
  Batch batch;
  // Without its id the answer is no batch; with it, a member of an unexpected type only
  // leaves that member unread.
  rest::Decoder decode([&batch](const nlohmann::json& value) -> util::Result<void> {
    QN_TRY(util::JsonFields(value, "batch").Required("id").Done());
    (void)Decode(value, batch);
    return util::Ok();
  });
  QN_TRY(
      Exchange({.request = rest::GetRequest(BatchUrl(job_id)), .record = decode, .job_id = &job_id, .only_200 = true}));
  return batch;
}

util::Result<Batches> Livy::ListBatches(const std::string& from, const std::string& size) const {
  rest::Request request = rest::GetRequest(config_.Host + kLivyBatchesPath);
  if (!from.empty()) request.Query("from", from);
  if (!size.empty()) request.Query("size", size);
  Batches batches;
  QN_TRY(Exchange({.request = std::move(request), .record = DecodeRecord(batches)}));
  return batches;
}

util::Result<Batch> Livy::Submit(const SparkSubmitRequest& submission) const {
  rest::Request request = Authorized(rest::PostRequest(config_.Host + kLivyBatchesPath).Body(ToJson(submission)));
  Batch batch;
  TextError error;
  auto reply = client_.Do(request, DecodeRecord(batch), DecodeInto(error));
  long status = reply.response ? reply.response->StatusCode : 0;
  if (!error.text.empty()) return util::Error::Status(error.text, status, reply.response->Body);
  if (reply.error && reply.error->status_code() != 0)
    return util::Error::Status(reply.error->body(), status, reply.error->body());
  // An error answer whose body could not be read keeps its status, which names the failure.
  if (reply.error && status != 0 && !IsSuccess(status))
    return util::Error::Status(reply.error->message(), status, reply.response->Body);
  if (reply.error) return *reply.error;
  return batch;
}

util::Result<std::string> Livy::Delete(const std::string& job_id) const {
  DeletionAnswer answer;
  QN_TRY(Exchange({.request = rest::DeleteRequest(BatchUrl(job_id)),
                   .record = DecodeRecord(answer),
                   .job_id = &job_id,
                   .text_errors = true}));
  return answer.msg;
}

util::Result<SparkSubmitLogResponse> Livy::GetLog(const std::string& job_id, int64_t from, int64_t size) const {
  rest::Request request = rest::GetRequest(BatchUrl(job_id) + "/log");
  request.Query("from", std::to_string(from));
  request.Query("size", std::to_string(size));
  SparkSubmitLogResponse page;
  QN_TRY(Exchange({.request = std::move(request), .record = DecodeRecord(page), .job_id = &job_id}));
  return page;
}

nlohmann::ordered_json ToJson(const SparkSubmitRequest& request) {
  nlohmann::ordered_json body;
  body["file"] = request.file;
  auto text = [&body](const char* key, const std::string& value) {
    if (!value.empty()) body[key] = value;
  };
  auto number = [&body](const char* key, int64_t value) {
    if (value != 0) body[key] = value;
  };
  auto list = [&body](const char* key, const std::vector<std::string>& value) {
    if (!value.empty()) body[key] = value;
  };
  text("proxyUser", request.proxyUser);
  text("className", request.className);
  list("args", request.args);
  list("jars", request.jars);
  list("pyFiles", request.pyFiles);
  list("files", request.files);
  text("driverMemory", request.driverMemory);
  number("driverCores", request.driverCores);
  text("executorMemory", request.executorMemory);
  number("executorCores", request.executorCores);
  number("numExecutors", request.numExecutors);
  list("archives", request.archives);
  text("queue", request.queue);
  text("name", request.name);
  if (!request.conf.empty()) body["conf"] = request.conf;
  return body;
}

util::Result<void> Decode(const nlohmann::json& value, Batch& batch) {
  return util::JsonFields(value, "batch")
      .Required("id")
      .Int("id", batch.id)
      .Text("state", batch.state)
      .Text("appId", batch.appId)
      .AnyMap("appInfo", batch.appInfo)
      .TextList("log", batch.log)
      .Done();
}

util::Result<void> Decode(const nlohmann::json& value, Batches& batches) {
  return util::JsonFields(value, "batches")
      .Int("from", batches.from)
      .Int("total", batches.total)
      .Required("sessions")
      .List("sessions",
            [&batches](const nlohmann::json& element) {
              batches.sessions.emplace_back();
              return Decode(element, batches.sessions.back());
            })
      .Done();
}

util::Result<void> Decode(const nlohmann::json& value, SparkSubmitLogResponse& response) {
  return util::JsonFields(value, "batch log")
      .Int("id", response.id)
      .Int("from", response.from)
      .Int("total", response.total)
      .Required("log")
      .TextList("log", response.log)
      .Done();
}

util::Result<void> Decode(const nlohmann::json& value, DeletionAnswer& answer) {
  // A sign-on page, or any record but Livy's {"msg": "deleted"}, did not delete anything.
  if (!value.is_object()) return util::Error("the answer is not a JSON object");
  return util::JsonFields(value, "deletion answer").Required("msg").Text("msg", answer.msg).Done();
}

rest::Decoder DecodeInto(TextError& error) {
  return rest::Decoder([&error](const nlohmann::json& value) -> util::Result<void> {
    if (!value.is_string()) return util::Error("not a text");
    error.text = value.get<std::string>();
    return util::Ok();
  });
}

rest::Decoder DecodeInto(MessageError& error) {
  return rest::Decoder([&error](const nlohmann::json& value) -> util::Result<void> {
    if (!value.is_object()) return util::Error("not an object");
    (void)util::JsonFields(value, "error").Text("Message", error.Message).Done();
    return util::Ok();
  });
}

void SetLivyHeaders(rest::Request& request) { request.Set("X-Requested-By", "livy"); }

std::string AppInfoText(const nlohmann::json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace services
