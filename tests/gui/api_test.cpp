// The bridge without a window: a scripted shell records every call into the
// page and answers the dialogs, fake stages stand in for the media work.
#include "gui/api.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "support/testing.hpp"
#include "tavel/app/project_lock.hpp"
#include "tavel/i18n/messages.hpp"

namespace fs = std::filesystem;
using tavel::gui::Api;
using tavel::gui::ApiOptions;
using tavel::gui::Json;
using tavel::testing::read_file;
using tavel::testing::TempDir;
using tavel::testing::write_file;

namespace {

// One call into the page: the function's name and its decoded arguments.
struct PageCall {
  std::string function;
  Json args;  // in the order written, so key order can be checked
};

// Takes a script apart again: the name lies between "window." (7 characters) and the first
// parenthesis, and the arguments are wrapped in brackets to parse as one array. For
// window.rtLog("x") the parenthesis is at 12, so the name is the 5 characters from 7, and the 3
// characters from 13 are the argument text.
PageCall parse_call(const std::string& script) {
  const auto open = script.find('(');
  EXPECT_EQ(script.rfind("window.", 0), 0u) << script;
  EXPECT_EQ(script.back(), ')') << script;
  return {script.substr(7, open - 7),
          Json::parse("[" + script.substr(open + 1, script.size() - open - 2) + "]")};
}

// Stands in for the window. A run reports from another thread while the test thread reads, so the
// recorded scripts are guarded by the mutex and every new one wakes the waiters.
struct FakeShell : tavel::gui::Shell {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> scripts;
  std::vector<std::optional<fs::path>> folders;  // answers of choose_folder, in turn
  std::vector<fs::path> folder_starts;           // where each folder dialog opened
  std::optional<fs::path> save_answer;
  std::vector<std::pair<fs::path, std::string>> save_dialogs;
  bool confirm_answer = false;
  int confirms = 0;
  std::string confirm_title, confirm_text;

  void evaluate(std::string script) override {
    std::lock_guard lock(mutex);
    scripts.push_back(std::move(script));
    changed.notify_all();
  }
  std::optional<fs::path> choose_folder(const fs::path& start_dir) override {
    std::lock_guard lock(mutex);
    // The starting folder is recorded before the answer is looked up, so a cancelled dialog leaves
    // a trace too.
    folder_starts.push_back(start_dir);
    // An empty queue acts as a cancelled dialog; otherwise each prepared answer is used once, from
    // the front.
    if (folders.empty()) return std::nullopt;
    auto answer = folders.front();
    folders.erase(folders.begin());
    return answer;
  }
  std::optional<fs::path> save_file(const fs::path& start, std::string_view name) override {
    save_dialogs.emplace_back(start, std::string(name));
    return save_answer;
  }
  bool confirm(std::string_view title, std::string_view text) override {
    ++confirms;
    confirm_title = title;
    confirm_text = text;
    return confirm_answer;
  }

  std::vector<PageCall> calls() {
    std::lock_guard lock(mutex);
    std::vector<PageCall> out;
    for (const auto& script : scripts) out.push_back(parse_call(script));
    return out;
  }
  std::vector<PageCall> calls_of(std::string_view function) {
    std::vector<PageCall> out;
    // The lock is taken inside calls(). Holding it here as well would deadlock, because the mutex
    // is not recursive.
    for (auto& call : calls()) {
      if (call.function == function) out.push_back(call);
    }
    return out;
  }
  // Waits until `function` has been called `times` times.
  bool wait_for(std::string_view function, std::size_t times = 1) {
    // Counts matching calls since the shell was created, not since the wait began, so a caller
    // expecting one more must add the earlier count. The scripts are parsed directly because
    // calls() would take the mutex already held here. After ten seconds the result is false, which
    // lets a test fail instead of hanging.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      std::size_t seen = 0;
      for (const auto& script : scripts) seen += parse_call(script).function == function;
      return seen >= times;
    });
  }
};

// Plays the system's notification service: it remembers what is posted and grants permission
// whenever asked. Status and posts are locked because a run and the permission question work away
// from the test thread.
struct FakeCenter : tavel::app::NotificationCenter {
  // Counts the permission requests, so a test can show that the user is asked a single time.
  std::atomic<int> questions{0};
  std::mutex mutex;
  std::string status = "authorized";
  std::vector<std::pair<std::string, std::string>> posted;
  std::string authorization_status() override {
    std::lock_guard lock(mutex);
    return status;
  }
  std::string request_authorization() override {
    ++questions;
    std::lock_guard lock(mutex);
    status = "authorized";
    return status;
  }
  bool post(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex);
    posted.emplace_back(title, body);
    return true;
  }
  bool on_click(std::function<void()>) override { return true; }
  bool open_settings() override { return true; }
};

struct FakeWindow : tavel::app::Attention {
  // In front by default, which is the case where a finished run posts no notification; tests set
  // it to false to get one.
  std::atomic<bool> front{true};
  std::atomic<long> next{0};
  std::optional<bool> frontmost() override { return front.load(); }
  std::optional<long> request_attention() override { return next++; }
  void cancel_attention(long) override {}
  void activate() override {}
};

// Lets a fake run wait in its analysis until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool closed = false;
  bool entered = false;
  // With the gate open, as it is at first, this marks the arrival and returns at once. With it
  // closed, the caller sleeps until open() clears the flag. The arrival is announced before the
  // wait, so the test can act while the run is held.
  void pass() {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return !closed; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    // The result of the timed wait is dropped: after ten seconds without an arrival the test goes
    // on, and its next expectations show the failure.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; });
  }
  void open() {
    std::lock_guard lock(mutex);
    // The flag changes under the mutex, so a run about to wait in pass() cannot miss the wake-up.
    // The arrival mark stays set.
    closed = false;
    cv.notify_all();
  }
};

// A project folder with one clip, one WAV and one sheet, a fake drive
// description per path prefix, and stages that write a small XML.
struct Fixture {
  TempDir dir;
  fs::path settings_file = dir / "config" / "settings.json";
  fs::path project = dir / "ShootA";
  fs::path desktop = dir / "Desktop";
  fs::path template_file = dir / "res" / "script_sheet_v3.xlsx";
  FakeShell shell;
  FakeCenter center;
  FakeWindow window;
  Gate gate;
  std::atomic<int> runs{0};
  std::mutex choice_mutex;
  std::vector<tavel::app::AnalysisChoice> choices;  // of each analysis, in order
  std::vector<std::string> formats;                 // of each build, in order (under choice_mutex)
  std::vector<bool> multicam;                       // of each build, in order (under choice_mutex)
  std::vector<tavel::timeline::RecorderTracks>
      recorder_tracks;  // of each build, in order (under choice_mutex)
  // When false, the fake build returns without writing, which imitates a run that ends with no
  // timeline file.
  std::atomic<bool> write_xml{true};
  std::atomic<bool> selftest_fails{false};
  // The reason the output folder cannot be written; empty means it can. It is read at each check,
  // so a test may change it between runs.
  std::optional<std::string> unwritable;
  // Reported for every path that exists. Changing it makes the same folders look as if they were
  // on another drive.
  std::string drive_uuid = "UUID-A";
  std::vector<fs::path> revealed;
  std::vector<std::string> opened;
  std::vector<fs::path> opened_text;
  // Declared last and therefore destroyed first: its callbacks and threads use the fakes above,
  // which must still exist while it shuts down.
  std::unique_ptr<Api> api;

  // Prepares files only. The bridge is made in start(), so a test can first replace the settings
  // file or change a fake's initial state.
  explicit Fixture(std::string lang = "en") {
    write_file(project / "rushes" / "A001C002.mov", "x");
    write_file(project / "audio" / "A001_T3.wav", "x");
    write_file(template_file, "template bytes");
    write_file(settings_file, "{\"lang\": \"" + lang + "\"}");
  }

  // Wires the fakes into the options and creates the bridge. The lambdas capture the fixture
  // itself, so later changes to its fields take effect without another start. The shell is
  // attached once the bridge exists.
  void start() {
    ApiOptions options;
    options.settings_path = settings_file;
    options.center = &center;
    options.attention = &window;
    options.describe = [this](const fs::path& path) -> tavel::app::VolumeDescription {
      // A missing path gives an empty description, the same picture as a drive that is not
      // attached.
      if (!fs::exists(path)) return {};
      return {"Drive", drive_uuid};
    };
    options.reveal = [this](const fs::path& path) {
      revealed.push_back(path);
      return true;
    };
    options.open = [this](const std::string& target) {
      opened.push_back(target);
      return true;
    };
    options.open_text = [this](const fs::path& path) {
      opened_text.push_back(path);
      return true;
    };
    options.desktop_dir = [this] { return desktop; };
    options.template_file = [this] { return template_file; };
    options.selftest = [this] {
      if (selftest_fails) throw std::runtime_error("cannot make the archive in memory");
      return Json{{"ok", true}};
    };
    options.now_local = [] { return std::string("2026-09-26T14:03:59"); };
    // Hands back no inhibitor, so a test run does not keep the machine awake.
    options.runner.acquire_awake = [](std::string_view) {
      return std::optional<tavel::platform::IdleInhibitor>();
    };
    options.runner.tick_s = 1000.0;
    auto& stages = options.runner.stages;
    stages.resolve = [](const std::string& root, const std::optional<std::string>& out) {
      tavel::intake::Paths paths;
      paths.name = fs::path(root).filename().string();
      paths.sources.root = root;
      // An output folder chosen by the user wins; without one the result goes to TAVEL_TOOLS
      // inside the project.
      paths.out = out ? fs::path(*out) : fs::path(root) / "TAVEL_TOOLS";
      return paths;
    };
    stages.writable_error = [this](const fs::path&) { return unwritable; };
    stages.analyze = [this](const tavel::intake::Sources&, const fs::path&,
                            const tavel::app::AnalysisChoice& choice, const tavel::Log& log,
                            const tavel::analysis::ProgressFn&) {
      // Counted before the gate, so a run that is still held already shows up in the total.
      ++runs;
      {
        // The lock ends with this block, before the gate. Held across the wait, it would block a
        // test that reads the choices while the run stands still.
        std::lock_guard lock(choice_mutex);
        choices.push_back(choice);
      }
      log("analyze: fake");
      gate.pass();
    };
    stages.build = [this](const tavel::intake::Sources&, const fs::path& out, const fs::path& xml,
                          const std::string&, std::int64_t, bool, const tavel::Log&,
                          const tavel::timeline::Exports& exports) {
      {
        std::lock_guard lock(choice_mutex);
        // The export settings are recorded even when no file is to be written, so every build adds
        // one element to each of the three lists.
        formats.push_back(tavel::timeline::formats_text(exports.formats));
        multicam.push_back(exports.multicam);
        recorder_tracks.push_back(exports.recorder_tracks);
      }
      if (!write_xml) return;
      fs::create_directories(out);
      // Holds two marker elements, in line with the "2 cuts" that the success test expects. The
      // xmeml file is the sole output, whatever other formats were requested.
      write_file(
          xml,
          "<xmeml><project><children><sequence><marker/><marker/></sequence></children></project></xmeml>");
    };
    api = std::make_unique<Api>(options);
    api->set_window(&shell);
  }

  // Reads the file from disk each time, so the checks see what was really saved and not what the
  // bridge holds in memory.
  nlohmann::json stored() { return nlohmann::json::parse(read_file(settings_file)); }

  // Runs the open project to its end and returns the finish record.
  Json run_to_end(nlohmann::json gap = 500, nlohmann::json per_cut = false) {
    // Counted before the run starts. A fast run could finish before a later count, and the wait
    // would then look for a call that never comes.
    const std::size_t before = shell.calls_of("rtDone").size();
    api->run(gap, per_cut);
    EXPECT_TRUE(shell.wait_for("rtDone", before + 1));
    return shell.calls_of("rtDone").back().args[0];
  }
};

// Lists the keys in the object's own order, so comparing the result checks the order as well as
// the names.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

}  // namespace

TEST(PageCalls, ArgumentsAsJsonJoinedByCommaAndBlank) {
  // Arguments are separated by a comma and a blank, while quotes and newlines are escaped inside
  // each one. Non-ASCII text stays as it is.
  EXPECT_EQ(tavel::gui::page_call("rtDropped", {"/Volumes/撮影/A", "[drop] \"x\"\n"}),
            "window.rtDropped(\"/Volumes/撮影/A\", \"[drop] \\\"x\\\"\\n\")");
  // Key b stays ahead of a: objects go out in insertion order, not sorted, and without blanks
  // inside.
  EXPECT_EQ(tavel::gui::page_call("rtProgress", {Json{{"b", 1}, {"a", nullptr}}}),
            "window.rtProgress({\"b\":1,\"a\":null})");
  // A log line with broken UTF-8 from a child process still reaches the page.
  const std::string script = tavel::gui::page_call("rtLog", {std::string("bad \xff byte")});
  // The byte FF can never occur in UTF-8, so it arrives as the replacement character U+FFFD and
  // the text around it is kept.
  EXPECT_EQ(parse_call(script).args[0], "bad \xEF\xBF\xBD byte");
}

TEST(PageCalls, StageKeysAndTruthiness) {
  for (auto [stage, key] : std::vector<std::pair<std::string, std::string>>{{"scan", "stage_scan"},
                                                                            {"analyze", "stage_analyze"},
                                                                            {"build", "stage_build"},
                                                                            {"done", "stage_done"},
                                                                            {"resolve", "stage_analyze"},
                                                                            {"", "stage_analyze"}}) {
    // A stage without a key of its own, such as "resolve" or the empty string, falls back to the
    // analysis key.
    EXPECT_EQ(tavel::gui::stage_key(stage), key) << stage;
  }
  for (auto [value, truth] : std::vector<std::pair<nlohmann::json, bool>>{{nullptr, false},
                                                                          {false, false},
                                                                          {0, false},
                                                                          {0.0, false},
                                                                          {"", false},
                                                                          {true, true},
                                                                          {1, true},
                                                                          {-1, true},
                                                                          {"0", true},
                                                                          {"false", true},
                                                                          {nlohmann::json::array(), true}}) {
    // The rules match JavaScript: null, false, zero and the empty string are false, while the
    // strings "0" and "false" and even an empty array are true.
    EXPECT_EQ(tavel::gui::truthy(value), truth) << value.dump();
  }
}

TEST(PageCall, MessagesThatAreNoCallAreRecognised) {
  using nlohmann::json;
  const auto parsed =
      tavel::gui::page_call(json::parse(R"({"id": 7, "method": "set_lang", "params": ["en"]})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->id, 7);
  EXPECT_EQ(parsed->method, "set_lang");
  EXPECT_EQ(parsed->params, json::array({"en"}));
  // Zero is a valid id, and a message without params gets an empty array, so a caller need not
  // tell the two forms apart.
  const auto bare = tavel::gui::page_call(json::parse(R"({"id": 0, "method": "boot"})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->params, json::array());

  // The id must be an integer: text, a fraction, null and a missing id are turned away.
  // 18446744073709551615 is 2^64 - 1, beyond what a signed 64-bit number holds. The method must be
  // a string and the message an object.
  const char* refused[] = {
      R"({"id": "7", "method": "boot"})",
      R"({"id": 7.5, "method": "boot"})",
      R"({"id": null, "method": "boot"})",
      R"({"method": "boot"})",
      R"({"id": 1, "method": 5})",
      R"({"id": 18446744073709551615, "method": "boot"})",
      R"([1, "boot"])",
      R"("boot")",
  };
  for (const char* text : refused) EXPECT_FALSE(tavel::gui::page_call(json::parse(text))) << text;
  // Parsing with exceptions off gives a discarded value for broken text. It has to be refused like
  // any other message that is no call, without throwing.
  EXPECT_FALSE(tavel::gui::page_call(json::parse("{", nullptr, false)));
}

TEST(ResultText, FirstRuleThatApplies) {
  tavel::app::RunResult ok;
  ok.ok = true;
  ok.out_dir = "/p/ShootA/TAVEL_TOOLS";
  ok.xml = "/p/ShootA/TAVEL_TOOLS/ShootA.xml";
  ok.cuts = 12;
  // 187 seconds are 3 minutes and 7 seconds; the seconds are padded to two digits in both
  // languages.
  ok.elapsed_s = 187;
  // For the usual output folder, its name and the file name are enough; the path above it is left
  // out.
  EXPECT_EQ(tavel::gui::result_text(ok, "en"), "TAVEL_TOOLS/ShootA.xml · 12 cuts · 3m 07s");
  EXPECT_EQ(tavel::gui::result_text(ok, "ja"), "TAVEL_TOOLS/ShootA.xml · 12 カット · 3分07秒");
  // Written into a folder chosen elsewhere: the text names that folder.
  tavel::app::RunResult chosen = ok;
  chosen.out_dir = "/elsewhere/ShootA_TAVEL_TOOLS";
  chosen.xml = "/elsewhere/ShootA_TAVEL_TOOLS/ShootA.xml";
  EXPECT_EQ(tavel::gui::result_text(chosen, "en"),
            "/elsewhere/ShootA_TAVEL_TOOLS/ShootA.xml · 12 cuts · 3m 07s");

  // Every timeline file written is named, the others beside the first.
  tavel::app::RunResult three = ok;
  // The first file is shown with its folder and the rest by file name alone, as they share that
  // folder.
  three.files = {ok.xml, "/p/ShootA/TAVEL_TOOLS/ShootA.fcpxml", "/p/ShootA/TAVEL_TOOLS/ShootA.ale"};
  EXPECT_EQ(tavel::gui::result_text(three, "en"),
            "TAVEL_TOOLS/ShootA.xml, ShootA.fcpxml, ShootA.ale · 12 cuts · 3m 07s");

  tavel::app::RunResult blocked;
  // A run that needs another output folder puts the request in the chosen language before the
  // reason, which is passed on unchanged.
  blocked.needs_out_dir = true;
  blocked.message = "Cannot write to /ro (denied)";
  EXPECT_EQ(tavel::gui::result_text(blocked, "en"), "Choose where to save: Cannot write to /ro (denied)");
  EXPECT_EQ(tavel::gui::result_text(blocked, "ja"), "保存先を選ぶ: Cannot write to /ro (denied)");

  tavel::app::RunResult busy;
  // A refused run shows its message as it stands, with nothing added even when the language is
  // Japanese.
  busy.refused = true;
  busy.message = "Another Tavel Tools run is working on /p/TAVEL_TOOLS. Run this again once it has finished";
  EXPECT_EQ(tavel::gui::result_text(busy, "ja"), busy.message);

  // With neither success nor a message, the text says that no XML was made. The next case differs
  // in having a message: it gets the general error text, and the message itself is not shown.
  tavel::app::RunResult no_xml;
  no_xml.out_dir = "/p/TAVEL_TOOLS";
  EXPECT_EQ(tavel::gui::result_text(no_xml, "en"), tavel::i18n::EN().at("result_no_xml"));
  tavel::app::RunResult error;
  error.message = "詳細ログを見てください";
  EXPECT_EQ(tavel::gui::result_text(error, "ja"), tavel::i18n::JA().at("err_generic"));
}

TEST(Boot, StartPayloadInOrderWithStoredProjectReopened) {
  Fixture f;
  // Replaces the fixture's settings before the bridge reads them, so the project counts as left
  // open by an earlier session.
  write_file(f.settings_file, "{\"lang\": \"en\", \"gap\": 24, \"project\": \"" + f.project.string() + "\"}");
  f.start();
  const Json payload = f.api->boot();
  EXPECT_EQ(keys(payload),
            (std::vector<std::string>{"theme", "lang", "gap", "per_cut", "project", "recent", "recent_shown",
                                      "notify", "version", "release_date", "lang_used", "text", "sync_trust",
                                      "judge", "formats", "ltc", "multicam", "recorder_tracks"}));
  // The settings above name none of these options, so this and the following values are the
  // defaults.
  EXPECT_EQ(payload["sync_trust"], "waveform");
  EXPECT_EQ(payload["ltc"], "auto");
  EXPECT_EQ(payload["multicam"], "auto");
  EXPECT_EQ(payload["recorder_tracks"], "mix");
  EXPECT_EQ(payload["formats"], Json::array({"xmeml"}));
  EXPECT_EQ(payload["judge"], "edge");
  EXPECT_EQ(payload["gap"], 24);
  EXPECT_EQ(payload["recent_shown"], 5);
  EXPECT_EQ(payload["version"], "1.0.1");
  EXPECT_EQ(payload["lang_used"], "en");
  EXPECT_EQ(payload["text"]["organize"], "Export XML");
  EXPECT_EQ(payload["notify"], (Json{{"status", "authorized"}, {"on", true}}));
  const Json& project = payload["project"];
  // The page receives both the plain counts and worded forms such as clips, which follow the
  // language in use.
  EXPECT_EQ(keys(project), (std::vector<std::string>{"name", "path", "videos", "wavs", "sheets",
                                                     "sheet_missing", "clips", "audio", "sheets_word"}));
  EXPECT_EQ(project["name"], "ShootA");
  EXPECT_EQ(project["videos"], 1);
  EXPECT_EQ(project["wavs"], 1);
  EXPECT_EQ(project["sheets"], 0);
  EXPECT_EQ(project["sheet_missing"], Json::array());
  EXPECT_EQ(project["clips"], tavel::i18n::count("en", "clip", 1));
  // Reopening put it first in the recent list, with its drive.
  ASSERT_EQ(payload["recent"].size(), 1u);
  EXPECT_EQ(keys(payload["recent"][0]), (std::vector<std::string>{"name", "path", "volume", "volume_uuid",
                                                                  "exported_at", "xml", "connected"}));
  EXPECT_EQ(payload["recent"][0]["volume_uuid"], "UUID-A");
  // Connected because the folder exists and its drive reports the same identifier as the one on
  // the entry.
  EXPECT_EQ(payload["recent"][0]["connected"], true);
}

TEST(Boot, StoredProjectOnAbsentDriveIsKeptForTheNextStart) {
  Fixture f;
  const std::string gone = "/media/not-attached/ShootB";
  write_file(f.settings_file, "{\"lang\": \"en\", \"project\": \"" + gone + "\"}");
  f.start();
  const Json payload = f.api->boot();
  // The page is told that no project is open, yet the stored path survives, so a later start with
  // the drive attached can open it again.
  EXPECT_TRUE(payload["project"].is_null());
  EXPECT_FALSE(f.api->project());
  EXPECT_EQ(f.stored()["project"], gone);
}

TEST(Settings, LanguageThemeAndOptions) {
  Fixture f;
  f.start();
  // The whole file is compared, so any write that alters the settings would show up, not just a
  // changed language.
  const std::string before = read_file(f.settings_file);
  const Json same = f.api->set_lang("fr");
  EXPECT_EQ(same["lang_used"], "en");
  EXPECT_EQ(read_file(f.settings_file), before) << "an unknown language saves nothing";

  const Json ja = f.api->set_lang("ja");
  EXPECT_EQ(keys(ja), (std::vector<std::string>{"lang_used", "text"}));
  EXPECT_EQ(ja["text"]["organize"], "XML を書き出す");
  EXPECT_EQ(f.stored()["lang"], "ja");

  f.api->set_theme("light");
  f.api->set_theme("sepia");
  // The unknown theme "sepia" is ignored and leaves the earlier choice in place.
  EXPECT_EQ(f.stored()["theme"], "light");

  // A window run may use the fused judge; the vision judge stays a
  // command-line matter, and anything unknown is ignored.
  for (const auto& [judge, want] : std::vector<std::pair<nlohmann::json, std::string>>{
           {"fused", "fused"}, {"api", "fused"}, {nullptr, "fused"}, {"edge", "edge"}, {3, "edge"}}) {
    f.api->call("set_judge", Json::array({judge}));
    // The order of the pairs matters: "api" and null expect the "fused" stored before them, and
    // the number 3 expects the "edge" before it.
    EXPECT_EQ(f.stored()["judge"], want) << judge.dump();
  }

  struct Case {
    nlohmann::json gap, per_cut;
    std::int64_t want_gap;
    bool want_per_cut;
  };
  // The rows run in order against one settings file. A gap of -3 is raised to 0, "48" is read as a
  // number, 7.9 is cut to 7 and true counts as 1. Both "abc" and null expect 1, the value already
  // stored by the row before them. The per-cut flag follows the truthiness rules, so "x" is true
  // and null is false.
  const Case cases[] = {
      {-3, true, 0, true},  {"", false, 0, false},      {"48", 1, 48, true},    {7.9, "", 7, false},
      {true, "x", 1, true}, {"abc", nullptr, 1, false}, {nullptr, 0, 1, false},
  };
  for (const auto& c : cases) {
    f.api->set_options(c.gap, c.per_cut);
    EXPECT_EQ(f.stored()["gap"], c.want_gap) << c.gap.dump();
    EXPECT_EQ(f.stored()["per_cut"], c.want_per_cut) << c.per_cut.dump();
  }
}

TEST(Projects, SetProjectTakesAFolderOrTheFolderOfAFile) {
  Fixture f;
  f.start();
  // A path to a file opens the folder that holds it, so the project here is rushes and not ShootA.
  const Json from_file = f.api->set_project((f.project / "rushes" / "A001C002.mov").string());
  EXPECT_EQ(from_file["path"], (f.project / "rushes").string());
  const Json folder = f.api->set_project(f.project.string());
  EXPECT_EQ(folder["path"], f.project.string());
  EXPECT_EQ(f.api->project(), f.project);
  EXPECT_EQ(f.stored()["project"], f.project.string());
  EXPECT_EQ(f.stored()["recent"][0]["path"], f.project.string());

  // An empty path, a folder that does not exist and a value that is no string all give null.
  for (const nlohmann::json& bad :
       {nlohmann::json(""), nlohmann::json((f.dir / "nothing").string()), nlohmann::json(3)}) {
    EXPECT_TRUE(f.api->set_project(bad).is_null()) << bad.dump();
  }
  EXPECT_EQ(f.api->project(), f.project) << "a bad path changes nothing";
}

TEST(Projects, ChooseFolderCancelAndPick) {
  Fixture f;
  f.start();
  // The first dialog is cancelled and the second picks the project, so one test covers both
  // answers.
  f.shell.folders = {std::nullopt, f.project};
  EXPECT_TRUE(f.api->choose_folder().is_null());
  EXPECT_EQ(f.api->choose_folder()["name"], "ShootA");
  // No project was open at either call, so both dialogs got an empty starting path. Once one is
  // open, the next dialog starts in its parent folder.
  EXPECT_EQ(f.shell.folder_starts, (std::vector<fs::path>{fs::path(), fs::path()}));
  f.shell.folders = {std::nullopt};
  f.api->choose_folder();
  EXPECT_EQ(f.shell.folder_starts.back(), f.project.parent_path())
      << "the next shoot is looked for beside this one";
}

TEST(Recent, OpenForgetAndClear) {
  Fixture f;
  f.start();
  const fs::path other = f.dir / "ShootB";
  fs::create_directories(other);
  f.api->set_project(other.string());
  // Opened second, so it stands first in the list and is the current project when the older entry
  // is tried.
  f.api->set_project(f.project.string());
  ASSERT_EQ(f.api->recent().size(), 2u);

  // A path that is not in the list fails without a message, and the answer carries no project key
  // at all; the list comes back unchanged.
  const Json unknown = f.api->open_recent("/nowhere");
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["message"], "");
  EXPECT_FALSE(unknown.contains("project"));
  EXPECT_EQ(unknown["recent"].size(), 2u);

  // Another drive of the same name now holds the path.
  f.drive_uuid = "UUID-OTHER";
  // The folder is still there, but its drive now reports UUID-OTHER while the entry holds UUID-A.
  // Existence alone does not make an entry connected.
  EXPECT_EQ(f.api->recent()[0]["connected"], false);
  const Json other_drive = f.api->open_recent(other.string());
  EXPECT_EQ(other_drive["ok"], false);
  EXPECT_EQ(other_drive["message"], "Please connect Drive");
  // A refused entry leaves the current project open.
  EXPECT_EQ(f.api->project(), f.project);

  // With the matching drive back, the same call succeeds, moves the entry to the front and makes
  // it the current project.
  f.drive_uuid = "UUID-A";
  const Json opened = f.api->open_recent(other.string());
  EXPECT_EQ(keys(opened), (std::vector<std::string>{"ok", "message", "project", "recent"}));
  EXPECT_EQ(opened["ok"], true);
  EXPECT_EQ(opened["recent"][0]["path"], other.string());
  EXPECT_EQ(f.api->project(), other);

  // A vanished folder: the drive's name is missing, so the project's name stands in.
  fs::remove_all(other);
  const Json vanished = f.api->open_recent(other.string());
  EXPECT_EQ(vanished["ok"], false);
  EXPECT_EQ(vanished["message"], "Please connect Drive");

  // An entry can be removed although its folder is gone; the answer is the list that remains.
  EXPECT_EQ(f.api->forget_recent(other.string()).size(), 1u);
  EXPECT_EQ(f.stored()["recent"].size(), 1u);
  EXPECT_EQ(f.api->clear_recent(), Json::array());
  EXPECT_EQ(f.stored()["recent"], nlohmann::json::array());
  EXPECT_TRUE(fs::exists(f.project)) << "the list never touches folders";
}

TEST(Output, ChooseOutNeedsAProjectAndAWritableFolder) {
  Fixture f;
  f.start();
  const fs::path target = f.dir / "elsewhere";
  fs::create_directories(target);
  f.shell.folders = {target};
  // The dialog runs and a folder is picked, but the call still reports false, since the output
  // folder's name is built from an open project.
  EXPECT_FALSE(f.api->choose_out());
  EXPECT_EQ(f.shell.folder_starts, std::vector<fs::path>{fs::path()})
      << "the chooser is shown even without a project, where the toolkit likes";
  EXPECT_FALSE(fs::exists(target / "ShootA_TAVEL_TOOLS")) << "nothing tested without a project";

  f.api->set_project(f.project.string());
  f.shell.folders = {target};
  EXPECT_TRUE(f.api->choose_out());
  // The run does not write straight into the picked folder but into one inside it named after the
  // project, which keeps the output of several projects apart.
  EXPECT_EQ(f.api->out_override(), target / "ShootA_TAVEL_TOOLS");
  EXPECT_EQ(f.shell.folder_starts.back(), f.project.parent_path()) << "the chooser opens beside the project";

  // A file where the folder would go cannot be written.
  write_file(f.dir / "blocked" / "ShootA_TAVEL_TOOLS", "file");
  f.shell.folders = {f.dir / "blocked"};
  EXPECT_FALSE(f.api->choose_out());
  // A failed choice does not replace the earlier one; the reason goes to the page as a log line.
  EXPECT_EQ(f.api->out_override(), target / "ShootA_TAVEL_TOOLS");
  const auto logs = f.shell.calls_of("rtLog");
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs.back().args[0].get<std::string>().find("Cannot write to"), std::string::npos);

  // Opening a project forgets the chosen folder.
  f.api->set_project(f.project.string());
  EXPECT_FALSE(f.api->out_override());
}

TEST(Output, ALanguageChangeRewordsTheProjectAndKeepsTheChosenFolder) {
  Fixture f;
  f.start();
  f.api->set_lang("ja");
  // Kept as the Japanese wording and the original counts, to be compared with the card after the
  // switch.
  const Json opened = f.api->set_project(f.project.string());
  const fs::path target = f.dir / "elsewhere";
  fs::create_directories(target);
  f.shell.folders = {target};
  ASSERT_TRUE(f.api->choose_out());
  // A clip added now is not seen: the card is re-worded, not rescanned.
  write_file(f.project / "late" / "Z999.mov", "");

  const Json en = f.api->set_lang("en");
  EXPECT_EQ(f.api->out_override(), target / "ShootA_TAVEL_TOOLS");
  ASSERT_TRUE(en.contains("project"));
  // The added clip would raise the count if the folder were scanned again, so an equal number
  // shows that the stored counts were reused.
  EXPECT_EQ(en["project"]["videos"], opened["videos"]);
  EXPECT_EQ(en["project"]["path"], opened["path"]);
  EXPECT_EQ(en["project"]["clips"], tavel::i18n::count("en", "clip", opened["videos"].get<std::int64_t>()));
  EXPECT_NE(en["project"]["clips"], opened["clips"]);

  f.api->new_project();
  // Without an open project there is no card to reword, and the answer leaves the key out instead
  // of sending null.
  EXPECT_FALSE(f.api->set_lang("ja").contains("project"));
}

TEST(Settings, ASizeAloneKeepsTheSavedPosition) {
  Fixture f;
  f.start();
  f.api->remember_frame({120, 340, 800, 600});
  // Changes the width and height, while x and y keep the values from the full frame stored just
  // before.
  f.api->remember_size(900, 700);
  EXPECT_EQ(f.stored()["frame_x"], 120);
  EXPECT_EQ(f.stored()["frame_y"], 340);
  EXPECT_EQ(f.stored()["width"], 900);
  EXPECT_EQ(f.stored()["height"], 700);
}

TEST(Runs, SuccessUpdatesRecentBeforeTheResult) {
  Fixture f;
  f.start();
  f.api->set_project(f.project.string());
  const Json done = f.run_to_end(24, true);
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["message"].get<std::string>().rfind("TAVEL_TOOLS/ShootA.xml · 2 cuts · ", 0), 0u) << done;
  EXPECT_EQ(done["xml"], (f.project / "TAVEL_TOOLS" / "ShootA.xml").string());
  EXPECT_EQ(done["needs_out_dir"], false);
  // Other calls are filtered out because log and progress messages may come in between. What
  // counts is that the page has the updated list before it shows the result.
  std::vector<std::string> order;
  for (const auto& call : f.shell.calls()) {
    if (call.function == "rtRecent" || call.function == "rtDone") order.push_back(call.function);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"rtRecent", "rtDone"}));
  const auto recent = f.shell.calls_of("rtRecent")[0].args[0];
  EXPECT_EQ(recent[0]["exported_at"], "2026-09-26T14:03:59");
  EXPECT_EQ(recent[0]["xml"], done["xml"]);
  EXPECT_EQ(f.stored()["gap"], 24);
  EXPECT_EQ(f.stored()["per_cut"], true);
  // The stored judge, sync trust and LTC choice reach the analysis; only known ones are stored.
  f.api->call("set_sync_trust", nlohmann::json::array({"tc"}));
  f.api->call("set_sync_trust", nlohmann::json::array({"sound"}));
  EXPECT_EQ(f.stored()["sync_trust"], "tc");
  f.api->call("set_ltc", nlohmann::json::array({"off"}));
  f.api->call("set_ltc", nlohmann::json::array({"on"}));
  EXPECT_EQ(f.stored()["ltc"], "off");
  // Stored between the two runs, so the first run shows the defaults and the second the changed
  // choices.
  f.api->set_judge("fused");
  f.run_to_end(24, true);
  {
    // Taken because the lists are filled on the run's thread; the same mutex guards them in the
    // fake stages.
    std::lock_guard lock(f.choice_mutex);
    ASSERT_EQ(f.choices.size(), 2u);
    EXPECT_EQ(f.choices[0].judge, "edge");
    EXPECT_EQ(f.choices[0].sync_trust, "waveform");
    EXPECT_EQ(f.choices[0].ltc, "auto");
    EXPECT_EQ(f.choices[1].judge, "fused");
    EXPECT_EQ(f.choices[1].sync_trust, "tc");
    EXPECT_EQ(f.choices[1].ltc, "off");
  }
  // The stored timeline formats reach the build; an empty or unknown choice is not stored.
  f.api->call("set_formats", nlohmann::json::array({nlohmann::json::array({"ale", "xmeml"})}));
  // Neither an empty list nor a plain string replaces the stored formats.
  f.api->call("set_formats", nlohmann::json::array({nlohmann::json::array()}));
  f.api->call("set_formats", nlohmann::json::array({"avid"}));
  // The choice was given as ale, xmeml but is saved as one text with xmeml first, so the order of
  // selection does not matter.
  EXPECT_EQ(f.stored()["formats"], "xmeml,ale");
  // The multicam choice likewise: only "auto" or "off" is stored, and "off" lays out every clip alone.
  f.api->call("set_multicam", nlohmann::json::array({"off"}));
  f.api->call("set_multicam", nlohmann::json::array({"on"}));
  EXPECT_EQ(f.stored()["multicam"], "off");
  // The recorder tracks likewise: only "mix" or "all" is stored, and "all" places every track.
  f.api->call("set_recorder_tracks", nlohmann::json::array({"all"}));
  f.api->call("set_recorder_tracks", nlohmann::json::array({"poly"}));
  EXPECT_EQ(f.stored()["recorder_tracks"], "all");
  const Json third = f.run_to_end(24, true);
  EXPECT_EQ(third["files"], Json::array({third["xml"]}));  // the fake build writes the xmeml only
  {
    std::lock_guard lock(f.choice_mutex);
    // One element per run: the first two runs used the default, and the choices made after them
    // reach the third.
    EXPECT_EQ(f.formats, (std::vector<std::string>{"xmeml", "xmeml", "xmeml,ale"}));
    EXPECT_EQ(f.multicam, (std::vector<bool>{true, true, false}));
    using tavel::timeline::RecorderTracks;
    EXPECT_EQ(f.recorder_tracks,
              (std::vector<RecorderTracks>{RecorderTracks::mix, RecorderTracks::mix, RecorderTracks::all}));
  }
  // In front: nothing posted, the log says so.
  EXPECT_TRUE(f.center.posted.empty());
  const auto logs = f.api->log_entries();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Notification: frontmost"), logs.end());

  // Reopening keeps the export on the entry.
  f.api->set_project(f.project.string());
  // Opening the project moves or refreshes its entry without clearing the time of the last export.
  EXPECT_EQ(f.stored()["recent"][0]["exported_at"], "2026-09-26T14:03:59");
}

TEST(Runs, AFolderBusyWithAnotherRunSaysSoInTheLocksOwnWords) {
  Fixture f;
  const fs::path out = f.project / "TAVEL_TOOLS";
  // Another run, in a process of its own (this process's own locks never conflict).
  int ready[2];
  int finish[2];
  // Two pipes keep the processes in step: one tells the test that the lock is held, the other
  // tells the child that it may let go.
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    try {
      // Lives until the end of the try block, so the lock is still held while the child waits for
      // the byte on the second pipe.
      const tavel::app::ProjectLock lock = tavel::app::lock_project(out);
      (void)!::write(ready[1], "x", 1);
      char byte = 0;
      (void)!::read(finish[0], &byte, 1);
    } catch (...) {
    }
    ::_exit(0);
  }
  char byte = 0;
  // Waiting for the byte is essential: a run started earlier could take the lock before the other
  // process does.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  f.start();
  f.api->set_project(f.project.string());
  const Json refused = f.run_to_end();
  (void)!::write(finish[1], "x", 1);
  ::waitpid(other, nullptr, 0);
  for (const int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);

  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["message"],
            tavel::i18n::fill(tavel::i18n::EN().at("err_project_busy"), {{"path", out.string()}}));
  // The refusal comes before the analysis starts, so the fake stage was never entered.
  EXPECT_EQ(f.runs, 0);
}

TEST(Runs, FailuresLeaveTheRecentListAlone) {
  Fixture f;
  f.start();
  f.api->set_project(f.project.string());
  // With the window in the background, the result is announced by a notification, which the next
  // checks rely on.
  f.window.front = false;
  f.unwritable = "Cannot write to /ro (denied)";
  const Json blocked = f.run_to_end();
  EXPECT_EQ(blocked["ok"], false);
  EXPECT_EQ(blocked["needs_out_dir"], true);
  EXPECT_EQ(blocked["message"], "Choose where to save: Cannot write to /ro (denied)");
  ASSERT_EQ(f.center.posted.size(), 1u);
  EXPECT_EQ(f.center.posted[0].first, tavel::i18n::EN().at("notify_ng_title"));

  // The folder becomes writable again, and the second run fails in a different way: its stages
  // finish but leave no file.
  f.unwritable.reset();
  f.write_xml = false;
  const Json no_xml = f.run_to_end();
  EXPECT_EQ(no_xml["message"], tavel::i18n::EN().at("result_no_xml"));
  EXPECT_TRUE(f.shell.calls_of("rtRecent").empty());
  // The entry was made when the project was opened. Its export time stays empty, as neither run
  // produced a file.
  EXPECT_EQ(f.stored()["recent"][0]["exported_at"], "");
  const auto logs = f.api->log_entries();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Notification: notification+dock"), logs.end());
}

TEST(Runs, OneRunAtATimeAndWhatIsRefusedMeanwhile) {
  Fixture f;
  f.start();
  f.api->run(500, false);
  EXPECT_EQ(f.runs, 0) << "no project, no run";

  f.api->set_project(f.project.string());
  // Closed before the run starts; set later, the run might already have passed the gate and
  // finished.
  f.gate.closed = true;
  f.api->run(500, false);
  // From here the run is known to stand inside the analysis, so the following checks meet a busy
  // bridge without depending on timing.
  f.gate.wait_entered();
  EXPECT_TRUE(f.api->busy());
  f.api->run(12, true);  // the second press only stores its options
  EXPECT_EQ(f.stored()["gap"], 12);

  // A running project cannot be put away: the call reports false and the project stays open.
  EXPECT_FALSE(f.api->new_project());
  EXPECT_EQ(f.api->project(), f.project);

  f.shell.confirm_answer = false;
  // While a run is active, closing asks first, and the answer decides: a no keeps the window open,
  // a yes lets it close.
  EXPECT_FALSE(f.api->on_closing());
  EXPECT_EQ(f.shell.confirm_title, "Tavel Tools");
  EXPECT_EQ(f.shell.confirm_text, tavel::i18n::EN().at("quit_confirm"));
  f.shell.confirm_answer = true;
  EXPECT_TRUE(f.api->on_closing());

  f.gate.open();
  EXPECT_TRUE(f.shell.wait_for("rtDone"));
  EXPECT_EQ(f.runs, 1);
  // A single result shows that the second press was neither started nor queued for later.
  EXPECT_EQ(f.shell.calls_of("rtDone").size(), 1u);
  const int asked = f.shell.confirms;
  EXPECT_TRUE(f.api->on_closing());
  EXPECT_EQ(f.shell.confirms, asked) << "idle: closes without asking";

  EXPECT_TRUE(f.api->new_project());
  EXPECT_FALSE(f.api->project());
  EXPECT_EQ(f.stored()["project"], "");
  // Putting the project away also clears the last result, while the recent list keeps its entry.
  EXPECT_EQ(f.api->last().xml, "");
  EXPECT_EQ(f.stored()["recent"].size(), 1u);
}

TEST(Runs, ProgressCarriesTheStageKey) {
  Fixture f;
  f.start();
  f.api->set_project(f.project.string());
  f.run_to_end();
  const auto progress = f.shell.calls_of("rtProgress");
  ASSERT_FALSE(progress.empty());
  for (const auto& call : progress) {
    const Json record = call.args[0];
    // The key is added after the runner's own fields and matches the record's stage, so the page
    // can look up its text directly.
    ASSERT_EQ(keys(record).back(), "key");
    EXPECT_EQ(record["key"], tavel::gui::stage_key(record["stage"].get<std::string>()));
  }
  EXPECT_EQ(progress.back().args[0]["key"], "stage_done");
}

TEST(Runs, PermissionIsAskedOnceAtTheFirstRun) {
  Fixture f;
  // Set before the start, so the bridge finds a system that has not asked the user yet.
  f.center.status = "not_determined";
  f.start();
  EXPECT_EQ(f.api->boot()["notify"], (Json{{"status", "not_determined"}, {"on", false}}));
  f.api->set_project(f.project.string());
  f.run_to_end();
  // Waited for separately, because the answer comes from a thread of its own and may arrive after
  // the run's result.
  ASSERT_TRUE(f.shell.wait_for("rtNotify"));
  EXPECT_EQ(f.shell.calls_of("rtNotify")[0].args[0], (Json{{"status", "authorized"}, {"on", true}}));
  f.run_to_end();
  f.api.reset();  // joins the question's thread
  EXPECT_EQ(f.center.questions, 1);
  // Checked once the thread is joined, so a late second answer could not slip past the count.
  EXPECT_EQ(f.shell.calls_of("rtNotify").size(), 1u);
}

TEST(ResultCard, RevealAndReport) {
  Fixture f;
  f.start();
  f.api->reveal_xml();
  EXPECT_TRUE(f.revealed.empty());
  EXPECT_TRUE(f.opened.empty());
  write_file(f.dir / "report.md", "not ours");  // a report.md beside the working folder is not the run's
  const fs::path cwd = fs::current_path();
  // Without a run there is no output folder, and a bare "report.md" would resolve against the
  // working folder. Moving there puts an unrelated report in reach, so opening it would show up.
  // The old folder is restored before the checks.
  fs::current_path(f.dir.path());
  f.api->open_report();
  fs::current_path(cwd);
  EXPECT_TRUE(f.opened_text.empty());
  EXPECT_EQ(f.api->log_entries().back(), "Not there yet: report.md");

  f.api->set_project(f.project.string());
  const Json done = f.run_to_end();
  f.api->reveal_xml();
  ASSERT_EQ(f.revealed.size(), 1u);
  EXPECT_EQ(f.revealed[0], done["xml"].get<std::string>());
  f.api->open_report();
  // A run leaves its output folder known, so the log line now carries the full path of the
  // expected report.
  EXPECT_EQ(f.api->log_entries().back(),
            "Not there yet: " + (f.project / "TAVEL_TOOLS" / "report.md").string());
  write_file(f.project / "TAVEL_TOOLS" / "report.md", "# report");
  f.api->open_report();
  EXPECT_EQ(f.opened_text, (std::vector<fs::path>{f.project / "TAVEL_TOOLS" / "report.md"}));
  // The page goes to the default browser, through the same opener as folders and links.
  f.api->open_html_report();
  EXPECT_EQ(f.api->log_entries().back(),
            "Not there yet: " + (f.project / "TAVEL_TOOLS" / "report.html").string());
  EXPECT_TRUE(f.opened.empty());
  write_file(f.project / "TAVEL_TOOLS" / "report.html", "<!DOCTYPE html>");
  f.api->open_html_report();
  EXPECT_EQ(f.opened, (std::vector<std::string>{(f.project / "TAVEL_TOOLS" / "report.html").string()}));
  f.opened.clear();

  // With the XML gone there is nothing to select in its folder, so the output folder itself is
  // opened instead.
  fs::remove(done["xml"].get<std::string>());
  f.api->reveal_xml();
  EXPECT_EQ(f.opened, (std::vector<std::string>{(f.project / "TAVEL_TOOLS").string()}));
}

TEST(LogBuffer, KeepsTheLastEntriesWholeAndForwardsEach) {
  Fixture f;
  f.start();
  for (int i = 0; i < 2005; ++i) f.api->log("line " + std::to_string(i));
  f.api->log("report\nwith two lines");
  const auto entries = f.api->log_entries();
  ASSERT_EQ(entries.size(), 2000u);
  EXPECT_EQ(entries.front(), "line 6");
  EXPECT_EQ(entries.back(), "report\nwith two lines");
  // The page gets a line break after the entry, while the buffer keeps the text without one. The
  // two-line report counts as a single entry.
  EXPECT_EQ(f.shell.calls_of("rtLog").back().args[0], "report\nwith two lines\n");

  // Without a window the buffer still fills and nothing fails.
  f.api->set_window(nullptr);
  f.api->log("quiet");
  EXPECT_EQ(f.api->log_entries().back(), "quiet");
}

TEST(Drops, PathOrFailureReachesThePage) {
  Fixture f;
  f.start();
  // An event without any files stands for a drop whose path cannot be found; the page then gets an
  // empty path and an explanation.
  f.api->dropped(nlohmann::json::object());
  f.api->dropped(
      {{"dataTransfer",
        {{"files",
          {{{"name", "A001C002.mov"}, {"fullPath", (f.project / "rushes" / "A001C002.mov").string()}}}}}}});
  const auto drops = f.shell.calls_of("rtDropped");
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[0].args, (Json{"", tavel::i18n::EN().at("log_drop_path_failed")}));
  const std::string folder = (f.project / "rushes").string();
  // The dropped item was a file, but the page receives the folder around it, once as the path and
  // once inside the log text.
  EXPECT_EQ(drops[1].args, (Json{folder, "[drop] " + folder}));
}

TEST(Support, ExportTemplate) {
  Fixture f;
  f.start();
  // No save answer is prepared, so the dialog counts as cancelled: not ok, but with an empty
  // message because nothing went wrong.
  const Json cancelled = f.api->export_template();
  EXPECT_EQ(cancelled, (Json{{"ok", false}, {"message", ""}}));
  EXPECT_EQ(f.stored().value("template_dir", ""), "");
  ASSERT_EQ(f.shell.save_dialogs.size(), 1u);
  EXPECT_EQ(f.shell.save_dialogs[0].second, "script_sheet_v3.xlsx");

  const fs::path target = f.dir / "Sheets" / "mine.xlsx";
  fs::create_directories(target.parent_path());
  f.shell.save_answer = target;
  const Json saved = f.api->export_template();
  EXPECT_EQ(saved, (Json{{"ok", true}, {"message", "Template saved: " + target.string()}}));
  EXPECT_EQ(read_file(target), "template bytes");
  // The copy keeps the template's modification time as well as its bytes.
  EXPECT_EQ(fs::last_write_time(target), fs::last_write_time(f.template_file));
  EXPECT_EQ(f.stored()["template_dir"], target.parent_path().string());
  EXPECT_EQ(f.revealed.back(), target);

  // No folders are made for the file: a missing folder is a failure with a reason.
  f.shell.save_answer = f.dir / "absent" / "t.xlsx";
  const Json failed = f.api->export_template();
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["message"].get<std::string>().rfind("Could not save the template: ", 0), 0u) << failed;
  // The failed attempt does not change the remembered folder, which still points to the last
  // successful save.
  EXPECT_EQ(f.stored()["template_dir"], target.parent_path().string());
  ASSERT_EQ(f.shell.save_dialogs.size(), 3u);
  EXPECT_EQ(f.shell.save_dialogs[2].first, target.parent_path())
      << "the next dialog opens where the last went";
}

TEST(Support, ReportBugSendsOnlyErrorLines) {
  Fixture f;
  f.start();
  // A report can be opened with no error in the log; the later call shows how logged errors are
  // added to it.
  EXPECT_EQ(f.api->report_bug(),
            (Json{{"ok", true}, {"message", tavel::i18n::EN().at("support_report_opened")}}));
  ASSERT_EQ(f.opened.size(), 1u);
  EXPECT_EQ(f.opened[0].rfind("mailto:", 0), 0u);

  // Of these four lines the second and third belong in the mail. The match is case-sensitive, so
  // the capitals in the last one keep it out.
  f.api->log("analyze: ok");
  f.api->log("build error: disk full");
  f.api->log("書き出しに失敗");
  f.api->log("ERROR in caps is not matched");
  f.api->report_bug();
  const std::string& mail = f.opened.back();
  // Repeats the percent-encoding expected in the mail link: letters, digits and _ . - ~ stay,
  // every other byte becomes % and two capital hex digits. A blank turns into %20, and 書 into
  // %E6%9B%B8.
  const auto encoded = [](std::string_view text) {
    std::string out;
    // Read as unsigned because bytes above 127 could otherwise be negative, which isalnum does not
    // accept and which would print as more than two hex digits.
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
        out += static_cast<char>(c);
      } else {
        // Room for the percent sign, two digits and the terminating zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  };
  EXPECT_NE(mail.find(encoded("build error: disk full")), std::string::npos);
  EXPECT_NE(mail.find(encoded("書き出しに失敗")), std::string::npos);
  EXPECT_EQ(mail.find(encoded("analyze: ok")), std::string::npos);
  EXPECT_EQ(mail.find(encoded("ERROR in caps")), std::string::npos);
}

TEST(Support, ExportDiagnostics) {
  Fixture f;
  f.start();
  f.api->log("analyze: fine");
  const Json saved = f.api->export_diagnostics();
  EXPECT_EQ(saved["ok"], true) << saved;
  ASSERT_EQ(f.revealed.size(), 1u);
  // The fixture never creates its Desktop folder, so a successful save also shows that the folder
  // is made when missing.
  EXPECT_EQ(f.revealed[0].parent_path(), f.desktop);
  EXPECT_TRUE(fs::is_regular_file(f.revealed[0]));
  EXPECT_EQ(saved["message"], "Saved " + f.revealed[0].filename().string() + " to your Desktop");

  // A file where the Desktop folder should be.
  fs::remove_all(f.desktop);
  write_file(f.desktop, "not a folder");
  const Json failed = f.api->export_diagnostics();
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["message"].get<std::string>().rfind("Could not write the diagnostics file (", 0), 0u)
      << failed;

  // A failure while the archive is made is a message too, not a rejected call.
  f.selftest_fails = true;
  const Json broken = f.api->call("export_diagnostics", nlohmann::json::array());
  EXPECT_EQ(broken["ok"], false);
  // The Desktop is still blocked by a file here, yet the message carries the archive's own error,
  // so making the archive comes before writing it.
  EXPECT_EQ(broken["message"], "Could not write the diagnostics file (cannot make the archive in memory)");
}

TEST(Protocol, CallByNameWithPositionalArguments) {
  Fixture f;
  f.start();
  EXPECT_EQ(f.api->call("set_project", nlohmann::json::array({f.project.string()}))["name"], "ShootA");
  f.api->call("set_options", nlohmann::json::array({"30"}));  // a missing per-cut flag reads as false
  EXPECT_EQ(f.stored()["gap"], 30);
  EXPECT_EQ(f.api->call("busy", nlohmann::json::array()), false);
  // Null in place of the argument array is accepted for a method without arguments, and a method
  // with nothing to return answers null.
  EXPECT_TRUE(f.api->call("seen", nullptr).is_null());
  // The bridge has this method, but the page may not call it by name: it gets the same exception
  // as a name that does not exist.
  EXPECT_THROW(f.api->call("on_closing", nlohmann::json::array()), std::invalid_argument);
  EXPECT_THROW(f.api->call("__init__", nlohmann::json::array()), std::invalid_argument);
}
