// Messages in two languages: the Japanese and English tables keyed by the same
// message keys, the language setting, and lookups by key and counted nouns.
//
// The language setting is one value for the whole process, replaced whole by
// set_language; lookups may run on any thread.
#pragma once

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
std::string resolve(std::string_view setting,
                    const std::function<std::string()>& system = system_language);

// "ja" gives JA, anything else EN.
const Table& table(std::string_view lang);

// Stores a value of LANGS; anything else stores "auto".
void set_language(std::string_view setting);

// The resolved language of the current setting.
std::string current();

// Text of `key` in the current language (the key itself when unknown), exactly
// as stored.
std::string t(std::string_view key);
// ... with its {name} placeholders filled and doubled braces made single.
std::string t(std::string_view key, const Values& values);

// Counted noun: count_<what>_one when |trunc(n)| == 1, else count_<what>,
// with {n} filled by the number as given.
std::string count(std::string_view lang, std::string_view what, double n);
std::string count(std::string_view lang, std::string_view what, std::int64_t n);
std::string n(std::string_view what, std::int64_t n);

}  // namespace tavel::i18n
