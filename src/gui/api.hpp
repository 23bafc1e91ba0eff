// The bridge between the window's page and the host: the one object whose
// methods the page calls (with JSON arguments and results), and the calls the
// host makes into the page (window.rtLog(...) and its five siblings). All
// decisions live here; the page only shows what it is given. Also the end of
// a run (result card text, recent list, finish notice) and the support
// actions of the settings sheet.
//
// Threads: page calls arrive on the window's worker threads, several at a
// time; the runner calls the log, progress and finish handlers from its own
// threads. The settings record has its own lock (SettingsStore); the log
// buffer and the fields project / out_override / last share one more.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/shell.hpp"
#include "tavel/app/dropped.hpp"
#include "tavel/app/notify.hpp"
#include "tavel/app/runner.hpp"
#include "tavel/app/settings.hpp"
#include "tavel/app/volume.hpp"

namespace tavel::gui {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view TITLE = "Tavel Tools";

// The page's stage-line key for a progress stage; any unknown stage reads as
// the analysis.
std::string_view stage_key(std::string_view stage);

// The script that calls window.<function>(args...) in the page: each argument
// as JSON (non-ASCII kept as is, invalid UTF-8 replaced), joined by ", ".
std::string page_call(std::string_view function, const std::vector<Json>& args);

// null, false, 0, 0.0 and "" are false; any other value is true.
bool truthy(const nlohmann::json& value);

// The result card's text for a finished run in `lang` ("ja" or "en").
std::string result_text(const app::RunResult& result, std::string_view lang);

// One call of the page: {id, method, params}.
struct PageCall {
  std::int64_t id = 0;
  std::string method;
  nlohmann::json params = nlohmann::json::array();
};
// Nothing for a message that is not a call (not an object, an id that is not a
// whole number, a method that is not text): the window logs it and goes on.
std::optional<PageCall> page_call(const nlohmann::json& message);

// Everything outside the bridge that it reaches, replaceable for tests.
struct ApiOptions {
  std::filesystem::path settings_path = app::settings_path();
  app::RunnerOptions runner;
  // The notification service (null: none) and the window's attention request
  // (null: the application counts as in front). Both outlive the Api.
  app::NotificationCenter* center = nullptr;
  app::Attention* attention = nullptr;
  app::Describe describe = app::describe;
  app::DragRecord drag_record;
  std::function<bool(const std::filesystem::path&)> reveal;
  std::function<bool(const std::string&)> open;
  std::function<bool(const std::filesystem::path&)> open_text;
  std::function<std::filesystem::path()> desktop_dir;
  std::function<std::filesystem::path()> template_file;
  std::function<Json()> selftest;
  // Local time now as 2026-09-26T14:03:59.
  std::function<std::string()> now_local;
};

// The platform's real facilities for every member left empty.
ApiOptions with_system_defaults(ApiOptions options);

class Api {
 public:
  explicit Api(ApiOptions options = with_system_defaults({}));
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // Set once the window exists; until then calls into the page are skipped.
  // The shell must outlive the Api or be reset to null first.
  void set_window(Shell* shell);

  // A page call by name with its positional arguments (an array; missing
  // arguments read as null). Throws std::invalid_argument for a name that is
  // not part of the protocol.
  Json call(std::string_view method, const nlohmann::json& params);

  // Host methods (see the page protocol).
  Json boot();
  Json set_lang(const nlohmann::json& lang);
  void set_theme(const nlohmann::json& theme);
  void set_options(const nlohmann::json& gap, const nlohmann::json& per_cut);
  // The picture judge of window runs: one of app::WINDOW_JUDGES; anything
  // else is ignored.
  void set_judge(const nlohmann::json& judge);
  // Stores one of analysis::SYNC_TRUSTS; anything else is ignored.
  void set_sync_trust(const nlohmann::json& trust);
  // Whether window runs read LTC: one of analysis::LTC_MODES; anything else
  // is ignored.
  void set_ltc(const nlohmann::json& mode);
  void set_multicam(const nlohmann::json& mode);
  // The recorder WAV's tracks window runs place: one of
  // timeline::RECORDER_TRACKS_NAMES; anything else is ignored.
  void set_recorder_tracks(const nlohmann::json& layout);
  // The timeline files of window runs: a list of timeline::EXPORT_FORMAT_NAMES
  // (an array of names, or one comma-separated text). An empty or unknown
  // choice is ignored, so a run always writes at least one file.
  void set_formats(const nlohmann::json& formats);
  Json choose_folder();
  Json set_project(const nlohmann::json& path);
  Json recent();
  Json open_recent(const nlohmann::json& path);
  Json forget_recent(const nlohmann::json& path);
  Json clear_recent();
  bool new_project();
  bool choose_out();
  void run(const nlohmann::json& gap, const nlohmann::json& per_cut);
  bool busy() const;
  Json export_template();
  void reveal_xml();
  void open_report();
  // report.html in the default browser.
  void open_html_report();
  Json notify_state();
  Json open_notify_settings();
  void seen();
  Json report_bug();
  Json export_diagnostics();

  // Called by the window, not the page.
  void dropped(const nlohmann::json& event);
  bool on_closing();
  // Installs the banner-click handler (once the page has loaded).
  bool install_tap_handler();

  // Log forwarding: the buffer, then the page.
  void log(std::string_view entry);
  std::vector<std::string> log_entries() const;
  // The runner's finish and progress handlers.
  void finished(const app::RunResult& result);
  void progress(const app::RunProgress& progress);

  app::Settings settings() const;
  // Stores the window frame (absolute, y upward) and saves the settings.
  void remember_frame(const app::Rect& frame);
  // Stores the size alone, keeping the stored position: where the window
  // system does not tell a window where it is (Wayland).
  void remember_size(std::int64_t width, std::int64_t height);
  std::optional<std::filesystem::path> project() const;
  std::optional<std::filesystem::path> out_override() const;
  app::RunResult last() const;

 private:
  // The last run's output file `name`, handed to `open`; a log line instead
  // when it is not there.
  void open_output(std::string_view name, const std::function<bool(const std::filesystem::path&)>& open);
  void page(std::string_view function, const std::vector<Json>& args);
  // What a scan of the open project found: enough to word its card again in
  // another language without scanning again.
  struct ProjectScan {
    std::filesystem::path folder;
    std::size_t videos = 0;
    std::size_t wavs = 0;
    std::size_t sheets = 0;
    std::vector<std::string> missing;  // canonical names of missing required columns
  };
  // Scans `folder` and remembers what it found.
  Json project_payload(const std::filesystem::path& folder);
  static Json project_words(const ProjectScan& scan);
  std::filesystem::path beside_project() const;
  Json recent_entries(const std::vector<app::Recent>& list) const;
  void ask_permission();

  ApiOptions options_;
  std::atomic<Shell*> shell_{nullptr};
  // Stores the text `value` in `field` when it is one of `known`; anything
  // else is ignored.
  template <std::size_t N>
  void store_one_of(const nlohmann::json& value, const std::array<std::string_view, N>& known,
                    std::string app::Settings::*field);

  app::SettingsStore store_;
  app::Notifier notifier_;

  mutable std::mutex mutex_;  // guards the fields below
  std::deque<std::string> log_;
  std::optional<std::filesystem::path> project_;
  std::optional<std::filesystem::path> out_override_;
  std::optional<ProjectScan> scan_;
  app::RunResult last_;

  std::mutex ask_mutex_;  // guards the permission question's thread
  std::thread asker_;
  std::shared_ptr<std::atomic<bool>> asking_;

  // Last, so that it is destroyed first: its destructor waits for a run whose
  // handlers still use everything above.
  std::unique_ptr<app::Runner> runner_;
};

}  // namespace tavel::gui
