#include "i18n/i18n.h"

#include <memory>
#include <mutex>

#include "i18n/assets.h"
#include "i18n/catalogue.h"
#include "i18n/locale_match.h"

namespace i18n {
namespace {

// The catalogue T translates with. Null means English, loaded on the first T call, so a
// run that translates nothing never decompresses a catalogue.
struct State {
  std::mutex mutex;
  std::shared_ptr<const Catalogue> current;
  std::shared_ptr<const Catalogue> english;  // kept once loaded, for later switches back
};

State& GlobalState() {
  static State state;
  return state;
}

// "i18n/resources/fr_FR.all.json" -> "fr_FR".
std::vector<std::string> BuiltInLocales() {
  constexpr std::string_view kPrefix = "i18n/resources/";
  constexpr std::string_view kSuffix = ".all.json";
  std::vector<std::string> locales;
  for (const std::string& name : AssetNames()) {
    std::string_view view(name);
    if (view.starts_with(kPrefix) && view.ends_with(kSuffix)) {
      view.remove_prefix(kPrefix.size());
      view.remove_suffix(kSuffix.size());
      locales.emplace_back(view);
    }
  }
  return locales;
}

std::shared_ptr<const Catalogue> CurrentCatalogue() {
  State& state = GlobalState();
  std::lock_guard lock(state.mutex);
  if (!state.current) {
    if (!state.english) state.english = LoadCatalogue(kDefaultLocale);
    state.current = state.english;
  }
  return state.current;
}

}  // namespace

std::string T(std::string_view id, const Args& args) {
  std::shared_ptr<const Catalogue> catalogue = CurrentCatalogue();
  auto found = catalogue->find(std::string(id));
  if (found == catalogue->end() || found->second.empty()) return FillPlaceholders(id, args);
  return FillPlaceholders(found->second, args);
}

std::string SetLocale(const std::vector<std::string>& locales) {
  std::string locale = MatchLocale(locales, BuiltInLocales());
  State& state = GlobalState();
  if (locale == kDefaultLocale) {
    std::lock_guard lock(state.mutex);
    state.current = state.english;  // null until English is needed
    return locale;
  }
  // Loaded outside the lock; a damaged catalogue throws and leaves T as it was.
  std::shared_ptr<const Catalogue> catalogue = LoadCatalogue(locale);
  std::lock_guard lock(state.mutex);
  state.current = std::move(catalogue);
  return locale;
}

}  // namespace i18n
