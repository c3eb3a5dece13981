/*
 * Parses a Java serialization stream by recursive descent into flat tables that refer to one
 * another by index. Content reads a type code and hands over to the reader for that kind, which
 * registers its entry through NewHandle in the same order as Java's writer numbers it, because
 * back-references count on that numbering. Nested reads append to the same tables, so a reader
 * gathers its fields or values locally and appends them in one run once its nested reads are done.
 * Graph's lookups later walk the class chain in the order in which the parser stored the values.
 */
#include "tfile/java_serial.h"

#include <fmt/format.h>

#include "tfile/byte_cursor.h"

namespace tfile::java {
namespace {

// Type codes and class flags of the stream protocol.
constexpr uint8_t kNull = 0x70;
constexpr uint8_t kReference = 0x71;
constexpr uint8_t kClassDesc = 0x72;
constexpr uint8_t kObject = 0x73;
constexpr uint8_t kString = 0x74;
constexpr uint8_t kArray = 0x75;
constexpr uint8_t kClass = 0x76;
constexpr uint8_t kBlockData = 0x77;
constexpr uint8_t kEndBlockData = 0x78;
constexpr uint8_t kReset = 0x79;
constexpr uint8_t kBlockDataLong = 0x7A;
constexpr uint8_t kException = 0x7B;
constexpr uint8_t kLongString = 0x7C;
constexpr uint8_t kProxyClassDesc = 0x7D;
constexpr uint8_t kEnum = 0x7E;

constexpr uint8_t kWriteMethod = 0x01;
constexpr uint8_t kSerializable = 0x02;
constexpr uint8_t kExternalizable = 0x04;

constexpr uint32_t kBaseHandle = 0x7E0000;

// The bytes a primitive field of `type` takes, 0 for an object or array field, -1 for none.
int PrimitiveWidth(char type) {
  switch (type) {
    case 'B':
    case 'Z': return 1;
    case 'C':
    case 'S': return 2;
    case 'I':
    case 'F': return 4;
    case 'J':
    case 'D': return 8;
    case 'L':
    case '[': return 0;
    default: return -1;
  }
}

}  // namespace

// Reads one stream into a Graph. Nested reads carry their depth.
class StreamParser {
 public:
  StreamParser(std::string_view bytes, uint64_t base_offset) : cursor_(bytes, base_offset) {}

  util::Result<Graph> Parse() {
    const uint64_t at = cursor_.offset();
    QN_TRY_ASSIGN(int16_t magic, cursor_.I16("stream header"));
    QN_TRY_ASSIGN(int16_t version, cursor_.I16("stream header"));
    // 0xACED has its top bit set and reads as a negative int16_t, so the comparison needs the
    // cast.
    if (static_cast<uint16_t>(magic) != 0xACED || version != 5) {
      return Invalid("stream header", at,
                     fmt::format("{:04X} {:04X} is not a serialization stream's header (ACED 0005)",
                                 static_cast<uint16_t>(magic), static_cast<uint16_t>(version)));
    }
    QN_TRY_ASSIGN(graph_.root_, Content(0, "object"));
    if (!cursor_.at_end()) {
      return Invalid("stream end", cursor_.offset(), fmt::format("{} bytes follow the object", cursor_.remaining()));
    }
    return std::move(graph_);
  }

 private:
  static util::Error Invalid(std::string_view field, uint64_t at, std::string_view why) {
    return util::Error(fmt::format("invalid {} at offset {}: {}", field, at, why));
  }

  util::Result<uint32_t> NewHandle(Entry entry) {
    if (graph_.entries_.size() >= Graph::kMaxHandles) {
      return Invalid("object", entry.offset, fmt::format("the stream holds more than {} objects", Graph::kMaxHandles));
    }
    // This may move the whole table, so a reference or pointer to an entry must not be used after
    // a read that can come back here. Readers keep the handle and look the entry up again.
    graph_.entries_.push_back(entry);
    return static_cast<uint32_t>(graph_.entries_.size() - 1);
  }

  // A back-reference's handle: it must name an entry already read.
  util::Result<uint32_t> Reference() {
    const uint64_t at = cursor_.offset();
    QN_TRY_ASSIGN(int32_t wire, cursor_.I32("handle"));
    // Widened first so that the subtraction cannot overflow. With three entries read, 0x7E0002
    // gives 2, the newest, while 0x7E0003 gives 3 and is refused. An object may be named while its
    // own fields are still being read, as it has its handle by then.
    const int64_t index = int64_t{wire} - kBaseHandle;
    if (index < 0 || index >= static_cast<int64_t>(graph_.entries_.size())) {
      return Invalid("handle", at, fmt::format("{:#x} names no object read before it", static_cast<uint32_t>(wire)));
    }
    return static_cast<uint32_t>(index);
  }

  util::Result<std::string_view> Utf(std::string_view field) {
    QN_TRY_ASSIGN(int16_t length, cursor_.I16(field));
    // The length is unsigned on the wire: 0xFFFE reads as -2, and the cast makes it 65534. It
    // counts bytes, and the text stays in Java's modified UTF-8.
    return cursor_.Bytes(static_cast<uint16_t>(length), field);
  }

  util::Result<void> CheckDepth(int depth, uint64_t at) {
    // The root is at depth 0, so depth 64 is still read and 65 is refused. This bounds the
    // recursion, and with it the call stack.
    if (depth > Graph::kMaxDepth) {
      return Invalid("object", at, fmt::format("objects nest deeper than {}", Graph::kMaxDepth));
    }
    return util::Ok();
  }

  // One object of any kind the index may hold, null included.
  util::Result<Value> Content(int depth, std::string_view field) {
    const uint64_t at = cursor_.offset();
    QN_TRY(CheckDepth(depth, at));
    QN_TRY_ASSIGN(uint8_t code, cursor_.U8(field));
    switch (code) {
      case kNull: return Value{Value::Kind::kNull, 0, at};
      case kReference: {
        QN_TRY_ASSIGN(uint32_t handle, Reference());
        return Value{Value::Kind::kHandle, handle, at};
      }
      case kString:
      case kLongString: return NewString(code, at);
      case kObject: return NewObject(depth, at);
      case kEnum: return NewEnum(depth, at);
      case kClassDesc: {
        QN_TRY_ASSIGN(uint32_t handle, NewClassDesc(depth, at));
        return Value{Value::Kind::kHandle, handle, at};
      }
      default: return Refused(field, code, at);
    }
  }

  util::Error Refused(std::string_view field, uint8_t code, uint64_t at) {
    switch (code) {
      case kArray: return Invalid(field, at, "an array (type code 0x75) is not read");
      case kProxyClassDesc: return Invalid(field, at, "a proxy class (type code 0x7D) is not read");
      case kClass:
      case kException:
      case kReset: return Invalid(field, at, fmt::format("type code {:#04x} is not read in an index", code));
      default: return Invalid(field, at, fmt::format("{:#04x} is not a type code of an object", code));
    }
  }

  util::Result<Value> NewString(uint8_t code, uint64_t at) {
    std::string_view text;
    if (code == kString) {
      QN_TRY_ASSIGN(text, Utf("string"));
    } else {
      const uint64_t length_at = cursor_.offset();
      QN_TRY_ASSIGN(int64_t length, cursor_.I64("long string length"));
      if (length < 0 || static_cast<uint64_t>(length) > cursor_.remaining()) {
        return Invalid("long string length", length_at,
                       fmt::format("{} bytes cannot fit in the {} left", length, cursor_.remaining()));
      }
      QN_TRY_ASSIGN(text, cursor_.Bytes(static_cast<size_t>(length), "long string"));
    }
    Entry entry;
    entry.kind = Entry::Kind::kString;
    entry.offset = at;
    entry.text = text;
    QN_TRY_ASSIGN(uint32_t handle, NewHandle(entry));
    return Value{Value::Kind::kHandle, handle, at};
  }

  // A class descriptor where one belongs: new, a back-reference to one, or null (kNone).
  util::Result<uint32_t> ClassDescriptor(int depth) {
    const uint64_t at = cursor_.offset();
    QN_TRY(CheckDepth(depth, at));
    QN_TRY_ASSIGN(uint8_t code, cursor_.U8("class descriptor"));
    if (code == kNull) return Entry::kNone;
    if (code == kClassDesc) return NewClassDesc(depth, at);
    if (code == kReference) {
      QN_TRY_ASSIGN(uint32_t handle, Reference());
      const Entry& named = graph_.entries_[handle];
      if (named.kind != Entry::Kind::kClassDesc) {
        return Invalid("class descriptor", at, "the handle names an object that is not a class descriptor");
      }
      // A class is complete only once its superclass has been read, so superclass links lead to
      // finished classes and cannot form a loop. Without this test a class could name itself as
      // its superclass and make a chain with no end.
      if (!named.complete) return Invalid("class descriptor", at, "the handle names a class still being described");
      return handle;
    }
    return Refused("class descriptor", code, at);
  }

  util::Result<uint32_t> NewClassDesc(int depth, uint64_t at) {
    Entry entry;
    entry.kind = Entry::Kind::kClassDesc;
    entry.offset = at;
    QN_TRY_ASSIGN(entry.text, Utf("class name"));
    QN_TRY(cursor_.Skip(8, "serial version"));
    // The handle is given out here, before the fields, because the strings and classes read below
    // take later numbers. Taking it at the end would shift the numbering and make back-references
    // name the wrong entries.
    QN_TRY_ASSIGN(uint32_t handle, NewHandle(entry));
    const uint64_t flags_at = cursor_.offset();
    QN_TRY_ASSIGN(uint8_t flags, cursor_.U8("class flags"));
    // Such a class writes its data in a form of its own, which the field list does not describe.
    if ((flags & kExternalizable) != 0) {
      return Invalid("class flags", flags_at, fmt::format("class {} is externalizable, which is not read", entry.text));
    }
    const uint64_t count_at = cursor_.offset();
    QN_TRY_ASSIGN(int16_t count, cursor_.I16("field count"));
    // A field takes three bytes at least: its type and its name's length.
    if (count < 0 || static_cast<size_t>(count) > cursor_.remaining() / 3) {
      return Invalid("field count", count_at,
                     fmt::format("{} fields cannot fit in the {} bytes left", count, cursor_.remaining()));
    }
    // Kept apart until the end, because the annotation and the superclass may describe other
    // classes whose fields enter graph_.fields_ first, while first and count need one unbroken
    // run.
    std::vector<FieldDesc> fields;
    for (int16_t i = 0; i < count; ++i) {
      const uint64_t type_at = cursor_.offset();
      QN_TRY_ASSIGN(uint8_t type, cursor_.U8("field type"));
      FieldDesc field{static_cast<char>(type), {}};
      if (PrimitiveWidth(field.type) < 0) {
        return Invalid("field type", type_at, fmt::format("{:#04x} is not the type of a field", type));
      }
      QN_TRY_ASSIGN(field.name, Utf("field name"));
      if (PrimitiveWidth(field.type) == 0) QN_TRY(FieldClassName(depth + 1));
      fields.push_back(field);
    }
    // Objects in a class's annotation are dropped, but they must still be parsed because they take
    // handles too.
    QN_TRY(Annotation(depth + 1, nullptr));
    QN_TRY_ASSIGN(uint32_t super, ClassDescriptor(depth + 1));
    Entry& made = graph_.entries_[handle];
    made.flags = flags;
    made.link = super;
    made.first = static_cast<uint32_t>(graph_.fields_.size());
    made.count = static_cast<uint32_t>(fields.size());
    made.complete = true;
    graph_.fields_.insert(graph_.fields_.end(), fields.begin(), fields.end());
    return handle;
  }

  // The class name of an object field: a string, new or named before.
  util::Result<void> FieldClassName(int depth) {
    QN_TRY_ASSIGN(Value name, Content(depth, "field class name"));
    const Entry* entry = graph_.Named(name);
    if (entry == nullptr || entry->kind != Entry::Kind::kString) {
      return Invalid("field class name", name.offset, "it is not a string");
    }
    return util::Ok();
  }

  // Block data and objects up to the end marker; the objects go to `objects` when given.
  util::Result<void> Annotation(int depth, std::vector<Value>* objects) {
    for (;;) {
      // A copy of the cursor peeks at the type code. The end marker and both block forms commit to
      // it; for an object cursor_ stays put, since Content reads the code itself. Each turn
      // consumes at least one byte, so the loop ends at the marker or with an error.
      ByteCursor ahead = cursor_;
      QN_TRY_ASSIGN(uint8_t code, ahead.U8("annotation"));
      if (code == kEndBlockData) {
        cursor_ = ahead;
        return util::Ok();
      }
      if (code == kBlockData) {
        cursor_ = ahead;
        QN_TRY_ASSIGN(uint8_t size, cursor_.U8("block data length"));
        QN_TRY(cursor_.Skip(size, "block data"));
      } else if (code == kBlockDataLong) {
        cursor_ = ahead;
        const uint64_t size_at = cursor_.offset();
        QN_TRY_ASSIGN(int32_t size, cursor_.I32("block data length"));
        if (size < 0) return Invalid("block data length", size_at, fmt::format("{} is negative", size));
        QN_TRY(cursor_.Skip(static_cast<size_t>(size), "block data"));
      } else {
        QN_TRY_ASSIGN(Value object, Content(depth, "annotation"));
        if (objects != nullptr) objects->push_back(object);
      }
    }
  }

  // The handle of a new object or enum constant (`what`) at `at`, of the class whose
  // descriptor follows.
  util::Result<uint32_t> NewInstance(Entry::Kind kind, const char* what, int depth, uint64_t at) {
    // The descriptor comes before the handle, so a new class takes a lower number than its first
    // instance: if its descriptor brings in no strings or other classes, the class might be 0 and
    // the object 1.
    QN_TRY_ASSIGN(uint32_t desc, ClassDescriptor(depth + 1));
    if (desc == Entry::kNone) return Invalid(what, at, "it has no class");
    Entry entry;
    entry.kind = kind;
    entry.offset = at;
    entry.link = desc;
    return NewHandle(entry);
  }

  util::Result<Value> NewObject(int depth, uint64_t at) {
    QN_TRY_ASSIGN(uint32_t handle, NewInstance(Entry::Kind::kObject, "object", depth, at));
    const uint32_t desc = graph_.entries_[handle].link;
    // The classes from the top-most superclass down, each with its data.
    std::vector<uint32_t> chain;
    for (uint32_t c = desc; c != Entry::kNone; c = graph_.entries_[c].link) {
      // CheckDepth does not catch this: classes described one after another can each name the
      // previous one as superclass by reference, which lengthens the chain without nesting the
      // reads.
      if (chain.size() > static_cast<size_t>(Graph::kMaxDepth)) {
        return Invalid("object", at, fmt::format("its classes nest deeper than {}", Graph::kMaxDepth));
      }
      chain.push_back(c);
    }
    std::vector<Value> values;
    std::vector<Value> added;
    for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
      const Entry& cls = graph_.entries_[*c];
      // Such a class has no data in the stream. Graph::Field skips classes by the same test, and
      // the two must agree, or values would be paired with the wrong fields.
      if ((cls.flags & kSerializable) == 0) continue;
      // Copied out, as cls may dangle once a nested Content grows entries_. The field below is
      // copied because fields_ can grow too.
      const uint32_t first = cls.first;
      const uint32_t count = cls.count;
      const bool writes = (cls.flags & kWriteMethod) != 0;
      for (uint32_t f = first; f < first + count; ++f) {
        const FieldDesc field = graph_.fields_[f];
        const int width = PrimitiveWidth(field.type);
        const uint64_t value_at = cursor_.offset();
        if (width == 0) {
          QN_TRY_ASSIGN(Value value, Content(depth + 1, "field value"));
          values.push_back(value);
          continue;
        }
        QN_TRY_ASSIGN(std::string_view raw, cursor_.Bytes(static_cast<size_t>(width), "field value"));
        ByteCursor bits(raw);
        int64_t number = 0;
        // raw holds exactly width bytes, so these reads cannot fail and need no check. The cast
        // keeps the sign: the byte 0xFF becomes -1, not 255.
        if (width == 1) number = static_cast<int8_t>(*bits.U8("field value"));
        if (width == 2) number = *bits.I16("field value");
        if (width == 4) number = *bits.I32("field value");
        if (width == 8) number = *bits.I64("field value");
        values.push_back(Value{Value::Kind::kPrimitive, number, value_at});
      }
      // A class with a writeObject method closes its data with an end marker, even if it added
      // nothing. added collects over the whole chain, superclasses first.
      if (writes) QN_TRY(Annotation(depth + 1, &added));
    }
    Entry& made = graph_.entries_[handle];
    made.first = static_cast<uint32_t>(graph_.values_.size());
    made.count = static_cast<uint32_t>(values.size());
    graph_.values_.insert(graph_.values_.end(), values.begin(), values.end());
    // Taken once the fields are in: with 10 values already stored, 2 fields and 3 added objects
    // give first 10, count 2, first_added 12 and added 3.
    made.first_added = static_cast<uint32_t>(graph_.values_.size());
    made.added = static_cast<uint32_t>(added.size());
    graph_.values_.insert(graph_.values_.end(), added.begin(), added.end());
    return Value{Value::Kind::kHandle, handle, at};
  }

  util::Result<Value> NewEnum(int depth, uint64_t at) {
    QN_TRY_ASSIGN(uint32_t handle, NewInstance(Entry::Kind::kEnum, "enum", depth, at));
    QN_TRY_ASSIGN(Value name, Content(depth + 1, "enum constant"));
    const Entry* text = graph_.Named(name);
    if (text == nullptr || text->kind != Entry::Kind::kString) {
      return Invalid("enum constant", name.offset, "it is not a string");
    }
    graph_.entries_[handle].text = text->text;
    return Value{Value::Kind::kHandle, handle, at};
  }

  ByteCursor cursor_;
  Graph graph_;
};

util::Result<Graph> Graph::Read(std::string_view bytes, uint64_t base_offset) {
  return StreamParser(bytes, base_offset).Parse();
}

const Entry* Graph::Named(const Value& value) const {
  // The index needs no check, since the parser makes handle values only from NewHandle or from a
  // Reference it has checked.
  return value.kind == Value::Kind::kHandle ? &entries_[static_cast<size_t>(value.bits)] : nullptr;
}

std::string_view Graph::ClassName(const Entry& object) const {
  // For an object or enum link is its class, but for a class descriptor it is the superclass,
  // whose name this would return. A string has no link and gives an empty name.
  return object.link == Entry::kNone ? std::string_view() : entries_[object.link].text;
}

std::optional<Value> Graph::Field(const Entry& object, std::string_view name) const {
  if (object.kind != Entry::Kind::kObject) return std::nullopt;
  std::vector<uint32_t> chain;
  for (uint32_t c = object.link; c != Entry::kNone; c = entries_[c].link) chain.push_back(c);
  uint32_t index = object.first;
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
    const Entry& cls = entries_[*c];
    if ((cls.flags & kSerializable) == 0) continue;
    // index runs on across the classes while f starts anew in each. Below a superclass with two
    // fields, the subclass's second field is values_[first + 3]. A name declared in both is found
    // in the superclass first.
    for (uint32_t f = cls.first; f < cls.first + cls.count && index < object.first + object.count; ++f, ++index) {
      if (fields_[f].name == name) return values_[index];
    }
  }
  return std::nullopt;
}

std::vector<Value> Graph::Added(const Entry& object) const {
  auto begin = values_.begin() + object.first_added;
  return std::vector<Value>(begin, begin + object.added);
}

}  // namespace tfile::java
