#pragma once
// Reading the records of remote services: member names match without regard to case,
// unknown members are ignored, absent or null members leave the field as it was, and a
// member of the wrong type is an error (the other members are still read).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace util {

// The member named `key`: the exact spelling first, else the first that differs only in case.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view key);

class JsonFields {
 public:
  // `value` must be an object (or null, which reads as an empty object); `record` names
  // it in errors.
  JsonFields(const nlohmann::json& value, std::string record);

  // A member the record cannot do without: absent or null is an error.
  JsonFields& Required(std::string_view key);
  JsonFields& Text(std::string_view key, std::string& out);
  JsonFields& Int(std::string_view key, int64_t& out);
  JsonFields& TextList(std::string_view key, std::vector<std::string>& out);
  JsonFields& Any(std::string_view key, nlohmann::json& out);
  JsonFields& AnyMap(std::string_view key, std::map<std::string, nlohmann::json>& out);
  // A nested record (or a list of them) read by its own decoder.
  JsonFields& Record(std::string_view key, const std::function<Result<void>(const nlohmann::json&)>& decode);
  JsonFields& List(std::string_view key, const std::function<Result<void>(const nlohmann::json&)>& decode_element);

  // The first error met, if any.
  Result<void> Done() const;

 private:
  const nlohmann::json* Find(std::string_view key);
  void Mismatch(std::string_view key, const char* expected);

  const nlohmann::json& value_;
  std::string record_;
  std::optional<Error> error_;
};

}  // namespace util
