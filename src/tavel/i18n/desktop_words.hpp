// Texts that name a facility of the desktop (the file manager, the settings
// where notifications are allowed). The tables hold them in their original
// words; each platform's file gives its own words for the same keys, which
// replace those texts when the tables are built.
#pragma once

#include <span>
#include <string_view>

namespace tavel::i18n {

struct DesktopWord {
  std::string_view key;
  std::string_view ja;
  std::string_view en;
};

std::span<const DesktopWord> desktop_words();

}  // namespace tavel::i18n
