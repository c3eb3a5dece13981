#pragma once
// StreamReader: the TFile primitives (TFile VLongs, Java's unsigned short, int and string)
// read from a ByteSource through a small buffer. Every read delivers exactly what it asks
// for or fails naming its field; the end of the source inside a field is a failure of that
// field, never a short value. Nothing here allocates more than the field it holds, and the
// largest field is a Java string (64 KiB).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tfile/byte_cursor.h"
#include "tfile/byte_source.h"
#include "util/result.h"

namespace tfile {

// Borrows its source, which it reads ahead of what it delivers: once a reader was used,
// read the source only through it. Not thread-safe.
class StreamReader {
 public:
  explicit StreamReader(ByteSource& source);

  // Offset of the next byte delivered, as the source counts.
  uint64_t offset() const { return source_.offset() - (end_ - begin_); }

  // True when the source has no byte left.
  util::Result<bool> AtEnd();

  util::Result<uint8_t> U8(std::string_view field);
  util::Result<uint16_t> U16(std::string_view field);
  util::Result<int32_t> I32(std::string_view field);
  util::Result<int64_t> VLong(std::string_view field);
  // Java's DataOutput.writeUTF layout: an unsigned short n, then n bytes, returned as they
  // are (no translation of Java's modified UTF-8).
  util::Result<std::string> JavaString(std::string_view field);
  // Exactly `n` bytes; `n` must be at most kMaxField.
  util::Result<std::string> Bytes(size_t n, std::string_view field);

  // Up to out.size() next bytes; 0 only at the end.
  util::Result<size_t> ReadSome(std::span<char> out);
  // Hands up to `n` next bytes to `sink`, in pieces, until `n` are passed or the source
  // ends; returns how many were passed. A failure of the source or the sink ends it.
  using Sink = std::function<util::Result<void>(std::string_view piece)>;
  util::Result<uint64_t> Copy(uint64_t n, const Sink& sink);

  static constexpr size_t kMaxField = 2 + 0xffff;

 private:
  // Holds the largest field whole.
  static constexpr size_t kBuffer = 128 * 1024;

  // Makes at least `n` (at most kBuffer) bytes buffered, fewer only at the end of the source.
  util::Result<void> Fill(size_t n);
  // Runs `read` on a cursor over the buffered bytes (at least `width` of them when the source
  // has them), then moves past what it read.
  template <class T>
  util::Result<T> Decode(size_t width, const std::function<util::Result<T>(tfile::ByteCursor&)>& read);

  ByteSource& source_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace tfile
