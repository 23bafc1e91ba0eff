// The window's remembered state: theme, language, timeline options, the open
// project, recent projects, the template folder and the window frame; the
// file settings.json that holds it; the reading rules that turn any file
// content, however damaged, into a usable record; and the choice of the
// window frame to restore on the screens present.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavel/analysis/sound/ltc.hpp"
#include "tavel/analysis/sync_record.hpp"
#include "tavel/timeline/exports.hpp"

namespace tavel::app {

inline constexpr std::array<std::string_view, 3> THEMES = {"light", "dark", "auto"};
inline constexpr std::array<std::string_view, 3> LANGS = {"ja", "en", "auto"};
inline constexpr std::string_view DEFAULT_THEME = "dark";
// The picture judges a window run can use; the first is the default.
inline constexpr std::array<std::string_view, 2> WINDOW_JUDGES = {"edge", "fused"};
// Window sizes in points, width x height.
struct Size {
  std::int64_t width;
  std::int64_t height;
};
inline constexpr Size DEFAULT_SIZE{560, 620};
inline constexpr Size MIN_SIZE{520, 560};  // also the window's minimum size
inline constexpr std::int64_t DEFAULT_WIDTH = DEFAULT_SIZE.width;
inline constexpr std::int64_t DEFAULT_HEIGHT = DEFAULT_SIZE.height;
inline constexpr std::int64_t MIN_WIDTH = MIN_SIZE.width;
inline constexpr std::int64_t MIN_HEIGHT = MIN_SIZE.height;
inline constexpr std::int64_t DEFAULT_GAP = 500;  // frames between cuts
// Height of the band at the top of a frame that must lie on a screen, and the
// least horizontal overlap of that band with the screen, in points.
inline constexpr std::int64_t TITLEBAR = 28;
inline constexpr std::int64_t GRAB = 80;
inline constexpr std::size_t MAX_RECENT = 20;
inline constexpr std::size_t RECENT_SHOWN = 5;  // shown before the list is unfolded

// One recent project: an index card only (its outputs stay in the project).
struct Recent {
  std::string name;         // folder name shown in the list
  std::string path;         // absolute folder path; identifies the entry
  std::string volume;       // name of the volume that held it when last touched
  std::string volume_uuid;  // tells apart two drives of the same name
  std::string exported_at;  // local time of the last successful export, 2026-09-26T14:03:59; "" if never
  std::string xml;          // XML written by that export
};

struct Settings {
  std::string theme{DEFAULT_THEME};
  std::string lang = "auto";
  std::string project;  // open project folder, "" when none
  std::int64_t gap = DEFAULT_GAP;
  bool per_cut = false;
  std::string judge{WINDOW_JUDGES[0]};  // the picture judge of window runs
  // Window frame in the window system's absolute coordinates (origin at the
  // bottom-left of the main screen, y upward); no position stored yet when absent.
  std::optional<std::int64_t> frame_x;
  std::optional<std::int64_t> frame_y;
  std::int64_t width = DEFAULT_WIDTH;
  std::int64_t height = DEFAULT_HEIGHT;
  std::string template_dir;
  std::vector<Recent> recent;  // newest first, at most MAX_RECENT, paths unique
  // Whose offset a confident mismatch of timecode and camera sound places:
  // one of analysis::SYNC_TRUSTS. Stored after everything else.
  std::string sync_trust{analysis::DEFAULT_SYNC_TRUST};
  // Timeline files of window runs, comma-separated names of
  // timeline::EXPORT_FORMAT_NAMES; at least one.
  std::string formats{timeline::DEFAULT_EXPORT_FORMATS};
  // Whether window runs read LTC from the camera's sound: one of
  // analysis::LTC_MODES, as `--ltc` on the command line.
  std::string ltc{analysis::LTC_AUTO};
  // Whether window runs join the angles of a take shot by several cameras:
  // one of timeline::MULTICAM_MODES, as `--multicam` on the command line.
  std::string multicam{timeline::MULTICAM_AUTO};
  // The recorder WAV's tracks window runs place: one of
  // timeline::RECORDER_TRACKS_NAMES, as `--recorder-tracks` on the command line.
  std::string recorder_tracks{timeline::RECORDER_TRACKS_NAMES[0]};
};

// A rectangle in absolute coordinates: a window frame or a screen's full frame.
struct Rect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const Rect&) const = default;
};

// <support folder>/ORVANE/tavel-tools/settings.json.
std::filesystem::path settings_path();

// The record in the file; every default when the file is missing, unreadable
// or not JSON. Never fails.
Settings load();
Settings load(const std::filesystem::path& path);

// Writes the whole record through a temporary file renamed over the old one,
// creating the folder. Never fails: on any file-system failure the previous
// file stays as it was and nothing is reported.
void save(const Settings& settings);
void save(const Settings& settings, const std::filesystem::path& path);

// A valid record from any decoded JSON value, field by field.
Settings from_dict(const nlohmann::json& value);
nlohmann::ordered_json to_dict(const Settings& settings);
nlohmann::ordered_json to_dict(const Recent& recent);
// The file's text: one-space indentation, UTF-8 as it is, no final newline.
std::string to_text(const Settings& settings);

// An entry from a decoded value; nothing when it is not an object or its
// `path` is not a non-empty string.
std::optional<Recent> recent_from_dict(const nlohmann::json& value);

// The list with `entry` first. An entry already there for the same path lends
// its export date and XML when `entry` has none (reopening a project keeps its
// last export). At most `limit` entries.
std::vector<Recent> touch_recent(const std::vector<Recent>& list, Recent entry,
                                 std::size_t limit = MAX_RECENT);
// The list without entries of `path` (the folder itself is not touched).
std::vector<Recent> remove_recent(const std::vector<Recent>& list, std::string_view path);

// Folder in which the template save dialog opens: the stored folder (with ~
// expanded) when it exists, else Downloads when it exists, else home.
std::filesystem::path template_start_dir(const Settings& settings);

// The frame to restore on `screens` (main screen first), or nothing when
// there is no screen. The stored frame when its title bar can be grabbed on
// some screen, else the stored size centred on the main screen.
std::optional<Rect> window_frame(const Settings& settings, const std::vector<Rect>& screens);
bool grabbable(const Rect& frame, const std::vector<Rect>& screens);
Rect centred(std::int64_t width, std::int64_t height, const Rect& screen);

// Whole-number reading of a settings value: numbers cut toward zero, true/false
// as 1/0, strings of decimal digits with optional sign and blanks; nothing
// for anything else.
std::optional<std::int64_t> to_whole(const nlohmann::json& value);

// The one record of a running window and its file. Changes and saves take
// turns under one lock, so two saves never write the temporary file at once
// and a save never sees a half-changed record. Safe from any thread.
class SettingsStore {
 public:
  // Loads `path` (default settings_path()).
  SettingsStore();
  explicit SettingsStore(std::filesystem::path path);

  Settings get() const;
  // Applies `change` to the record and saves the whole record, under the lock.
  // Returns the record as saved.
  Settings update(const std::function<void(Settings&)>& change);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;  // guards settings_ and the file
  Settings settings_;
};

}  // namespace tavel::app
