// The Linux desktop's words: there is no Finder and no "System Settings"
// application; the file manager and the settings of notifications depend on
// the desktop, so they are named in general terms.
#include "tavel/i18n/desktop_words.hpp"

namespace tavel::i18n {
namespace {

// clang-format off
constexpr DesktopWord WORDS[] = {
    {"reveal",
     "フォルダで表示",
     "Show in Folder"},
    {"notify_off",
     "オフ（デスクトップの設定で変更）",
     "Off (change in your desktop's settings)"},
};
// clang-format on

}  // namespace

std::span<const DesktopWord> desktop_words() { return WORDS; }

}  // namespace tavel::i18n
