// The self-test: the packaged program examines itself from inside — which
// ffmpeg it would start and whether that build is LGPL, whether the licence
// notices that must travel with FFmpeg are in the bundle, and whether desktop
// notifications work for this process. Its one output is a JSON report.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tavel/media/process.hpp"

namespace tavel::app::selftest {

inline constexpr std::string_view LGPL = "GNU Lesser General Public License";
inline constexpr std::string_view GPL_ONLY = "GNU General Public License";
inline constexpr std::chrono::milliseconds FFMPEG_LIMIT{20000};
// The notices that must ship beside a bundled FFmpeg, in report order.
inline constexpr std::string_view NOTICE_FILES[] = {"LICENSE.ffmpeg", "THIRD_PARTY.md"};
inline constexpr std::string_view NOTIFY_TITLE = "Tavel Tools";
inline constexpr std::string_view NOTIFY_BODY = "selftest";

// What the self-test looks at. system() describes this process; tests build
// their own (a fake ffmpeg, a fake bundle, fake notifications).
struct Host {
  // The packaged application's tool folder; nothing when running from loose sources.
  std::optional<std::filesystem::path> bundle_bin;
  // The ffmpeg that media access would start.
  std::string ffmpeg;
  // How ffmpeg is started (environment); the time limit is set by the check.
  media::RunOptions run_options;
  std::chrono::milliseconds limit = FFMPEG_LIMIT;
  // Whether the process runs as an installed application with an id.
  bool bundled = false;
  std::function<std::string()> notify_status;
  std::function<bool(std::string_view title, std::string_view body)> notify_post;
};

Host system();

// The bundle's resources folder: the folder that holds the tool folder
// (Contents/Resources beside Resources/bin; lib/tavel-tools beside
// lib/tavel-tools/bin on Linux).
std::filesystem::path resources_dir(const std::filesystem::path& bundle_bin);

// The "ffmpeg" object: path, bundled, lgpl, banner, and error when ffmpeg
// cannot be run within the limit.
nlohmann::ordered_json ffmpeg_check(const Host& host);
// The "licenses" object.
nlohmann::ordered_json licenses_check(const Host& host);
// The whole report; with `do_notify` a bundled process posts one notification.
nlohmann::ordered_json report(const Host& host, bool do_notify = false);
nlohmann::ordered_json report(bool do_notify = false);

// Whether a report passes: an LGPL ffmpeg and, when a test notification was
// asked for in a bundled process, that it was posted.
bool passes(const nlohmann::ordered_json& report);

// Writes the report (one blank per level) and a newline to `out`; returns the
// exit status, 0 when it passes, else 1.
int main(const Host& host, bool do_notify, std::ostream& out);
int main(bool do_notify = false);

}  // namespace tavel::app::selftest
