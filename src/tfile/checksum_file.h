#pragma once
// A node's "<node>-checksum" file, which an IFile writer leaves beside the node's file while
// an upload cycle is under way: it records how long the file was before the cycle began, so
// that a reader takes only the cycles that finished.

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace tfile {

// The valid length that the checksum file's `content` gives for the node file named
// `node_file_name`. The content is the node file's name (a big-endian 32-bit length, then
// the name's bytes) and the length (a big-endian 64-bit number), or the length alone, as
// Hadoop 3.0 wrote it. nullopt when the content names another file (a checksum that belongs
// to no file here says nothing). Errors are kCorruptData and name the field and its offset.
util::Result<std::optional<int64_t>> ValidLengthFromChecksum(std::string_view content, std::string_view node_file_name);

}  // namespace tfile
