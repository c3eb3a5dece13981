#include "trace/sanitizer.h"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "util/text.h"

namespace trace {
namespace {

struct Rule {
  std::unique_ptr<RE2> pattern;
  std::string rewrite;
};

Rule MakeRule(const std::string& pattern, const std::string& rewrite) {
  Rule rule{std::make_unique<RE2>(pattern), rewrite};
  return rule;
}

constexpr const char* kSecretWords[] = {"token", "password", "apikey", "passcode", "secret"};

// Written in place of a secret while the rules run, and replaced by kPrivateDataHidden at the
// end: unlike that text it holds no blank, so a later rule never takes part of it for a value.
constexpr std::string_view kMarker = "\x01hidden\x01";

// "(?:token|password|...)": any of the words, for the patterns below.
std::string AnySecretWord() {
  std::string words;
  for (const char* word : kSecretWords) words += fmt::format("{}{}", words.empty() ? "" : "|", word);
  return fmt::format("(?:{})", words);
}

// Compiled once; RE2 objects are safe to share between threads. Every pattern that finds a
// name reads it through AnySecretWord(), so that what counts as a secret is the same in
// headers, queries, JSON members and arguments.
const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = [] {
    const std::string hidden(kMarker);
    const std::string word = AnySecretWord();
    std::vector<Rule> list;
    // Header names in any case, with or without blanks before and after the colon.
    list.push_back(MakeRule("(?mi)^(Authorization|Proxy-Authorization|X-Auth-Token)[ \t]*:.*", "\\1: " + hidden));
    // Gateway session cookies stand in for the credentials.
    list.push_back(MakeRule("(?mi)^(Set-Cookie|Cookie)[ \t]*:.*", "\\1: " + hidden));
    // A JSON member whose name holds the word, with a string value read as JSON reads
    // it, so commas and escaped quotes inside the secret are hidden with the rest.
    list.push_back(
        MakeRule("(?is)\"([^\"]*" + word + "[^\"]*)\":\\s*\"(?:[^\"\\\\]|\\\\.)*\"", "\"\\1\":\"" + hidden + "\""));
    // An argument in a JSON list: "--db-password=x", or "--db-password" and then its value.
    list.push_back(
        MakeRule("(?is)\"((?:[^\"\\\\=]|\\\\.)*" + word + "[^\"=]*)=(?:[^\"\\\\]|\\\\.)*\"", "\"\\1=" + hidden + "\""));
    list.push_back(MakeRule("(?is)\"(-[^\"]*" + word + "[^\"=]*)\"(\\s*,\\s*)\"(?:[^\"\\\\]|\\\\.)*\"",
                            "\"\\1\"\\2\"" + hidden + "\""));
    // A name=value pair (a query, an argument, a Java property) runs to the next '&',
    // blank, quote or line end.
    list.push_back(MakeRule("(?i)([A-Za-z0-9_.\\-]*" + word + "[A-Za-z0-9_.\\-]*)=[^&\\s\"']*", "\\1=" + hidden));
    return list;
  }();
  return rules;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  std::string lower = util::ToLower(name);
  for (const char* word : kSecretWords)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::vector<std::string> HideSecretArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> hidden;
  bool value_of_secret_option = false;
  for (const std::string& argument : arguments) {
    std::size_t equals = argument.find('=');
    if (value_of_secret_option) {
      hidden.emplace_back(kPrivateDataHidden);
    } else if (equals != std::string::npos && IsSecretName(argument.substr(0, equals))) {
      hidden.push_back(argument.substr(0, equals + 1) + std::string(kPrivateDataHidden));
    } else {
      hidden.push_back(argument);
    }
    value_of_secret_option = !value_of_secret_option && equals == std::string::npos && argument.starts_with("-") &&
                             IsSecretName(argument);
  }
  return hidden;
}

std::string Sanitize(std::string_view text) {
  std::string result(text);
  for (const Rule& rule : Rules()) {
    RE2::GlobalReplace(&result, *rule.pattern, rule.rewrite);
  }
  static const RE2 marker{std::string(kMarker)};
  RE2::GlobalReplace(&result, marker, std::string(kPrivateDataHidden));
  return result;
}

}  // namespace trace
