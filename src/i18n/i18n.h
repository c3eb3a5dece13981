#pragma once
// Translation of the few texts of the terminal and trace layers. The process-wide
// translation follows the host locale (SetLocale); English until then.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace i18n {

// Named arguments for placeholders such as {{.Count}}.
using Args = std::vector<std::pair<std::string, std::string>>;

// The translation of `id` in the current catalogue with its placeholders filled;
// the id itself (filled) when the catalogue has no translation for it. The English
// catalogue is loaded on the first call. Safe to call while another thread calls SetLocale.
std::string T(std::string_view id, const Args& args = {});

// Chooses the catalogue from the given locale texts by the matching rules; English
// when nothing matches. Returns the catalogue's locale name (for example "fr_FR").
// A built-in catalogue that cannot be decompressed or parsed throws std::runtime_error
// ("Could not load asset '...': ..." / "Could not load translations '...': ...").
std::string SetLocale(const std::vector<std::string>& locales);

}  // namespace i18n
