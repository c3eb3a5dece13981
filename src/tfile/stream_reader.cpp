#include "tfile/stream_reader.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace tfile {

StreamReader::StreamReader(ByteSource& source)
    : source_(source), buffer_(std::make_unique_for_overwrite<char[]>(kBuffer)) {}

util::Result<void> StreamReader::Fill(size_t n) {
  if (end_ - begin_ >= n) return util::Ok();
  std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  while (end_ < n) {
    QN_TRY_ASSIGN(size_t got, source_.ReadSome(std::span<char>(buffer_.get() + end_, kBuffer - end_)));
    if (got == 0) break;
    end_ += got;
  }
  return util::Ok();
}

template <class T>
util::Result<T> StreamReader::Decode(size_t width, const std::function<util::Result<T>(tfile::ByteCursor&)>& read) {
  QN_TRY(Fill(width));
  tfile::ByteCursor cursor(std::string_view(buffer_.get() + begin_, end_ - begin_), offset());
  QN_TRY_ASSIGN(T value, read(cursor));
  begin_ += cursor.position();
  return value;
}

util::Result<bool> StreamReader::AtEnd() {
  QN_TRY(Fill(1));
  return begin_ == end_;
}

util::Result<uint8_t> StreamReader::U8(std::string_view field) {
  return Decode<uint8_t>(1, [field](tfile::ByteCursor& cursor) { return cursor.U8(field); });
}

util::Result<uint16_t> StreamReader::U16(std::string_view field) {
  return Decode<uint16_t>(2, [field](tfile::ByteCursor& cursor) -> util::Result<uint16_t> {
    QN_TRY_ASSIGN(int16_t value, cursor.I16(field));
    return static_cast<uint16_t>(value);
  });
}

util::Result<int32_t> StreamReader::I32(std::string_view field) {
  return Decode<int32_t>(4, [field](tfile::ByteCursor& cursor) { return cursor.I32(field); });
}

util::Result<int64_t> StreamReader::VLong(std::string_view field) {
  return Decode<int64_t>(9, [field](tfile::ByteCursor& cursor) { return cursor.TFileVLong(field); });
}

util::Result<std::string> StreamReader::Bytes(size_t n, std::string_view field) {
  return Decode<std::string>(n, [n, field](tfile::ByteCursor& cursor) -> util::Result<std::string> {
    QN_TRY_ASSIGN(std::string_view bytes, cursor.Bytes(n, field));
    return std::string(bytes);
  });
}

util::Result<std::string> StreamReader::JavaString(std::string_view field) {
  return Decode<std::string>(kMaxField, [field](tfile::ByteCursor& cursor) -> util::Result<std::string> {
    uint64_t start = cursor.offset();
    QN_TRY_ASSIGN(int16_t length, cursor.I16(field));
    auto size = static_cast<uint16_t>(length);
    if (cursor.remaining() < size) {
      // Named from where the string starts, its length included.
      return util::Error(fmt::format("truncated {} at offset {}: needs {} bytes, {} left", field, start, size + 2,
                                     cursor.remaining() + 2));
    }
    return std::string(*cursor.Bytes(size, field));
  });
}

util::Result<size_t> StreamReader::ReadSome(std::span<char> out) {
  if (begin_ == end_) {
    // Large reads go straight to the caller's buffer.
    if (out.size() >= kBuffer) return source_.ReadSome(out);
    QN_TRY(Fill(1));
  }
  size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.get() + begin_, n);
  begin_ += n;
  return n;
}

util::Result<uint64_t> StreamReader::Copy(uint64_t n, const Sink& sink) {
  uint64_t passed = 0;
  while (passed < n) {
    QN_TRY(Fill(1));
    if (begin_ == end_) break;
    size_t piece = static_cast<size_t>(std::min<uint64_t>(n - passed, end_ - begin_));
    QN_TRY(sink(std::string_view(buffer_.get() + begin_, piece)));
    begin_ += piece;
    passed += piece;
  }
  return passed;
}

}  // namespace tfile
