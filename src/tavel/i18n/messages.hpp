// Messages in two languages: the Japanese and English tables keyed by the same
// message keys, the language setting, and lookups by key and counted nouns.
//
// The tables are fixed at build time and read-only. The language setting is
// one value for the whole process (initially "auto"), replaced whole by
// set_language; lookups may run on any thread. With "auto" every lookup asks
// the system again, so a change of the system language shows at the next one.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavel::i18n {

// Setting values, in order: "ja", "en", "auto".
inline constexpr std::string_view LANGS[] = {"ja", "en", "auto"};

using Table = std::map<std::string, std::string, std::less<>>;

// Named placeholder values, e.g. {{"path", "/x"}, {"reason", "denied"}}.
using Values = std::vector<std::pair<std::string, std::string>>;

const Table& JA();
const Table& EN();

// The system's preferred language: "ja" when its first preferred language
// starts with "ja" (any case), else "en".
std::string system_language();

// "ja" and "en" come back unchanged; anything else follows `system`.
std::string resolve(std::string_view setting, const std::function<std::string()>& system = system_language);

// "ja" gives JA, anything else EN.
const Table& table(std::string_view lang);

// Stores a value of LANGS; anything else stores "auto".
void set_language(std::string_view setting);

// The resolved language of the current setting.
std::string current();

// `text` with each {name} whose name has a value replaced by that value, "{{"
// made "{" and "}}" made "}". A placeholder without a value, and any other
// brace, stays as written, so a caller that forgets a value gets a visible
// "{name}" rather than a failure.
std::string fill(std::string_view text, const Values& values);

// Text of `key` in the current language (the key itself when unknown), exactly
// as stored.
std::string t(std::string_view key);
// ... passed through `fill`.
std::string t(std::string_view key, const Values& values);

// Counted noun: count_<what>_one when |trunc(n)| == 1, else count_<what>
// (the general form also stands in for a missing _one key, and "{n}" for a
// noun without keys), with {n} filled by the number as given, not the
// truncated one. A real number is written like every unformatted real
// (util::shortest: 2.5 -> "2.5", 3.0 -> "3.0"); whole counts should come as
// integers.
std::string count(std::string_view lang, std::string_view what, double n);
std::string count(std::string_view lang, std::string_view what, std::int64_t n);
// Any other integer type (int, size_t) would be ambiguous between the two.
template <std::integral I>
std::string count(std::string_view lang, std::string_view what, I n) {
  return count(lang, what, static_cast<std::int64_t>(n));
}

// `count` in the current language.
std::string n(std::string_view what, double n);
std::string n(std::string_view what, std::int64_t n);
template <std::integral I>
std::string n(std::string_view what, I value) {
  return n(what, static_cast<std::int64_t>(value));
}

}  // namespace tavel::i18n
