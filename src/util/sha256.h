#pragma once
// SHA-256, for the identifier a Hadoop 3 indexed log file carries: the digest of its
// application's ID.

#include <array>
#include <cstdint>
#include <string_view>

namespace util {

std::array<uint8_t, 32> Sha256(std::string_view data);

}  // namespace util
