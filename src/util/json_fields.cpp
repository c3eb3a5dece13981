#include "util/json_fields.h"

#include <strings.h>

namespace util {

const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto exact = object.find(std::string(key)); exact != object.end()) return &*exact;
  for (auto member = object.begin(); member != object.end(); ++member) {
    const std::string& name = member.key();
    if (name.size() == key.size() && ::strncasecmp(name.data(), key.data(), key.size()) == 0) return &*member;
  }
  return nullptr;
}

JsonFields::JsonFields(const nlohmann::json& value, std::string record) : value_(value), record_(std::move(record)) {
  if (!value_.is_object() && !value_.is_null())
    error_ = Error("cannot read " + std::string(value_.type_name()) + " as " + record_);
}

const nlohmann::json* JsonFields::Find(std::string_view key) {
  const nlohmann::json* member = FindMember(value_, key);
  return member && !member->is_null() ? member : nullptr;
}

void JsonFields::Mismatch(std::string_view key, const char* expected) {
  if (!error_) error_ = Error("cannot read member '" + std::string(key) + "' of " + record_ + ": expected " + expected);
}

JsonFields& JsonFields::Required(std::string_view key) {
  if (!Find(key) && !error_) error_ = Error("the answer holds no \"" + std::string(key) + "\"");
  return *this;
}

JsonFields& JsonFields::Text(std::string_view key, std::string& out) {
  if (const auto* member = Find(key)) {
    if (member->is_string()) {
      out = member->get<std::string>();
    } else {
      Mismatch(key, "a text");
    }
  }
  return *this;
}

JsonFields& JsonFields::Int(std::string_view key, int64_t& out) {
  if (const auto* member = Find(key)) {
    if (member->is_number_integer()) {
      out = member->get<int64_t>();
    } else {
      Mismatch(key, "an integer");
    }
  }
  return *this;
}

JsonFields& JsonFields::TextList(std::string_view key, std::vector<std::string>& out) {
  if (const auto* member = Find(key)) {
    if (!member->is_array()) {
      Mismatch(key, "a list of texts");
      return *this;
    }
    out.clear();
    for (const auto& element : *member) {
      if (element.is_string()) {
        out.push_back(element.get<std::string>());
      } else if (element.is_null()) {
        out.emplace_back();
      } else {
        Mismatch(key, "a list of texts");
      }
    }
  }
  return *this;
}

JsonFields& JsonFields::Any(std::string_view key, nlohmann::json& out) {
  if (const auto* member = Find(key)) out = *member;
  return *this;
}

JsonFields& JsonFields::AnyMap(std::string_view key, std::map<std::string, nlohmann::json>& out) {
  if (const auto* member = Find(key)) {
    if (!member->is_object()) {
      Mismatch(key, "an object");
      return *this;
    }
    for (auto entry = member->begin(); entry != member->end(); ++entry) out[entry.key()] = entry.value();
  }
  return *this;
}

JsonFields& JsonFields::Record(std::string_view key, const std::function<Result<void>(const nlohmann::json&)>& decode) {
  if (const auto* member = Find(key)) {
    if (auto decoded = decode(*member); !decoded && !error_) error_ = decoded.error();
  }
  return *this;
}

JsonFields& JsonFields::List(std::string_view key,
                             const std::function<Result<void>(const nlohmann::json&)>& decode_element) {
  if (const auto* member = Find(key)) {
    if (!member->is_array()) {
      Mismatch(key, "a list");
      return *this;
    }
    for (const auto& element : *member) {
      if (auto decoded = decode_element(element); !decoded && !error_) error_ = decoded.error();
    }
  }
  return *this;
}

Result<void> JsonFields::Done() const {
  if (error_) return *error_;
  return Ok();
}

}  // namespace util
