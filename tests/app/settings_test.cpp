/*
 * Exercises how the settings record is read, repaired, written and shared, along with the helpers
 * that work on it: the recent list, the template start folder and the window frame. Loading is
 * checked from whole unusable files down to single damaged values, which are repaired field by
 * field so that one bad value does not cost the rest. Saving is checked against exact text,
 * dropped keys and failed writes. Files go into a TempDir, and the tests that change HOME or
 * XDG_CONFIG_HOME do so for the whole process, so they must not run beside threads that read the
 * environment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "support/testing.hpp"
#include "tavel/app/settings.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavel::app::from_dict;
using tavel::app::Recent;
using tavel::app::Rect;
using tavel::app::Settings;
using tavel::testing::TempDir;

TEST(SettingsLoad, UnusableFilesGiveTheDefaultRecord) {
  const Settings defaults;
  // The value is a std::string because one case holds the bytes 0xff 0xfe, which cannot occur in
  // UTF-8. The array and the number are well-formed JSON and still count as unusable, since the
  // top level has to be an object.
  const std::pair<const char*, std::string> cases[] = {
      {"array", "[1, 2]"},
      {"bare number", "42"},
      {"not JSON", "{\"theme\": "},
      {"not UTF-8", "{\"project\": \"\xff\xfe\"}"},
      {"empty", ""},
  };
  for (const auto& [what, text] : cases) {
    TempDir dir;
    tavel::testing::write_file(dir / "settings.json", text);
    // Comparing the serialized text covers all the saved fields in one check, and a failure prints
    // both records in readable form.
    EXPECT_EQ(tavel::app::to_text(tavel::app::load(dir / "settings.json")), tavel::app::to_text(defaults))
        << what;
  }
  TempDir dir;
  // A file that does not exist gives the same record as a broken one, so a first start needs no
  // special handling by the caller.
  EXPECT_EQ(tavel::app::to_text(tavel::app::load(dir / "missing.json")), tavel::app::to_text(defaults));
}

TEST(SettingsLoad, DamagedValuesTakeTheirDefaults) {
  struct Case {
    const char* json;
    std::function<void(const Settings&)> check;
  };
  // Repair depends on the kind of damage. A gap that is a usable number is truncated toward zero,
  // then raised to 0 if negative, so 12.7 gives 12 and -12.7 gives 0. Text counts only if it is a
  // whole number, with spaces and a plus sign allowed: " +12 " gives 12, but "12.5" falls back to
  // 500. A number too large to hold, such as 1e300, also gives 500 and is not clamped. Too small a
  // width or height is raised to its minimum, 520 or 560, not reset to its default.
  const Case cases[] = {
      {R"({"gap": -5})", [](const Settings& s) { EXPECT_EQ(s.gap, 0); }},
      {R"({"gap": "abc"})", [](const Settings& s) { EXPECT_EQ(s.gap, 500); }},
      {R"({"gap": 12.7})", [](const Settings& s) { EXPECT_EQ(s.gap, 12); }},
      {R"({"gap": -12.7})", [](const Settings& s) { EXPECT_EQ(s.gap, 0); }},
      {R"({"gap": " +12 "})", [](const Settings& s) { EXPECT_EQ(s.gap, 12); }},
      {R"({"gap": "12.5"})", [](const Settings& s) { EXPECT_EQ(s.gap, 500); }},
      {R"({"gap": true})", [](const Settings& s) { EXPECT_EQ(s.gap, 1); }},
      {R"({"gap": [3]})", [](const Settings& s) { EXPECT_EQ(s.gap, 500); }},
      {R"({"gap": 1e300})", [](const Settings& s) { EXPECT_EQ(s.gap, 500); }},
      {R"({"gap": "99999999999999999999"})", [](const Settings& s) { EXPECT_EQ(s.gap, 500); }},
      {R"({"width": 100})", [](const Settings& s) { EXPECT_EQ(s.width, 520); }},
      {R"({"width": 800, "height": null})",
       [](const Settings& s) {
         // A null height takes the default 620, while the valid width beside it is kept.
         EXPECT_EQ(s.width, 800);
         EXPECT_EQ(s.height, 620);
       }},
      {R"({"height": 100})", [](const Settings& s) { EXPECT_EQ(s.height, 560); }},
      {R"({})",
       [](const Settings& s) {
         // No position is a state of its own, distinct from 0, and window_frame answers it by
         // centring the window.
         EXPECT_FALSE(s.frame_x);
         EXPECT_FALSE(s.frame_y);
       }},
      {R"({"frame_x": null, "frame_y": 5})",
       [](const Settings& s) {
         // The two coordinates are read independently, so one may be set while the other is not.
         EXPECT_FALSE(s.frame_x);
         EXPECT_EQ(s.frame_y, 5);
       }},
      {R"({"frame_x": "left", "frame_y": {}})",
       [](const Settings& s) {
         // A value that is present but not a number becomes 0, unlike null or a missing key, which
         // leave the coordinate unset.
         EXPECT_EQ(s.frame_x, 0);
         EXPECT_EQ(s.frame_y, 0);
       }},
      {R"({"frame_x": -300.9})", [](const Settings& s) { EXPECT_EQ(s.frame_x, -300); }},
      {R"({"per_cut": "false"})", [](const Settings& s) { EXPECT_TRUE(s.per_cut); }},
      {R"({"per_cut": 0})", [](const Settings& s) { EXPECT_FALSE(s.per_cut); }},
      {R"({"per_cut": ""})", [](const Settings& s) { EXPECT_FALSE(s.per_cut); }},
      {R"({"per_cut": []})", [](const Settings& s) { EXPECT_FALSE(s.per_cut); }},
      {R"({"per_cut": {"a": 1}})", [](const Settings& s) { EXPECT_TRUE(s.per_cut); }},
      {R"({"per_cut": 0.5})", [](const Settings& s) { EXPECT_TRUE(s.per_cut); }},
      // Settings written before the judge could be chosen run the edge judge.
      {R"({})", [](const Settings& s) { EXPECT_EQ(s.judge, "edge"); }},
      {R"({"judge": "fused"})", [](const Settings& s) { EXPECT_EQ(s.judge, "fused"); }},
      {R"({"judge": "api"})", [](const Settings& s) { EXPECT_EQ(s.judge, "edge"); }},
      {R"({"judge": 3})", [](const Settings& s) { EXPECT_EQ(s.judge, "edge"); }},
      {R"({"theme": "blue", "lang": "fr"})",
       [](const Settings& s) {
         // Names outside the accepted set fall back to the field's default, and per_cut below the
         // same idea does not apply: there any non-empty text, even "false", reads as true.
         EXPECT_EQ(s.theme, "dark");
         EXPECT_EQ(s.lang, "auto");
       }},
      {R"({"theme": "light", "lang": "en"})",
       [](const Settings& s) {
         EXPECT_EQ(s.theme, "light");
         EXPECT_EQ(s.lang, "en");
       }},
      {R"({"project": 7, "template_dir": ""})",
       [](const Settings& s) {
         // A number is not turned into text, so 7 gives an empty project and not "7".
         EXPECT_EQ(s.project, "");
         EXPECT_EQ(s.template_dir, "");
       }},
      {R"({"recent": {"path": "/a"}})", [](const Settings& s) { EXPECT_TRUE(s.recent.empty()); }},
      {R"({"sync_trust": "tc"})", [](const Settings& s) { EXPECT_EQ(s.sync_trust, "tc"); }},
      {R"({"sync_trust": "both"})", [](const Settings& s) { EXPECT_EQ(s.sync_trust, "waveform"); }},
      {R"({"sync_trust": 1})", [](const Settings& s) { EXPECT_EQ(s.sync_trust, "waveform"); }},
      // Reading LTC: auto or off; anything else, a missing key included, reads as auto.
      {R"({})", [](const Settings& s) { EXPECT_EQ(s.ltc, "auto"); }},
      {R"({"ltc": "off"})", [](const Settings& s) { EXPECT_EQ(s.ltc, "off"); }},
      {R"({"ltc": "OFF"})", [](const Settings& s) { EXPECT_EQ(s.ltc, "auto"); }},
      {R"({"ltc": false})", [](const Settings& s) { EXPECT_EQ(s.ltc, "auto"); }},
      // The recorder tracks: mix or all; anything else, a missing key included, reads as mix.
      {R"({})", [](const Settings& s) { EXPECT_EQ(s.recorder_tracks, "mix"); }},
      {R"({"recorder_tracks": "all"})", [](const Settings& s) { EXPECT_EQ(s.recorder_tracks, "all"); }},
      {R"({"recorder_tracks": "poly"})", [](const Settings& s) { EXPECT_EQ(s.recorder_tracks, "mix"); }},
      {R"({"recorder_tracks": "All"})", [](const Settings& s) { EXPECT_EQ(s.recorder_tracks, "mix"); }},
      {R"({"recorder_tracks": ["all"]})", [](const Settings& s) { EXPECT_EQ(s.recorder_tracks, "mix"); }},
      // Timeline formats: any valid mix, kept in writing order; else the xmeml alone.
      {R"({})", [](const Settings& s) { EXPECT_EQ(s.formats, "xmeml"); }},
      {R"({"formats": "ale, xmeml"})", [](const Settings& s) { EXPECT_EQ(s.formats, "xmeml,ale"); }},
      {R"({"formats": "fcpxml"})", [](const Settings& s) { EXPECT_EQ(s.formats, "fcpxml"); }},
      {R"({"formats": ""})", [](const Settings& s) { EXPECT_EQ(s.formats, "xmeml"); }},
      {R"({"formats": "xmeml,avid"})", [](const Settings& s) { EXPECT_EQ(s.formats, "xmeml"); }},
      {R"({"formats": ["ale"]})", [](const Settings& s) { EXPECT_EQ(s.formats, "xmeml"); }},
  };
  for (const auto& c : cases) {
    // The checks run inside lambdas, so a failure would point only at the lambda's line; the trace
    // adds the JSON that was being read.
    SCOPED_TRACE(c.json);
    c.check(from_dict(json::parse(c.json)));
  }
}

TEST(SettingsLoad, RecentEntriesAreCheckedOneByOne) {
  // The list mixes entries to keep with four to drop: no path, an empty path, a value that is not
  // an object, and a repeated path. Dropping them must not disturb the order of the others.
  json list = json::array();
  list.push_back({{"path", "/p/first"}, {"name", "First"}, {"exported_at", 5}});
  list.push_back({{"name", "no path"}});
  list.push_back({{"path", ""}});
  list.push_back("not an object");
  list.push_back({{"path", "/p/first"}, {"name", "duplicate"}});
  list.push_back({{"path", "/p/撮影A/"}, {"name", ""}, {"volume", "SSD"}, {"volume_uuid", "U-1"}});
  // These 25 come after the two kept entries, making 27 valid ones, which is enough to reach the
  // cap of 20.
  for (int i = 0; i < 25; ++i) list.push_back({{"path", "/q/" + std::to_string(i)}});
  const Settings s = from_dict({{"recent", list}});
  ASSERT_EQ(s.recent.size(), 20u);
  // Of two entries with the same path the earlier one wins, so the name is not "duplicate".
  EXPECT_EQ(s.recent[0].name, "First");
  EXPECT_EQ(s.recent[0].exported_at, "");  // not a string
  EXPECT_EQ(s.recent[1].path, "/p/撮影A/");
  // An empty name is filled from the last part of the path, and the trailing slash does not make
  // that part empty.
  EXPECT_EQ(s.recent[1].name, "撮影A");
  EXPECT_EQ(s.recent[1].volume_uuid, "U-1");
  EXPECT_EQ(s.recent[2].name, "0");
  // Slots 0 and 1 hold the two entries from above, so slot n holds /q/(n-2) and the last slot, 19,
  // holds /q/17. The cap therefore cuts the tail and counts only valid entries.
  EXPECT_EQ(s.recent[19].path, "/q/17");
}

TEST(SettingsSave, RoundTripsInKeyOrderWithOneSpaceIndent) {
  TempDir dir;
  // The folder "deep" does not exist yet, so save has to create it before writing.
  const fs::path file = dir / "deep" / "settings.json";
  Settings s;
  s.theme = "light";
  s.project = "/Volumes/SSD/撮影";
  // Negative positions are valid, as on a screen left of the main one. frame_y stays unset, to
  // show that it is written as null and not left out.
  s.frame_x = -1200;
  s.judge = "fused";
  s.formats = "xmeml,ale";
  s.ltc = "off";
  s.multicam = "off";
  s.recorder_tracks = "all";
  s.recent.push_back(Recent{"撮影", "/Volumes/SSD/撮影", "SSD", "ABCD", "2026-09-26T14:03:59", "/x.xml"});
  tavel::app::save(s, file);
  const std::string text = tavel::testing::read_file(file);
  // The whole text is compared, so key order, the one-space indent, unescaped non-ASCII characters
  // and the missing final newline are all fixed here. A new setting has to be added to this text
  // at the position where it is written.
  EXPECT_EQ(text,
            "{\n"
            " \"theme\": \"light\",\n"
            " \"lang\": \"auto\",\n"
            " \"project\": \"/Volumes/SSD/撮影\",\n"
            " \"gap\": 500,\n"
            " \"per_cut\": false,\n"
            " \"frame_x\": -1200,\n"
            " \"frame_y\": null,\n"
            " \"width\": 560,\n"
            " \"height\": 620,\n"
            " \"template_dir\": \"\",\n"
            " \"recent\": [\n"
            "  {\n"
            "   \"name\": \"撮影\",\n"
            "   \"path\": \"/Volumes/SSD/撮影\",\n"
            "   \"volume\": \"SSD\",\n"
            "   \"volume_uuid\": \"ABCD\",\n"
            "   \"exported_at\": \"2026-09-26T14:03:59\",\n"
            "   \"xml\": \"/x.xml\"\n"
            "  }\n"
            " ],\n"
            " \"sync_trust\": \"waveform\",\n"
            " \"judge\": \"fused\",\n"
            " \"formats\": \"xmeml,ale\",\n"
            " \"ltc\": \"off\",\n"
            " \"multicam\": \"off\",\n"
            " \"recorder_tracks\": \"all\"\n"
            "}");
  // Loading and serializing again must reproduce the text exactly, which shows that no valid value
  // is altered by the repair rules.
  EXPECT_EQ(tavel::app::to_text(tavel::app::load(file)), text);
  // The text goes to settings.tmp first and is renamed over the target, so after a successful save
  // the temporary file must be gone.
  EXPECT_FALSE(fs::exists(dir / "deep" / "settings.tmp"));
}

TEST(SettingsSave, OldKeysAreDroppedOnTheNextSave) {
  TempDir dir;
  tavel::testing::write_file(dir / "settings.json", R"({"x": 10, "y": 20, "theme": "auto"})");
  // Loading keeps only the known keys, so x and y are already lost in the record and the save
  // writes a file without them.
  tavel::app::save(tavel::app::load(dir / "settings.json"), dir / "settings.json");
  const json saved = json::parse(tavel::testing::read_file(dir / "settings.json"));
  EXPECT_FALSE(saved.contains("x"));
  EXPECT_EQ(saved["theme"], "auto");
}

TEST(SettingsSave, FailuresAreSilentAndKeepThePreviousFile) {
  TempDir dir;
  // The support folder cannot be created: a file stands where it should be.
  tavel::testing::write_file(dir / "blocked", "file");
  // An exception escaping from save would fail the test, so the bare call also checks that the
  // failure is swallowed.
  tavel::app::save(Settings{}, dir / "blocked" / "ORVANE" / "settings.json");
  EXPECT_FALSE(fs::exists(dir / "blocked" / "ORVANE"));
  EXPECT_EQ(tavel::app::to_text(tavel::app::load(dir / "blocked" / "ORVANE" / "settings.json")),
            tavel::app::to_text(Settings{}));

  // The rename cannot happen (a folder is where the file goes): the old state stays.
  fs::create_directories(dir / "cfg" / "settings.json");
  Settings s;
  s.gap = 7;
  // Here the temporary file can be written but not renamed onto a directory, so this reaches the
  // last step of the save and its cleanup.
  tavel::app::save(s, dir / "cfg" / "settings.json");
  EXPECT_TRUE(fs::is_directory(dir / "cfg" / "settings.json"));
  EXPECT_FALSE(fs::exists(dir / "cfg" / "settings.tmp"));
}

TEST(SettingsPath, LivesUnderTheConfigurationFolder) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
  // the pointer is only tested for null, to tell an unset variable from an empty one.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(tavel::app::settings_path(), fs::path("/cfg/ORVANE/tavel-tools/settings.json"));
  if (old)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

// Builds an entry with empty name and volume fields. The initializer is positional, so it depends
// on the order of the members in Recent.
Recent entry(std::string path, std::string exported = "", std::string xml = "") {
  return Recent{"", std::move(path), "", "", std::move(exported), std::move(xml)};
}

TEST(RecentList, TouchPutsTheEntryFirstAndKeepsItsLastExport) {
  const std::vector<Recent> list = {entry("/a"), entry("/b", "2026-09-26T14:03:59", "/b/x.xml"), entry("/c")};
  // The new entry carries no export data, so touch_recent must take the time and the xml path over
  // from the old /b entry while moving it to the front.
  auto touched = tavel::app::touch_recent(list, entry("/b"));
  ASSERT_EQ(touched.size(), 3u);
  EXPECT_EQ(touched[0].path, "/b");
  EXPECT_EQ(touched[0].exported_at, "2026-09-26T14:03:59");
  EXPECT_EQ(touched[0].xml, "/b/x.xml");
  EXPECT_EQ(touched[1].path, "/a");
  EXPECT_EQ(touched[2].path, "/c");

  // A new export replaces the old one.
  touched = tavel::app::touch_recent(list, entry("/b", "2026-10-01T09:00:00", "/b/y.xml"));
  EXPECT_EQ(touched[0].exported_at, "2026-10-01T09:00:00");
  EXPECT_EQ(touched[0].xml, "/b/y.xml");

  // The limit counts the new entry.
  touched = tavel::app::touch_recent(list, entry("/d"), 2);
  ASSERT_EQ(touched.size(), 2u);
  EXPECT_EQ(touched[0].path, "/d");
  EXPECT_EQ(touched[1].path, "/a");

  const auto removed = tavel::app::remove_recent(list, "/b");
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[1].path, "/c");
  // Removing a path that is not in the list leaves all three entries.
  EXPECT_EQ(tavel::app::remove_recent(list, "/zzz").size(), 3u);
}

TEST(TemplateStartDir, StoredFolderThenDownloadsThenHome) {
  TempDir dir;
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
  // Creates the home folder along with sheets, but no Downloads yet, so that the fallback to home
  // can be seen before Downloads exists.
  fs::create_directories(dir / "home" / "sheets");
  Settings s;
  // The leading ~ is expanded through HOME, which is why the variable points into the temporary
  // folder.
  s.template_dir = "~/sheets";
  EXPECT_EQ(tavel::app::template_start_dir(s), dir / "home" / "sheets");
  // The stored folder does not exist, so the choice moves on: home while Downloads is missing,
  // Downloads once it has been created.
  s.template_dir = (dir / "gone").string();
  EXPECT_EQ(tavel::app::template_start_dir(s), dir / "home");
  fs::create_directories(dir / "home" / "Downloads");
  EXPECT_EQ(tavel::app::template_start_dir(s), dir / "home" / "Downloads");
  ::setenv("HOME", saved_home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(WindowFrame, RestoresOnlyAGrabbableTitleBar) {
  const Rect main{0, 0, 1440, 900};
  // y grows upwards, so this screen starts at 900, where the main one ends, and a window's top
  // edge is at y + h.
  const Rect above{0, 900, 1920, 1080};
  struct Case {
    const char* what;
    std::optional<std::int64_t> x, y;
    std::int64_t w, h;
    std::vector<Rect> screens;
    std::optional<Rect> expected;
  };
  // The title bar decides, not the whole window. At y 380 the top is 380 + 620 = 1000, above a 900
  // high screen, while y 280 gives exactly 900 and is kept. At x 1400 only 1440 - 1400 = 40 points
  // overlap, too few; 1360 leaves 80, which is enough. A rejected frame is centred on the first
  // screen: (1440 - 560) / 2 = 440 and (900 - 620) / 2 = 140. On a 500 point screen that would be
  // negative, so the corner is held at the screen's origin.
  const Case cases[] = {
      {"no screens", 300, 380, 560, 620, {}, std::nullopt},
      {"no position: centred", std::nullopt, 380, 560, 620, {main}, Rect{440, 140, 560, 620}},
      {"top above the screen", 300, 380, 560, 620, {main}, Rect{440, 140, 560, 620}},
      {"overlap of 40 points", 1400, 100, 560, 620, {main}, Rect{440, 140, 560, 620}},
      {"overlap of exactly 80", 1360, 100, 560, 620, {main}, Rect{1360, 100, 560, 620}},
      {"title bar on the screen above", 300, 380, 560, 620, {main, above}, Rect{300, 380, 560, 620}},
      {"band exactly at the top", 300, 280, 560, 620, {main}, Rect{300, 280, 560, 620}},
      {"band reaching below the screen", 300, -600, 560, 620, {main}, Rect{440, 140, 560, 620}},
      {"larger than the screen",
       std::nullopt,
       std::nullopt,
       560,
       620,
       {Rect{0, 0, 500, 500}},
       Rect{0, 0, 560, 620}},
      {"centred on the main screen, listed first",
       std::nullopt,
       std::nullopt,
       560,
       620,
       {Rect{-1920, 0, 1920, 1080}, main},
       Rect{-1240, 230, 560, 620}},
  };
  for (const auto& c : cases) {
    Settings s;
    s.frame_x = c.x;
    s.frame_y = c.y;
    s.width = c.w;
    s.height = c.h;
    EXPECT_EQ(tavel::app::window_frame(s, c.screens), c.expected) << c.what;
  }
}

TEST(SettingsStore, ConcurrentChangesAreAllSavedWhole) {
  TempDir dir;
  tavel::app::SettingsStore store(dir / "settings.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while threads run. The
    // store is captured by reference, so the threads must be joined before it goes out of scope.
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        // Reading and changing happen inside one update call. Building the new list from an
        // earlier get() instead could overwrite what another thread saved in between.
        store.update([&](Settings& s) {
          s.recent =
              tavel::app::touch_recent(s.recent, entry("/p/" + std::to_string(t) + "-" + std::to_string(i)));
          s.gap += 1;
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  // Four threads add 1 ten times each to the default 500, so any lost update would leave less than
  // 540.
  EXPECT_EQ(store.get().gap, 540);
  const Settings reloaded = tavel::app::load(dir / "settings.json");
  EXPECT_EQ(reloaded.gap, 540);
  // The 40 paths are all different and the cap keeps 20. Which ones survive depends on thread
  // timing, so only the size is checked.
  EXPECT_EQ(reloaded.recent.size(), 20u);
}

}  // namespace
