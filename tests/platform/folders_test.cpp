/*
 * Checks how entries of a user-dirs file are parsed, then how the folder functions combine HOME,
 * XDG_CONFIG_HOME and such a file on disk. The first test passes text and home folder directly;
 * the second changes the environment between calls.
 */
#include <gtest/gtest.h>

#include <optional>

#include "dbus_fixture.hpp"
#include "support/testing.hpp"
#include "tavel/platform/platform.hpp"

namespace {

namespace fs = std::filesystem;
using tavel::platform::user_dir_entry;
using tavel::testing::ScopedEnv;

TEST(UserDirs, EntriesOfTheUserDirsFile) {
  const fs::path home = "/home/u";
  const std::string text =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/デスクトップ\"\n"
      "XDG_DOWNLOAD_DIR=\"/data/dl/\"\n"
      "XDG_MUSIC_DIR=\"$HOME\"\n"
      "XDG_VIDEOS_DIR=\"relative/path\"\n"
      "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/a\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/b\"\n";
  struct Case {
    const char* key;
    // Empty when the key is missing or its value is not usable.
    std::optional<fs::path> expected;
  };
  // "/data/dl/" is expected without its trailing slash, which matters because fs::path treats the
  // two spellings as different.
  const Case cases[] = {
      {"XDG_DESKTOP_DIR", home / "デスクトップ"},
      {"XDG_DOWNLOAD_DIR", fs::path("/data/dl")},
      {"XDG_MUSIC_DIR", std::nullopt},   // the home folder itself: switched off
      {"XDG_VIDEOS_DIR", std::nullopt},  // neither $HOME/... nor absolute
      {"XDG_PICTURES_DIR", home / "My \"Pics\""},
      {"XDG_TEMPLATES_DIR", home / "b"},  // the last line wins
      {"XDG_PUBLICSHARE_DIR", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(user_dir_entry(text, c.key, home), c.expected) << c.key;
}

TEST(UserDirs, FoldersFollowTheEnvironment) {
  tavel::testing::TempDir dir;
  ScopedEnv home("HOME", (dir / "home").string());
  {
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").string());
    EXPECT_EQ(tavel::platform::support_dir(), dir / "cfg");
    // No user-dirs file exists yet, so the default name under HOME is used.
    EXPECT_EQ(tavel::platform::desktop_dir(), dir / "home" / "Desktop");
    tavel::testing::write_file(
        dir / "cfg" / "user-dirs.dirs",
        "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\nXDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n");
    // The same call now follows the file just written, so an earlier result must not be cached.
    EXPECT_EQ(tavel::platform::desktop_dir(), dir / "home" / "Escritorio");
    EXPECT_EQ(tavel::platform::downloads_dir(), dir / "home" / "Descargas");
  }
  // A relative XDG_CONFIG_HOME is ignored.
  ScopedEnv config("XDG_CONFIG_HOME", "cfg");
  EXPECT_EQ(tavel::platform::support_dir(), dir / "home" / ".config");
  // The fallback folder holds no user-dirs file, so the Descargas entry no longer applies.
  EXPECT_EQ(tavel::platform::downloads_dir(), dir / "home" / "Downloads");
}

}  // namespace
