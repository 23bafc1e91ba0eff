/*
 * Checks how the preferred language is picked from the locale variables, and how the first
 * language is taken from a printed list. The environment tests clear the variables through
 * LocaleEnv, set only what a case needs and restore the old values afterwards.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "tavel/platform/platform.hpp"

namespace {

using tavel::platform::first_apple_language;
using tavel::platform::preferred_language;

// The position in this array is also the index into LocaleEnv's saved values.
constexpr std::array<const char*, 4> LOCALE_VARS = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Clears the locale variables for one test and puts the old values back after.
class LocaleEnv {
 public:
  LocaleEnv() {
    for (std::size_t i = 0; i < LOCALE_VARS.size(); ++i) {
      if (const char* v = std::getenv(LOCALE_VARS[i])) saved_[i] = v;
      unsetenv(LOCALE_VARS[i]);
    }
  }
  ~LocaleEnv() {
    for (std::size_t i = 0; i < LOCALE_VARS.size(); ++i) {
      if (saved_[i])
        setenv(LOCALE_VARS[i], saved_[i]->c_str(), 1);
      else
        unsetenv(LOCALE_VARS[i]);
    }
  }
  void set(const char* name, const char* value) { setenv(name, value, 1); }

 private:
  // An empty optional means the variable was unset, so the destructor removes it instead of
  // setting it to an empty string.
  std::array<std::optional<std::string>, LOCALE_VARS.size()> saved_;
};

// A null pointer leaves the variable unset, while "" sets it to an empty value. Both must fall
// through to the next variable.
struct EnvCase {
  const char* language;
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  std::string expected;
};

TEST(PreferredLanguage, FollowsTheLocaleVariablesInOrder) {
  // Empty and portable entries inside LANGUAGE are skipped, so ":ja" gives "ja" and "C:fr" gives
  // "fr". Surrounding spaces are dropped but the encoding stays: " ja_JP.eucJP " gives
  // "ja_JP.eucJP".
  const EnvCase cases[] = {
      // LANGUAGE wins, and only its first entry counts.
      {"ja_JP:en_US", "en_US.UTF-8", nullptr, "en_US.UTF-8", "ja_JP"},
      {"en_US:ja_JP", nullptr, nullptr, "ja_JP.UTF-8", "en_US"},
      {":ja", nullptr, nullptr, nullptr, "ja"},
      {"C:fr", nullptr, nullptr, nullptr, "fr"},
      {"", nullptr, nullptr, "ja_JP.UTF-8", "ja_JP.UTF-8"},
      // Then LC_ALL, LC_MESSAGES, LANG; the portable locale names no language.
      {nullptr, "de_DE.UTF-8", "en_GB.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8"},
      {nullptr, "C", "en_GB.UTF-8", "ja_JP.UTF-8", "en_GB.UTF-8"},
      {nullptr, "C.UTF-8", "POSIX", "ja_JP.UTF-8", "ja_JP.UTF-8"},
      {nullptr, "", "", " ja_JP.eucJP ", "ja_JP.eucJP"},
      {nullptr, nullptr, nullptr, "POSIX", ""},
      {nullptr, nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // Created anew in each round, so no variable from the previous case remains.
    LocaleEnv env;
    if (c.language) env.set("LANGUAGE", c.language);
    if (c.lc_all) env.set("LC_ALL", c.lc_all);
    if (c.lc_messages) env.set("LC_MESSAGES", c.lc_messages);
    if (c.lang) env.set("LANG", c.lang);
    EXPECT_EQ(preferred_language(), c.expected)
        << "LANGUAGE=" << (c.language ? c.language : "(unset)")
        << " LC_ALL=" << (c.lc_all ? c.lc_all : "(unset)")
        << " LC_MESSAGES=" << (c.lc_messages ? c.lc_messages : "(unset)")
        << " LANG=" << (c.lang ? c.lang : "(unset)");
  }
}

// A value cached on the first call would fail the second check.
TEST(PreferredLanguage, ReadsTheEnvironmentAfreshEachTime) {
  LocaleEnv env;
  env.set("LANG", "ja_JP.UTF-8");
  EXPECT_EQ(preferred_language(), "ja_JP.UTF-8");
  env.set("LANG", "en_US.UTF-8");
  EXPECT_EQ(preferred_language(), "en_US.UTF-8");
}

TEST(FirstAppleLanguage, TakesTheFirstEntryOfTheDefaultsList) {
  // Brackets, quotes, commas and either kind of line ending are stripped, and letter case is kept.
  // An empty quoted entry is passed over, so the fifth case gives "en-US"; a list without entries
  // gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"(\n    \"en-JP\",\n    \"ja-JP\"\n)\n", "en-JP"},
      {"(\n    \"ja-JP\"\n)\n", "ja-JP"},
      {"(\r\n  ja,\r\n  en\r\n)\r\n", "ja"},
      {"(\n    \"JA-jp\"\n)", "JA-jp"},
      {"\n\n   \"\",\n  en-US\n", "en-US"},
      {"(\n)\n", ""},
      {"", ""},
      {"   \n\t\n", ""},
  };
  for (const auto& [output, expected] : cases) EXPECT_EQ(first_apple_language(output), expected) << output;
}

}  // namespace
