#pragma once
// Conversions of stored settings values to the types the getters promise.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace plugin {

std::optional<std::string> ToText(const nlohmann::json& value);
std::optional<bool> ToBool(const nlohmann::json& value);
std::optional<int64_t> ToInt(const nlohmann::json& value);
std::optional<double> ToFloat(const nlohmann::json& value);
// How a stored value's type is named in type errors.
std::string TypeName(const nlohmann::json& value);

}  // namespace plugin
