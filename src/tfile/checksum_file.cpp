#include "tfile/checksum_file.h"

#include <fmt/format.h>

#include "tfile/byte_cursor.h"

namespace tfile {

util::Result<std::optional<int64_t>> ValidLengthFromChecksum(std::string_view content,
                                                             std::string_view node_file_name) {
  ByteCursor cursor(content);
  if (content.size() != sizeof(int64_t)) {
    const uint64_t name_at = cursor.offset();
    QN_TRY_ASSIGN(int32_t name_length, cursor.I32("checksum file name length"));
    if (name_length < 0) {
      return util::Error(
          fmt::format("invalid checksum file name length at offset {}: {} is negative", name_at, name_length));
    }
    QN_TRY_ASSIGN(std::string_view name, cursor.Bytes(static_cast<size_t>(name_length), "checksum file name"));
    if (name != node_file_name) return std::optional<int64_t>();
  }
  const uint64_t length_at = cursor.offset();
  QN_TRY_ASSIGN(int64_t length, cursor.I64("checksum file length"));
  if (length < 0) {
    return util::Error(fmt::format("invalid checksum file length at offset {}: {} is negative", length_at, length));
  }
  if (!cursor.at_end()) {
    return util::Error(fmt::format("invalid checksum file at offset {}: {} bytes follow the length", cursor.offset(),
                                   cursor.remaining()));
  }
  return std::optional<int64_t>(length);
}

}  // namespace tfile
