#include "metadata_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "os/atomic_file.h"
#include "os/environment.h"
#include "os/files.h"
#include "plugin/config_dir.h"
#include "util/json_parse.h"

namespace vx {
namespace {

// What identifies one build of a plugin's file: a rebuild, a reinstall or a copy over it
// changes the size or the modification time.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
};

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// One file per executable, named by a hash of its path (FNV-1a: stable across builds, unlike
// std::hash); the path inside tells a collision from a match.
std::string StorePath(const std::string& executable) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : executable) hash = (hash ^ c) * 1099511628211ULL;
  return fmt::format("{}/metadata/{:016x}.json", plugin::ConfigDir(os::ProcessEnvironment()), hash);
}

nlohmann::json Member(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() ? nlohmann::json() : *it;
}

std::vector<std::string> NamespaceNames(const Metadata& metadata) {
  std::vector<std::string> names;
  for (const auto& info : metadata.namespaces) names.push_back(info.name);
  return names;
}

// The stored record of `executable` when it still describes the file there now.
std::optional<nlohmann::json> ReadRecord(const std::string& executable) {
  auto stamp = StampOf(executable);
  auto content = os::ReadWholeFile(StorePath(executable));
  if (!stamp || !content) return std::nullopt;
  auto record = util::ParseJson(*content);
  if (!record || !record->is_object()) return std::nullopt;
  if (Member(*record, "Executable") != executable || Member(*record, "Size") != stamp->size ||
      Member(*record, "ModifiedNs") != stamp->modified_ns || !Member(*record, "Document").is_string()) {
    return std::nullopt;
  }
  // A record without its namespace names (written by an older host) is asked again once.
  nlohmann::json names = Member(*record, "Namespaces");
  if (!names.is_array() || !std::all_of(names.begin(), names.end(), [](const auto& n) { return n.is_string(); })) {
    return std::nullopt;
  }
  return std::move(*record);
}

std::optional<Metadata> ReadStored(const std::string& executable) {
  auto record = ReadRecord(executable);
  if (!record) return std::nullopt;
  auto metadata = ParseMetadata((*record)["Document"].get<std::string>());
  if (!metadata) return std::nullopt;
  return std::move(*metadata);
}

}  // namespace

void StoreMetadata(const std::string& executable, const std::string& document) {
  auto stamp = StampOf(executable);
  auto metadata = ParseMetadata(document);
  if (!stamp || !metadata) return;
  nlohmann::json record = {{"Executable", executable},
                           {"Size", stamp->size},
                           {"ModifiedNs", stamp->modified_ns},
                           {"Namespaces", NamespaceNames(*metadata)},
                           {"Document", document}};
  if (!os::MakeDirectories(plugin::ConfigDir(os::ProcessEnvironment()) + "/metadata", 0700)) return;
  (void)os::WriteFileAtomically(StorePath(executable), record.dump(), 0600);
}

util::Result<Metadata> StoredMetadata(const std::string& executable) {
  if (auto stored = ReadStored(executable)) return std::move(*stored);
  auto document = AskMetadata(executable);
  if (!document) return document.error();
  StoreMetadata(executable, *document);
  return ParseMetadata(*document);
}

util::Result<std::vector<std::string>> StoredNamespaces(const std::string& executable) {
  if (auto record = ReadRecord(executable)) return (*record)["Namespaces"].get<std::vector<std::string>>();
  QN_TRY_ASSIGN(Metadata metadata, StoredMetadata(executable));
  return NamespaceNames(metadata);
}

}  // namespace vx
