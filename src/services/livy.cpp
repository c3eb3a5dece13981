#include "services/livy.h"

#include "util/json_fields.h"
#include "util/url.h"

namespace services {

std::string JobNotFound(const std::string& job_id) {
  return "Server call failed. Job '" + job_id + "' was not found.";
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
      .TextList("log", response.log)
      .Done();
}

util::Result<void> Decode(const nlohmann::json& value, DeletionAnswer& answer) {
  return util::JsonFields(value, "deletion answer").Text("msg", answer.msg).Done();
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

std::string BatchUrl(const std::string& knox_endpoint, const std::string& job_id) {
  return knox_endpoint + kLivyBatchesPath + "/" + util::PathSegmentEscape(job_id);
}

std::string AppInfoText(const nlohmann::json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace services
