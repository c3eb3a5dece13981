#pragma once
// Keeps the plugin's settings (one JSON object) on disk.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "os/files.h"
#include "util/result.h"

namespace plugin {

class Persistor {
 public:
  // Edits a settings object in place.
  using Change = std::function<void(nlohmann::json&)>;

  virtual ~Persistor() = default;
  virtual bool Exists() const = 0;
  // The stored object. A missing or unusable file is replaced by the given object.
  virtual util::Result<nlohmann::json> Load(const nlohmann::json& current) = 0;
  // Reads the stored object afresh (an empty one when there is none), applies `change` and
  // stores the result, with no other writer in between, so that changes made at the same
  // time to different keys all last. Returns what was stored.
  virtual util::Result<nlohmann::json> Update(const Change& change) = 0;
};

// The settings file: sorted members, two blanks of indentation, mode 0600 in a 0700
// directory. Saves replace the file atomically (a synced new file renamed over it; a
// symbolic link keeps pointing at its target, which is replaced). Every read that may
// write, and every update, holds an exclusive lock on "<file>.lock" beside it (mode 0600,
// never removed) from the read to the replace, across processes.
class DiskPersistor final : public Persistor {
 public:
  using WarnFunc = std::function<void(const std::string&)>;
  // `warn` hears about a file whose unusable content was set aside.
  DiskPersistor(std::string file_path, WarnFunc warn);

  bool Exists() const override;
  util::Result<nlohmann::json> Load(const nlohmann::json& current) override;
  util::Result<nlohmann::json> Update(const Change& change) override;

 private:
  // Makes the directory, then waits for the lock; it is held while the descriptor is open.
  util::Result<os::ScopedFd> Lock() const;
  // The stored object, or none when there is no file or its content was set aside.
  util::Result<std::optional<nlohmann::json>> ReadLocked();
  util::Result<void> WriteLocked(const nlohmann::json& data) const;

  std::string file_path_;
  WarnFunc warn_;
};

// The file's text for a settings object: whole numbers are written without a fraction.
std::string SerializeSettings(const nlohmann::json& data);

}  // namespace plugin
