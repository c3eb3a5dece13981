#pragma once
// ByteCursor: a bounds-checked reader of the binary encodings found in TFiles and aggregated
// logs (Java's DataOutput primitives and Hadoop's two variable-length integer encodings).
// Those files come from a server, so every read checks what is left first: a damaged or
// hostile length can produce an error, never a read past the end or a large allocation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "util/result.h"

namespace tfile {

// Reads forward through bytes it does not own; the bytes must outlive the cursor and every
// view it returns. Not thread-safe.
//
// Every read names the field it reads (`field`, for example "block count"), and a read that
// fails leaves the position unchanged. All errors are of kind kCorruptData:
//   "truncated <field> at offset N: needs K bytes, M left"
//   "invalid <field> at offset N: <why>"
// where N is where the field starts, counted from `base_offset` given at construction (so a
// cursor over part of a file reports offsets in the file).
class ByteCursor {
 public:
  explicit ByteCursor(std::string_view data, uint64_t base_offset = 0) : data_(data), base_offset_(base_offset) {}
  explicit ByteCursor(std::span<const uint8_t> data, uint64_t base_offset = 0)
      : ByteCursor(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), base_offset) {}

  // Bytes read so far, the bytes left, and the offset of the next byte as errors report it.
  size_t position() const { return position_; }
  size_t remaining() const { return data_.size() - position_; }
  uint64_t offset() const { return base_offset_ + position_; }
  bool at_end() const { return remaining() == 0; }

  // Moves past `n` bytes.
  util::Result<void> Skip(size_t n, std::string_view field);
  // The next `n` bytes, as a view into the cursor's data (no copy).
  util::Result<std::string_view> Bytes(size_t n, std::string_view field);

  // Big-endian two's complement, as java.io.DataOutput writes byte, short, int and long.
  util::Result<uint8_t> U8(std::string_view field);
  util::Result<int16_t> I16(std::string_view field);
  util::Result<int32_t> I32(std::string_view field);
  util::Result<int64_t> I64(std::string_view field);

  // Hadoop's WritableUtils encoding, 1 to 9 bytes: a first byte from -112 to 127 is the value;
  // from -120 to -113 it is followed by 1 to 8 big-endian bytes of a positive value, from -128
  // to -121 by those of a negative value's one's complement.
  util::Result<int64_t> WritableVLong(std::string_view field);
  // The same encoding, invalid when the value does not fit in 32 bits.
  util::Result<int32_t> WritableVInt(std::string_view field);

  // The TFile encoding (org.apache.hadoop.io.file.tfile.Utils), 1 to 9 bytes; a first byte b of
  //   -32..127:    the value is b
  //   -72..-33:    (b + 52) * 2^8 plus 1 unsigned byte
  //   -104..-73:   (b + 88) * 2^16 plus 2 unsigned bytes
  //   -120..-105:  (b + 112) * 2^24 plus 3 unsigned bytes
  //   -125..-121:  the value is the next b + 129 (4 to 8) bytes as a signed big-endian number
  //   -128..-126:  invalid
  util::Result<int64_t> TFileVLong(std::string_view field);
  // The same encoding, invalid when the value does not fit in 32 bits.
  util::Result<int32_t> TFileVInt(std::string_view field);
  // A TFile string: a TFileVInt length, then that many bytes of UTF-8 (returned as they are,
  // not validated). The length -1 is Java's null, returned as nullopt so a caller can tell it
  // from an empty string; any other negative length is invalid.
  util::Result<std::optional<std::string_view>> TFileString(std::string_view field);

 private:
  // An error unless `n` bytes are left; `start` is where the field began.
  util::Result<void> Need(size_t n, size_t start, std::string_view field) const;
  // The next `n` (at most 8) bytes as an unsigned big-endian number; the caller checked Need.
  uint64_t TakeBigEndian(size_t n);
  // A Java primitive: sizeof(T) bytes, big-endian.
  template <class T>
  util::Result<T> Fixed(std::string_view field) {
    QN_TRY(Need(sizeof(T), position_, field));
    return static_cast<T>(TakeBigEndian(sizeof(T)));
  }
  // `value`, read from `start`, as a 32-bit number; otherwise an error, the position back at `start`.
  util::Result<int32_t> Narrow(size_t start, std::string_view field, int64_t value);
  util::Error Invalid(size_t start, std::string_view field, std::string_view why) const;

  std::string_view data_;
  uint64_t base_offset_;
  size_t position_ = 0;
};

}  // namespace tfile
