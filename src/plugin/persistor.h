#pragma once
// Keeps the plugin's settings (one JSON object) on disk.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace plugin {

class Persistor {
 public:
  virtual ~Persistor() = default;
  virtual bool Exists() const = 0;
  // The stored object. A missing or unusable file is replaced by the given object.
  virtual util::Result<nlohmann::json> Load(const nlohmann::json& current) = 0;
  virtual util::Result<void> Save(const nlohmann::json& data) = 0;
};

// The settings file: sorted members, two blanks of indentation, mode 0600 in a 0700
// directory. Saves replace the file atomically (a synced new file renamed over it; a
// symbolic link keeps pointing at its target, which is replaced).
class DiskPersistor final : public Persistor {
 public:
  using WarnFunc = std::function<void(const std::string&)>;
  // `warn` hears about a file whose unusable content was set aside.
  DiskPersistor(std::string file_path, WarnFunc warn);

  bool Exists() const override;
  util::Result<nlohmann::json> Load(const nlohmann::json& current) override;
  util::Result<void> Save(const nlohmann::json& data) override;

 private:
  std::string file_path_;
  WarnFunc warn_;
};

// The file's text for a settings object: whole numbers are written without a fraction.
std::string SerializeSettings(const nlohmann::json& data);

}  // namespace plugin
