#pragma once
// The files built into the binary, stored gzip-compressed. The table is generated at build
// time from src/i18n/resources (cmake/embed_catalogues.cmake).

#include <cstddef>
#include <span>
#include <string_view>

namespace i18n {

// One built-in file: its asset name and its gzip bytes, which live for the whole process.
struct EmbeddedAsset {
  std::string_view name;  // for example "i18n/resources/fr_FR.all.json"
  const unsigned char* data;
  std::size_t size;
};

// Every built-in file, sorted by name. Safe to call from any thread at any time.
std::span<const EmbeddedAsset> EmbeddedAssets();

}  // namespace i18n
