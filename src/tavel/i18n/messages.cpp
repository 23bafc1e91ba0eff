// Language setting, resolution and lookups over the tables of tables.cpp.
#include "tavel/i18n/messages.hpp"

#include <atomic>
#include <cctype>
#include <cmath>

#include "tavel/platform/platform.hpp"
#include "tavel/util/numbers.hpp"

namespace tavel::i18n {
namespace {

// Must stay the position of "auto" in LANGS, because it is both the initial setting and the
// fallback of set_language.
constexpr std::size_t AUTO_INDEX = 2;

// Index into LANGS; a single word, so the window thread can replace it while a
// run's thread reads it.
std::atomic<std::size_t> g_setting{AUTO_INDEX};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first pair wins when a name occurs twice. Null means no value, which fill treats differently
// from an empty one.
const std::string* value_of(const Values& values, std::string_view name) {
  for (const auto& [key, value] : values)
    if (key == name) return &value;
  return nullptr;
}

std::string text_of(const Table& table, std::string_view key) {
  const auto it = table.find(key);
  return it == table.end() ? std::string(key) : it->second;
}

std::string counted(std::string_view lang, std::string_view what, bool one, const std::string& number) {
  const Table& tbl = table(lang);
  const std::string general = "count_" + std::string(what);
  auto it = one ? tbl.find(general + "_one") : tbl.end();
  // For "clip" and a count of one the order is count_clip_one, count_clip, then the bare number.
  if (it == tbl.end()) it = tbl.find(general);
  const std::string text = it == tbl.end() ? std::string("{n}") : it->second;
  return fill(text, {{"n", number}});
}

}  // namespace

std::string system_language() {
  const std::string tag = platform::preferred_language();
  // "ja-JP" and "JA" both count as Japanese. The cast is needed because tolower is undefined for
  // negative char values.
  const bool ja = tag.size() >= 2 && std::tolower(static_cast<unsigned char>(tag[0])) == 'j' &&
                  std::tolower(static_cast<unsigned char>(tag[1])) == 'a';
  return ja ? "ja" : "en";
}

std::string resolve(std::string_view setting, const std::function<std::string()>& system) {
  if (setting == "ja" || setting == "en") return std::string(setting);
  // The system is asked only when the setting names no language, and an empty function gives "en".
  return system && system() == "ja" ? "ja" : "en";
}

const Table& table(std::string_view lang) { return lang == "ja" ? JA() : EN(); }

void set_language(std::string_view setting) {
  std::size_t index = AUTO_INDEX;
  for (std::size_t i = 0; i < std::size(LANGS); ++i)
    if (LANGS[i] == setting) index = i;
  g_setting.store(index);
}

// The index is always within LANGS, since only set_language stores one.
std::string current() { return resolve(LANGS[g_setting.load()]); }

std::string fill(std::string_view text, const Values& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Doubled braces are tested before placeholders: "{{{n}}}" with n = 3 gives "{", then "3",
    // then "}", so "{3}".
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      out += c;
      i += 2;
      continue;
    }
    if (c == '{') {
      std::size_t end = i + 1;
      while (end < text.size() && is_name_char(text[end])) ++end;
      // The name must not be empty and its brace must close, so "{}" and "{n" stay as written.
      if (end > i + 1 && end < text.size() && text[end] == '}') {
        if (const std::string* value = value_of(values, text.substr(i + 1, end - i - 1))) {
          // The value is appended without being scanned, so braces inside it remain literal.
          out += *value;
          i = end + 1;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

std::string t(std::string_view key) { return text_of(table(current()), key); }

std::string t(std::string_view key, const Values& values) { return fill(t(key), values); }

std::string count(std::string_view lang, std::string_view what, double n) {
  // Compared as a real so that NaN and huge values never meet an integer cast.
  return counted(lang, what, std::fabs(std::trunc(n)) == 1.0, util::shortest(n));
}

std::string count(std::string_view lang, std::string_view what, std::int64_t n) {
  // Two comparisons avoid taking the absolute value, which overflows for the smallest 64-bit
  // integer.
  return counted(lang, what, n == 1 || n == -1, std::to_string(n));
}

std::string n(std::string_view what, double value) { return count(current(), what, value); }

std::string n(std::string_view what, std::int64_t value) { return count(current(), what, value); }

}  // namespace tavel::i18n
