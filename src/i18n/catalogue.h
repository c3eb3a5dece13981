#pragma once
// A message catalogue: the translations of one language, keyed by the English text.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "i18n/i18n.h"
#include "util/result.h"

namespace i18n {

using Catalogue = std::unordered_map<std::string, std::string>;

// Reads catalogue JSON: an array of objects with the text members "id" and "translation".
// The error describes the first thing that does not fit that shape.
util::Result<Catalogue> ParseCatalogue(std::string_view json);

// The asset name of the built-in catalogue of `locale` ("fr_FR" ->
// "i18n/resources/fr_FR.all.json").
std::string CatalogueAssetName(std::string_view locale);

// Decompresses and parses the built-in catalogue of `locale`. A damaged built-in file is a
// broken build, not a user error: throws std::runtime_error with "Could not load asset '%s': %s"
// or "Could not load translations '%s': %s".
std::shared_ptr<const Catalogue> LoadCatalogue(std::string_view locale);

// `text` with every "{{.Name}}" replaced by the argument called Name. Placeholders without an
// argument stay as written; argument values are inserted as they are, never re-read.
std::string FillPlaceholders(std::string_view text, const Args& args);

}  // namespace i18n
