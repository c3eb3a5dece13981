#pragma once
// Lookup of the built-in files by name, decompressed on each use.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace i18n {

// The names of the built-in files, sorted ("i18n/resources/de_DE.all.json", ...).
std::vector<std::string> AssetNames();

// The decompressed content of the built-in file `name`; backslashes in `name` are read as
// slashes. Errors: "Asset <name> not found" for an unknown name; the inflate failure when
// the stored bytes are damaged.
util::Result<std::string> Asset(std::string_view name);

// Decompresses one gzip member. Errors name what is wrong with the input (damaged, truncated,
// followed by stray bytes).
util::Result<std::string> Gunzip(std::span<const unsigned char> compressed);

}  // namespace i18n
