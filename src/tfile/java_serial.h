#pragma once
// The part of Java's object serialization stream that a Hadoop 3 indexed log file's index
// is written in: class descriptors, objects (their fields, and what a class's writeObject
// adds), strings, enums, null, back-references and block data. That covers the index's own
// classes, java.util.HashMap and java.util.ArrayList. Arrays, proxy classes, externalizable
// classes, class objects, exceptions and resets are refused: the index has none.
//
// The bytes come from a server. Every length is checked against the bytes that remain
// before it is used, nesting is limited to kMaxDepth, handles to kMaxHandles, and a
// back-reference must name a handle already given out: a hostile index fails with the field
// at fault and its offset, and costs at most a fixed multiple of its own size.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tfile::java {

// A field's value, or an object in what a writeObject added.
struct Value {
  enum class Kind : uint8_t { kNull, kPrimitive, kHandle };
  Kind kind = Kind::kNull;
  int64_t bits = 0;     // a primitive (float and double as their bits), or the handle's index
  uint64_t offset = 0;  // where the value starts, as errors count
};

struct FieldDesc {
  char type = 0;  // Java's type code: B C D F I J S Z, L for an object, [ for an array
  std::string_view name;
};

// What one handle names. Views point into the bytes the graph was read from.
struct Entry {
  enum class Kind : uint8_t { kClassDesc, kString, kObject, kEnum };
  static constexpr uint32_t kNone = UINT32_MAX;

  Kind kind = Kind::kString;
  uint8_t flags = 0;      // a class descriptor's flags
  bool complete = false;  // a class descriptor read to its end: only such a one may be named
  uint32_t link = kNone;  // a class descriptor's superclass; an object's or enum's class
  uint64_t offset = 0;    // where it starts
  std::string_view text;  // a class's name, a string, an enum constant's name
  uint32_t first = 0;     // a class's fields in Graph::fields; an object's values in Graph::values
  uint32_t count = 0;
  uint32_t first_added = 0;  // an object: the objects its writeObject methods added, in Graph::values
  uint32_t added = 0;
};

// The objects of one stream, indexed by handle (from 0).
class Graph {
 public:
  static constexpr int kMaxDepth = 64;
  static constexpr uint32_t kMaxHandles = 1u << 20;

  // Reads a stream (its header, then exactly one object) from `bytes`, whose first byte lies
  // at `base_offset` in the file. `bytes` must outlive the graph. Errors are kCorruptData
  // "invalid <field> at offset N: <why>" or "truncated <field> at offset N: ...".
  static util::Result<Graph> Read(std::string_view bytes, uint64_t base_offset);

  const Value& root() const { return root_; }
  const Entry& entry(uint32_t handle) const { return entries_[handle]; }
  // The entry a value names, or null for null and primitives.
  const Entry* Named(const Value& value) const;
  // The class name of an object or enum.
  std::string_view ClassName(const Entry& object) const;
  // The value of `object`'s field `name` (declared by its class or a superclass); nullopt
  // when no class of it has that field.
  std::optional<Value> Field(const Entry& object, std::string_view name) const;
  // What `object`'s writeObject methods added, in order.
  std::vector<Value> Added(const Entry& object) const;

 private:
  friend class StreamParser;

  Value root_;
  std::vector<Entry> entries_;
  std::vector<FieldDesc> fields_;
  std::vector<Value> values_;
};

}  // namespace tfile::java
