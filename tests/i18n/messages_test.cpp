/*
 * Pins down the message lookup in tavel::i18n from the raw tables up to the threaded setting. The
 * first tests compare JA() and EN() directly, and the next ones check fill() and count(), which
 * take everything they need as arguments. The Messages fixture covers t(), n() and current(),
 * which depend on a process-wide language setting, so its tests call set_language() before they
 * look anything up. The resolve() tests pass in a fake system language, while those of
 * system_language() change the real locale variables through LocaleEnv, which puts them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "tavel/i18n/messages.hpp"

namespace {

namespace i18n = tavel::i18n;

// Reduces a table to its keys, so two tables can be compared without regard to their texts.
std::set<std::string> keys_of(const i18n::Table& table) {
  std::set<std::string> keys;
  for (const auto& [key, text] : table) keys.insert(key);
  return keys;
}

// Placeholder names of a text, as a multiset so that a name used twice in one
// language and once in the other is caught too.
std::multiset<std::string> placeholders(const std::string& text) {
  // Only lowercase letters, digits and underscores between single braces count as a name. The
  // literal "{full,right,left,top}" in rep_judg_images therefore yields nothing, because of its
  // commas. The pattern is static so that it is compiled once and not for each text.
  static const std::regex NAME(R"(\{([a-z0-9_]+)\})");
  std::multiset<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), NAME); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

// Every test sets the language it needs and leaves "auto" behind.
class Messages : public ::testing::Test {
 protected:
  void TearDown() override { i18n::set_language("auto"); }
};

TEST(Tables, HoldTheSameKeysInBothLanguages) {
  // The 147 keys of the first release, the log line of a bad page call, 8 of
  // the judge choice and the fused judge's report section, and 9 of the sync
  // check's report section and trust choice, 54 of report.html and the
  // window's button that opens it, 5 of the output folder's lock, and 6 of
  // the timeline formats (settings, their error, report.md's list of files),
  // and 6 of report.md's LTC section, 4 of the LTC choice, report.html's
  // list of the project's notes, and 21 of takes shot by several cameras (9
  // notes on the grouping, 5 of report.md's section, 3 of report.html's
  // facts, 4 of the window's choice), and 4 of the window's choice of
  // recorder tracks.
  EXPECT_EQ(i18n::JA().size(), 267u);
  // The tests that walk JA() and look each key up with EN().at(key) rest on this equality.
  EXPECT_EQ(keys_of(i18n::JA()), keys_of(i18n::EN()));
  static const std::regex KEY("[a-z0-9_]+");
  for (const auto& [key, text] : i18n::JA()) {
    EXPECT_TRUE(std::regex_match(key, KEY)) << key;
    EXPECT_FALSE(text.empty()) << key;
    // Each text has to stay on one line in both languages.
    EXPECT_EQ(text.find('\n'), std::string::npos) << key;
    EXPECT_EQ(i18n::EN().at(key).find('\n'), std::string::npos) << key;
  }
}

TEST(Tables, NameNoFacilityOfAnotherDesktop) {
  for (const auto* table : {&i18n::JA(), &i18n::EN()}) {
    for (const auto& [key, text] : *table) {
      // The search is a case-sensitive substring match, so a longer word that contains one of
      // these names, such as "Docking", fails too.
      for (const char* foreign : {"Finder", "System Settings", "システム設定", "Dock", "macOS"}) {
        EXPECT_EQ(text.find(foreign), std::string::npos) << key << ": " << text;
      }
    }
  }
  EXPECT_EQ(i18n::EN().at("reveal"), "Show in Folder");
  EXPECT_EQ(i18n::JA().at("reveal"), "フォルダで表示");
}

// The names are compared without regard to position, since word order differs between the
// languages. A name present in only one of them would drop a value there or leave its braces
// visible.
TEST(Tables, UseTheSamePlaceholdersInBothLanguages) {
  for (const auto& [key, ja] : i18n::JA())
    EXPECT_EQ(placeholders(ja), placeholders(i18n::EN().at(key))) << key;
}

TEST(Tables, CountedNounsComeInPairsWithOneJapaneseForm) {
  int pairs = 0;
  for (const auto& [key, ja] : i18n::JA()) {
    // A base key such as count_cut leads the check and its partner count_cut_one is looked up from
    // it, so the _one keys are skipped here to count each pair once.
    if (!key.starts_with("count_") || key.ends_with("_one")) continue;
    const std::string one = key + "_one";
    // This stops the test at a missing partner, because the lookups below need the key to exist.
    ASSERT_TRUE(i18n::JA().contains(one)) << key;
    // Japanese has no separate singular, so both keys must carry the identical text.
    EXPECT_EQ(ja, i18n::JA().at(one)) << key;
    for (const auto* table : {&i18n::JA(), &i18n::EN()}) {
      // The multiset must equal {"n"} exactly: a text without the number, with it twice or with a
      // further name fails.
      EXPECT_EQ(placeholders(table->at(key)), std::multiset<std::string>{"n"}) << key;
      EXPECT_EQ(placeholders(table->at(one)), std::multiset<std::string>{"n"}) << one;
    }
    ++pairs;
  }
  // The fixed number keeps the loop from passing without having checked anything. Adding or
  // removing a counted noun means changing it along with the table size above.
  EXPECT_EQ(pairs, 8);
}

TEST(Tables, KeepTextsThatLookOddExactly) {
  const struct {
    const char* key;
    const char* ja;
    const char* en;
  } cases[] = {
      {"err_not_writable", "{path} に書き込めません（{reason}）", "Cannot write to {path} ({reason})"},
      {"rep_paren", "（{x}）", " ({x})"},
      {"list_sep", "、", ", "},
      {"rep_cost_about", "約 ${amount}", "about ${amount}"},
      {"rep_judg_images",
       "画像は frames/<クリップ>_t<秒>_{full,right,left,top}.png（tail は full,right,left "
       "だけを送っている）。",
       "Images are frames/<clip>_t<seconds>_{full,right,left,top}.png (for tail only full, right and left "
       "are sent)."},
      {"rep_judg_head", "| kind | 時刻 | 判定 | 採否 | where | error |",
       "| kind | time | judged | used | where | error |"},
      {"log_dnd_unavailable", "ドラッグ&ドロップを準備できませんでした（「選ぶ…」は使えます）: {reason}",
       "Drag and drop could not be set up (“Choose folder…” still works): {reason}"},
      {"lang_ja", "日本語", "日本語"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(i18n::JA().at(c.key), c.ja) << c.key;
    EXPECT_EQ(i18n::EN().at(c.key), c.en) << c.key;
  }
}

TEST(Fill, ReplacesNamedPlaceholdersAndUndoublesBraces) {
  // Doubled braces become single ones and are kept apart from a placeholder right next to them:
  // with n = 3, "{{{n}}}" reads as "{{", "{n}", "}}" and gives "{3}". Empty braces, names with
  // spaces and unpaired braces are left as they are.
  const struct {
    const char* text;
    i18n::Values values;
    const char* expected;
  } cases[] = {
      {"{path} に書き込めません（{reason}）",
       {{"path", "/x"}, {"reason", "denied"}},
       "/x に書き込めません（denied）"},
      {"{{n}} is {n}", {{"n", "3"}}, "{n} is 3"},
      {"{{}} {{{n}}}", {{"n", "3"}}, "{} {3}"},
      {"about ${amount}", {{"amount", "1.50"}}, "about $1.50"},
      {"{a}{a}", {{"a", "x"}}, "xx"},
      // A value is never read as a text to fill again.
      {"{a} {b}", {{"a", "{b}"}, {"b", "x"}}, "{b} x"},
      // What no value names stays visible instead of failing.
      {"{volume} and {other}", {{"volume", "SSD"}}, "SSD and {other}"},
      {"_{full,right,left,top}.png", {{"full", "x"}}, "_{full,right,left,top}.png"},
      {"{} { n} {n", {{"n", "3"}}, "{} { n} {n"},
      {"a } b {", {{"n", "3"}}, "a } b {"},
      {"", {{"n", "3"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::fill(c.text, c.values), c.expected) << c.text;
}

TEST_F(Messages, TextByKeyFollowsTheSetting) {
  i18n::set_language("ja");
  EXPECT_EQ(i18n::current(), "ja");
  EXPECT_EQ(i18n::t("cancel"), "やめる");
  EXPECT_EQ(i18n::t("err_not_writable", {{"path", "/p/TAVEL_TOOLS"}, {"reason", "Permission denied"}}),
            "/p/TAVEL_TOOLS に書き込めません（Permission denied）");
  i18n::set_language("en");
  EXPECT_EQ(i18n::current(), "en");
  EXPECT_EQ(i18n::t("cancel"), "Cancel");
  EXPECT_EQ(i18n::t("err_not_writable", {{"path", "/p/TAVEL_TOOLS"}, {"reason", "Permission denied"}}),
            "Cannot write to /p/TAVEL_TOOLS (Permission denied)");
}

// Without values the placeholder itself comes back, braces included, so a caller has to pass the
// values for every text that has names in it.
TEST_F(Messages, TextWithoutValuesIsReturnedAsStored) {
  i18n::set_language("en");
  EXPECT_EQ(i18n::t("recent_connect"), "Please connect {volume}");
  EXPECT_EQ(i18n::t("recent_connect", {{"volume", "SSD_01"}}), "Please connect SSD_01");
  i18n::set_language("ja");
  EXPECT_EQ(i18n::t("rep_judg_images"), i18n::JA().at("rep_judg_images"));
}

// A missing key shows up as its own name in either language, and values passed along with it
// change nothing.
TEST_F(Messages, UnknownKeyGivesTheKey) {
  for (const char* lang : {"ja", "en"}) {
    i18n::set_language(lang);
    EXPECT_EQ(i18n::t("no_such_key"), "no_such_key");
    EXPECT_EQ(i18n::t("no_such_key", {{"n", "1"}}), "no_such_key");
  }
}

// The fraction is cut off and the sign ignored before the choice: 1.5 and -1.9 both come down to 1
// and take the singular, while 0.5 comes down to 0 and takes the plural. NaN and infinity take the
// plural. The printed number keeps its fraction, so 2.0 does not become 2.
TEST(Count, ChoosesTheSingularByTruncatedMagnitude) {
  const struct {
    const char* lang;
    const char* what;
    double n;
    const char* expected;
  } real_cases[] = {
      {"en", "cut", 1.5, "1.5 cut"},
      {"en", "cut", -1.9, "-1.9 cut"},
      {"en", "cut", 0.5, "0.5 cuts"},
      {"en", "cut", 2.0, "2.0 cuts"},
      {"en", "cut", 1.0, "1.0 cut"},
      {"ja", "cut", 1.5, "1.5 カット"},
      {"en", "clip", std::nan(""), "nan clips"},
      {"en", "clip", std::numeric_limits<double>::infinity(), "inf clips"},
  };
  for (const auto& c : real_cases)
    EXPECT_EQ(i18n::count(c.lang, c.what, c.n), c.expected) << c.lang << " " << c.what << " " << c.n;

  // Whole numbers print without a decimal point. The text decides where the number stands, or
  // whether a noun appears at all: the Japanese clip puts it last and clip_total is the bare
  // number.
  const struct {
    const char* lang;
    const char* what;
    std::int64_t n;
    const char* expected;
  } whole_cases[] = {
      {"en", "cut", 1, "1 cut"},
      {"en", "cut", 0, "0 cuts"},
      {"en", "cut", -1, "-1 cut"},
      {"en", "cut", 3, "3 cuts"},
      {"ja", "cut", 1, "1 カット"},
      {"ja", "cut", 0, "0 カット"},
      {"ja", "cut", 3, "3 カット"},
      {"en", "clip", 2, "2 clips"},
      {"en", "audio", 1, "1 audio"},
      {"ja", "clip", 1, "素材 1"},
      {"ja", "clip_total", 7, "7"},
      {"en", "clip_total", 1, "1 clip"},
      {"en", "missing_row", 4, "4 rows"},
      // A noun without keys gives the bare number; an unknown language is English.
      {"en", "parsec", 5, "5"},
      {"ja", "parsec", 1, "1"},
      {"fr", "sheet", 1, "1 sheet"},
      {"", "sheet", 2, "2 sheets"},
  };
  for (const auto& c : whole_cases)
    EXPECT_EQ(i18n::count(c.lang, c.what, c.n), c.expected) << c.lang << " " << c.what << " " << c.n;
}

// Arguments of type int, std::size_t and long must compile without a cast and take the
// whole-number form, so 1 gives "1 row" and not "1.0 row".
TEST(Count, AcceptsAnyIntegerType) {
  EXPECT_EQ(i18n::count("en", "row", 1), "1 row");
  EXPECT_EQ(i18n::count("en", "row", std::size_t{12}), "12 rows");
  EXPECT_EQ(i18n::count("en", "row", -1L), "-1 row");
}

TEST_F(Messages, CountedTextsFillNotes) {
  i18n::set_language("ja");
  // n() returns the finished phrase in the current language, here "12 行", and t() puts it in place
  // of {n}. The placeholder thus receives number and noun together, and the language must be set
  // before either call.
  EXPECT_EQ(i18n::t("memo3_ignored", {{"n", i18n::n("row", 12)}}),
            "メモ3 は字幕に出ません（12 行）。字幕に出るのはメモ1とメモ2です");
  i18n::set_language("en");
  EXPECT_EQ(i18n::t("memo3_ignored", {{"n", i18n::n("row", 1)}}),
            "Memo3 is not shown as a caption (1 row). Only Memo1 and Memo2 are shown");
  EXPECT_EQ(i18n::t("result_detail",
                    {{"xml", "TAVEL_TOOLS/ShootA.xml"}, {"cuts", i18n::n("cut", 12)}, {"elapsed", "3m 07s"}}),
            "TAVEL_TOOLS/ShootA.xml · 12 cuts · 3m 07s");
  EXPECT_EQ(i18n::n("cut", 0.5), "0.5 cuts");
}

// Settings match exactly: "JA" is no fixed setting, so it follows the system and gives "en" here.
// The system's answer is matched just as strictly, as "ja-JP" leads to "en".
TEST(Resolve, FixedSettingsIgnoreTheSystemAndOthersFollowIt) {
  const auto ja = [] { return std::string("ja"); };
  const auto en = [] { return std::string("en"); };
  const auto odd = [] { return std::string("ja-JP"); };
  const struct {
    const char* setting;
    std::function<std::string()> system;
    const char* expected;
  } cases[] = {
      {"ja", en, "ja"}, {"en", ja, "en"}, {"auto", ja, "ja"}, {"auto", en, "en"},
      {"", ja, "ja"},   {"fr", ja, "ja"}, {"JA", en, "en"},   {"auto", odd, "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::resolve(c.setting, c.system), c.expected) << c.setting;
}

// The answer must not be cached between calls: it changes from "ja" to "en" here, and the second
// resolve() has to see that.
TEST(Resolve, AsksTheSystemEveryTime) {
  int calls = 0;
  std::string answer = "ja";
  const auto system = [&] {
    ++calls;
    return answer;
  };
  EXPECT_EQ(i18n::resolve("auto", system), "ja");
  answer = "en";
  EXPECT_EQ(i18n::resolve("auto", system), "en");
  EXPECT_EQ(calls, 2);
}

// Sets the locale variables for one test and restores them after.
class LocaleEnv {
 public:
  static constexpr const char* VARS[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  LocaleEnv() {
    for (std::size_t i = 0; i < std::size(VARS); ++i) {
      // The value is copied into a string, since the pointer from getenv may no longer be valid
      // once the environment changes. Clearing the variable afterwards keeps the machine's own
      // locale out of the test.
      if (const char* v = std::getenv(VARS[i])) saved_[i] = v;
      unsetenv(VARS[i]);
    }
  }
  ~LocaleEnv() {
    for (std::size_t i = 0; i < std::size(VARS); ++i) {
      // A variable that was unset is removed again and not set to an empty string, while one that
      // was set but empty comes back empty.
      if (saved_[i])
        setenv(VARS[i], saved_[i]->c_str(), 1);
      else
        unsetenv(VARS[i]);
    }
  }
  void set(const char* name, const char* value) { setenv(name, value, 1); }

 private:
  // Runs parallel to VARS by index; an empty optional means the variable was not set.
  std::optional<std::string> saved_[std::size(VARS)];
};

// Case and separator do not matter ("JA-jp"), but the language part does: "en_JP" is English in
// spite of its region, and a lone "j" is not enough. In a LANGUAGE list only the first entry
// decides, so "en_US:ja_JP" gives "en".
TEST(SystemLanguage, IsJapaneseOnlyWhenTheFirstPreferenceIs) {
  const struct {
    const char* var;
    const char* value;
    const char* expected;
  } cases[] = {
      {"LANG", "ja_JP.UTF-8", "ja"},     {"LANG", "JA-jp", "ja"},     {"LANGUAGE", "ja", "ja"},
      {"LANGUAGE", "en_US:ja_JP", "en"}, {"LANGUAGE", "fr_FR", "en"}, {"LC_ALL", "en_JP.UTF-8", "en"},
      {"LANG", "C.UTF-8", "en"},         {"LC_MESSAGES", "j", "en"},
  };
  for (const auto& c : cases) {
    // Created anew for each case, so the variable of the previous case is gone and only the one
    // under test is set.
    LocaleEnv env;
    env.set(c.var, c.value);
    EXPECT_EQ(i18n::system_language(), c.expected) << c.var << "=" << c.value;
  }
  LocaleEnv none;
  EXPECT_EQ(i18n::system_language(), "en");
}

TEST_F(Messages, InvalidSettingStoresAutoWhichFollowsTheSystem) {
  LocaleEnv env;
  env.set("LANG", "ja_JP.UTF-8");
  for (const char* setting : {"fr", "", "JA", "auto"}) {
    // Starting from "en" tells the two outcomes apart: if an invalid setting were merely ignored,
    // current() would still say "en" and not follow LANG to "ja".
    i18n::set_language("en");
    i18n::set_language(setting);
    EXPECT_EQ(i18n::current(), "ja") << setting;
    EXPECT_EQ(i18n::t("cancel"), "やめる") << setting;
  }
  // No set_language() call comes between this change and the check, so the system must be asked at
  // lookup time and not when the setting is stored.
  env.set("LANG", "en_US.UTF-8");
  EXPECT_EQ(i18n::current(), "en");
  i18n::set_language("ja");
  EXPECT_EQ(i18n::current(), "ja");
}

// The window thread may change the language while a run's thread looks texts
// up; every lookup must see one whole setting.
TEST_F(Messages, SettingChangesWhileAnotherThreadLooksUp) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) i18n::set_language(i % 2 ? "ja" : "en");
    stop = true;
  });
  int lookups = 0;
  // The second condition guarantees at least one lookup even if the writer finishes before this
  // loop begins.
  while (!stop || lookups == 0) {
    const std::string text = i18n::t("cancel");
    // Either language is right, as the writer may switch at any moment; a text from neither table
    // would mean a lookup saw a half-changed setting.
    ASSERT_TRUE(text == "やめる" || text == "Cancel") << text;
    ++lookups;
  }
  writer.join();
}

}  // namespace
