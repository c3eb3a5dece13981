#pragma once
// Masks secrets in trace text (HTTP dumps) before it is written anywhere.

#include <string>
#include <string_view>
#include <vector>

namespace trace {

// The placeholder written where a secret was.
inline constexpr std::string_view kPrivateDataHidden = "[PRIVATE DATA HIDDEN]";

// Whether a name (a JSON member, a Spark property) holds one of the words that mark a
// secret: token, password, apikey, passcode, secret (any case).
bool IsSecretName(std::string_view name);

// Returns `text` with secrets replaced by kPrivateDataHidden: every Authorization,
// X-Auth-Token, Cookie and Set-Cookie header value, and every value given under a name that
// marks a secret (IsSecretName): a JSON string member, a name=value pair (a query, an
// argument, a Java property), and in a JSON list the argument after an option such as
// "--db-password". Thread-safe; linear in the size of the text.
std::string Sanitize(std::string_view text);

// Returns `arguments` with the same rule applied: the value of "name=value" when the name
// marks a secret, and the argument after an option ("-x", "--x") whose name marks one.
std::vector<std::string> HideSecretArguments(const std::vector<std::string>& arguments);

}  // namespace trace
