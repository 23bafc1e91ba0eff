// Preferred language from the locale environment, in the order gettext
// consults it for messages.
#include <cstdlib>
#include <string_view>

#include "tavel/platform/platform.hpp"

namespace tavel::platform {
namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// "C", "POSIX", "C.UTF-8", "C@mod" name no language.
bool names_a_language(std::string_view locale) {
  // Cutting at the first dot or at sign turns "C.UTF-8" into "C"; with neither present, the whole
  // value is compared.
  const auto base = locale.substr(0, locale.find_first_of(".@"));
  return !base.empty() && base != "C" && base != "POSIX";
}

// Unset and blank variables both give an empty view. It points into the environment's own storage,
// so the caller copies it into a string before returning it.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? trim(value) : std::string_view{};
}

}  // namespace

std::string preferred_language() {
  std::string_view list = env("LANGUAGE");
  while (!list.empty()) {
    const auto colon = list.find(':');
    const auto entry = trim(list.substr(0, colon));
    // Entries that name no language are passed over, not taken as the end of the list:
    // "C::ja_JP:en" gives "ja_JP".
    if (names_a_language(entry)) return std::string(entry);
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = env(name);
    if (names_a_language(value)) return std::string(value);
  }
  return {};
}

}  // namespace tavel::platform
