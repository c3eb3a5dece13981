#pragma once
// The plugin's persistent key/value settings (endpoint, ports, default user). The file is
// read on first access; every Set or Erase reads it again, changes it and saves it whole. Safe to share between
// threads: reads share a lock, writes hold it alone, the first load runs once.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/persistor.h"
#include "util/result.h"

namespace plugin {

// A typed read: the converted value, or the default together with a type error.
template <class T>
struct Typed {
  T value;
  std::optional<util::Error> error;
};

class PluginConfig {
 public:
  explicit PluginConfig(std::unique_ptr<Persistor> persistor);

  // The stored value; a JSON null counts as absent. A file that cannot be loaded is an
  // unexpected failure: these throw std::runtime_error with its text.
  std::optional<nlohmann::json> Get(const std::string& key);
  nlohmann::json GetWithDefault(const std::string& key, const nlohmann::json& default_value);
  bool Exists(const std::string& key);

  Typed<std::string> GetString(const std::string& key);
  Typed<std::string> GetStringWithDefault(const std::string& key, const std::string& default_value);
  Typed<bool> GetBool(const std::string& key);
  Typed<bool> GetBoolWithDefault(const std::string& key, bool default_value);
  Typed<int64_t> GetInt(const std::string& key);
  Typed<int64_t> GetIntWithDefault(const std::string& key, int64_t default_value);
  Typed<double> GetFloat(const std::string& key);
  Typed<double> GetFloatWithDefault(const std::string& key, double default_value);
  Typed<std::vector<std::string>> GetStringSlice(const std::string& key);
  Typed<std::vector<int64_t>> GetIntSlice(const std::string& key);
  Typed<std::vector<double>> GetFloatSlice(const std::string& key);
  Typed<std::map<std::string, nlohmann::json>> GetStringMap(const std::string& key);
  Typed<std::map<std::string, std::string>> GetStringMapString(const std::string& key);

  // Store and save: the stored settings are read again and changed under the persistor's
  // lock, so a change another process saved meanwhile is kept, and the map then holds what
  // was saved. The error reads "Unable to save plugin config: " and the cause; the
  // in-memory map keeps the change either way.
  util::Result<void> Set(const std::string& key, const nlohmann::json& value);
  // Every member of the object `values` at once, in one save.
  util::Result<void> SetAll(const nlohmann::json& values);
  util::Result<void> Erase(const std::string& key);

 private:
  void LoadOnce();
  util::Result<void> Update(const Persistor::Change& change);

  std::mutex load_mutex_;
  bool loaded_ = false;
  std::shared_mutex lock_;
  nlohmann::json data_ = nlohmann::json::object();
  std::unique_ptr<Persistor> persistor_;
};

}  // namespace plugin
