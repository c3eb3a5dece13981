/*
 * Turns the bytes of a serialized index into an IndexedLogsIndex in two passes: java::Graph::Read
 * parses the whole stream, then IndexReader walks the graph from its root through the upload
 * cycles and their containers down to the log records. Fields are looked up by name, and a missing
 * field or a value of the wrong kind ends the walk with an error. The records gather in logs_,
 * where places_ finds repeats, and move into the result only after the last cycle, since a later
 * cycle may still replace an earlier record.
 */
#include "tfile/indexed_log_index.h"

#include <utility>

#include <fmt/format.h>

#include "tfile/java_serial.h"

namespace tfile {
namespace {

using java::Entry;
using java::Value;

util::Error Invalid(std::string_view field, uint64_t at, std::string_view why) {
  return util::Error(fmt::format("invalid {} at offset {}: {}", field, at, why));
}

// Walks the object graph as the index's classes lay it out. Each collection and record is
// read once: a graph that named one again through a back-reference could make a small index
// list the same logs a million times.
class IndexReader {
 public:
  explicit IndexReader(const java::Graph& graph) : graph_(graph) {}

  util::Result<IndexedLogsIndex> Read() {
    QN_TRY_ASSIGN(const Entry* meta, Object(graph_.root(), "index"));
    IndexedLogsIndex index;
    QN_TRY_ASSIGN(int64_t version, Primitive(*meta, "version"));
    index.version = static_cast<int32_t>(version);
    QN_TRY_ASSIGN(index.compression, String(*meta, "compressName"));
    QN_TRY_ASSIGN(index.user, String(*meta, "user"));
    QN_TRY_ASSIGN(index.node, String(*meta, "nodeId"));
    QN_TRY_ASSIGN(auto acls, Map(*meta, "acls"));
    for (const auto& [key, value] : acls) {
      QN_TRY_ASSIGN(std::string type, Text(key, "acls key", true));
      QN_TRY_ASSIGN(index.acls[type], Text(value, "acls value", false));
    }
    // Two fields share the name logMetas: in the index it is the list of cycles, in a cycle the
    // map from a container to its list of records.
    QN_TRY_ASSIGN(std::vector<Value> cycles, List(*meta, "logMetas"));
    for (const Value& cycle : cycles) {
      QN_TRY_ASSIGN(const Entry* upload, Object(cycle, "logMetas element"));
      QN_TRY_ASSIGN(auto containers, Map(*upload, "logMetas"));
      for (const auto& [key, files] : containers) {
        QN_TRY_ASSIGN(std::string container, Text(key, "logMetas key", false));
        QN_TRY_ASSIGN(std::vector<Value> logs, ListValue(files, "logMetas value"));
        for (const Value& log : logs) QN_TRY(AddLog(log));
      }
    }
    // Positions in logs_ stay valid because AddLog only appends or overwrites in place. Records
    // read as a/x, b/y, a/z come out as a/x, a/z, b/y: containers_ is [a, b], and by_container_
    // holds 0 and 2 for a, 1 for b.
    for (const std::string& container : containers_) {
      for (size_t i : by_container_[container]) index.logs.push_back(std::move(logs_[i]));
    }
    return index;
  }

 private:
  util::Result<void> AddLog(const Value& value) {
    QN_TRY_ASSIGN(const Entry* record, Object(value, "log file record"));
    IndexedLog log;
    QN_TRY_ASSIGN(log.container, String(*record, "containerId"));
    QN_TRY_ASSIGN(log.file_name, String(*record, "fileName"));
    QN_TRY_ASSIGN(log.file_size, Primitive(*record, "fileSize", &log.file_size_at));
    QN_TRY_ASSIGN(log.compressed_size, Primitive(*record, "fileCompressedSize", &log.compressed_size_at));
    QN_TRY_ASSIGN(log.start, Primitive(*record, "startIndex", &log.start_at));
    QN_TRY_ASSIGN(log.modified, Primitive(*record, "lastModificatedTime"));
    // Copied, because log itself is moved into logs_ below. If a second a/x arrives while a/x is
    // entry 0, it overwrites logs_[0] and leaves the grouping alone.
    auto key = std::pair{log.container, log.file_name};
    if (auto seen = places_.find(key); seen != places_.end()) {
      logs_[seen->second] = std::move(log);
      return util::Ok();
    }
    // This test must precede the next line, whose operator[] creates the entry it looks for. Both
    // maps are filled before the push_back, while logs_.size() is still the position the record
    // will take.
    if (!by_container_.contains(log.container)) containers_.push_back(log.container);
    by_container_[log.container].push_back(logs_.size());
    places_.emplace(std::move(key), logs_.size());
    logs_.push_back(std::move(log));
    return util::Ok();
  }

  // The object `value` names, read for the first time.
  util::Result<const Entry*> Object(const Value& value, std::string_view field) {
    const Entry* entry = graph_.Named(value);
    if (entry == nullptr || entry->kind != Entry::Kind::kObject) {
      return Invalid(field, value.offset, "it is not an object");
    }
    // Named gave an entry, so bits is a handle of the graph and read_ cannot outgrow the graph's
    // table. Strings are read by Text, which marks nothing, so many records may share one string
    // by back-reference.
    auto handle = static_cast<size_t>(value.bits);
    if (read_.size() <= handle) read_.resize(handle + 1);
    if (read_[handle]) {
      return Invalid(field, value.offset, fmt::format("it names the object at offset {} again", entry->offset));
    }
    read_[handle] = true;
    return entry;
  }

  util::Result<Value> FieldOf(const Entry& object, std::string_view name) {
    auto value = graph_.Field(object, name);
    if (!value) {
      return Invalid("index object", object.offset, fmt::format("{} has no field {}", graph_.ClassName(object), name));
    }
    return *value;
  }

  util::Result<int64_t> Primitive(const Entry& object, std::string_view name, uint64_t* at = nullptr) {
    QN_TRY_ASSIGN(Value value, FieldOf(object, name));
    if (value.kind != Value::Kind::kPrimitive) return Invalid(name, value.offset, "it is not a number");
    if (at != nullptr) *at = value.offset;
    return value.bits;
  }

  util::Result<std::string> String(const Entry& object, std::string_view name) {
    QN_TRY_ASSIGN(Value value, FieldOf(object, name));
    return Text(value, name, false);
  }

  // A string, null as empty; an enum constant's name where `enums` allows one.
  util::Result<std::string> Text(const Value& value, std::string_view field, bool enums) {
    if (value.kind == Value::Kind::kNull) return std::string();
    const Entry* entry = graph_.Named(value);
    if (entry != nullptr && (entry->kind == Entry::Kind::kString || (enums && entry->kind == Entry::Kind::kEnum))) {
      return std::string(entry->text);
    }
    return Invalid(field, value.offset, "it is not a string");
  }

  // The elements of a java.util.ArrayList (none for null).
  util::Result<std::vector<Value>> List(const Entry& object, std::string_view name) {
    QN_TRY_ASSIGN(Value value, FieldOf(object, name));
    return ListValue(value, name);
  }

  util::Result<std::vector<Value>> ListValue(const Value& value, std::string_view field) {
    if (value.kind == Value::Kind::kNull) return std::vector<Value>();
    QN_TRY_ASSIGN(const Entry* list, Collection(value, field, "java.util.ArrayList"));
    return graph_.Added(*list);
  }

  // The entries of a java.util.HashMap (none for null), in the order they were written.
  util::Result<std::vector<std::pair<Value, Value>>> Map(const Entry& object, std::string_view name) {
    QN_TRY_ASSIGN(Value value, FieldOf(object, name));
    std::vector<std::pair<Value, Value>> entries;
    if (value.kind == Value::Kind::kNull) return entries;
    QN_TRY_ASSIGN(const Entry* map, Collection(value, name, "java.util.HashMap"));
    std::vector<Value> added = graph_.Added(*map);
    // HashMap writes its keys and values in turn, so [k1, v1, k2, v2] gives two pairs. An odd
    // number leaves the last key alone, and added[i + 1] would then run past the end.
    if (added.size() % 2 != 0) return Invalid(name, value.offset, "a key of the map has no value");
    for (size_t i = 0; i < added.size(); i += 2) entries.emplace_back(added[i], added[i + 1]);
    return entries;
  }

  util::Result<const Entry*> Collection(const Value& value, std::string_view field, std::string_view class_name) {
    QN_TRY_ASSIGN(const Entry* entry, Object(value, field));
    // The name must match exactly, so a subclass or another kind of list is refused: the callers
    // rely on how these two classes lay out what they add.
    if (graph_.ClassName(*entry) != class_name) {
      return Invalid(field, value.offset, fmt::format("a {} is not a {}", graph_.ClassName(*entry), class_name));
    }
    return entry;
  }

  const java::Graph& graph_;
  std::vector<bool> read_;
  std::vector<IndexedLog> logs_;
  std::map<std::pair<std::string, std::string>, size_t> places_;
  std::vector<std::string> containers_;
  std::map<std::string, std::vector<size_t>> by_container_;
};

}  // namespace

util::Result<IndexedLogsIndex> DecodeIndexedLogsIndex(std::string_view bytes, uint64_t offset) {
  // With offset as the base, errors from both passes count from the start of the file. The graph
  // must live until Read returns, as IndexReader keeps just a reference to it.
  QN_TRY_ASSIGN(java::Graph graph, java::Graph::Read(bytes, offset));
  return IndexReader(graph).Read();
}

}  // namespace tfile
