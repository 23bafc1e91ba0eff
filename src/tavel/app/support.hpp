// The content of the two support actions: a problem-report mail draft the
// user's mail program opens (the program never sends mail itself), and a
// diagnostics archive written to the Desktop. Every free text that leaves
// through them is scrubbed first: paths and media file names become
// placeholders that keep only the extension, while stages, error texts and
// counts stay readable. Contents of media, sound and sheets never enter.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavel/app/settings.hpp"

namespace tavel::app {

inline constexpr std::size_t MAX_LOG_LINES = 2000;  // log lines kept (window buffer and archive)
inline constexpr std::string_view SUPPORT_ADDRESS = "tavel-support@orvane.jp";
inline constexpr std::string_view NO_ERRORS = "(なし / none)";

// Texts known to be private beyond what the patterns catch: the paths and
// folder names of the open and recent projects (a folder name with a blank
// is cut short by the path pattern), and secrets such as the API key.
struct PrivateTexts {
  std::vector<std::string> paths;    // replaced like a path: "<path" + suffix + ">"
  std::vector<std::string> names;    // replaced by "<project>"
  std::vector<std::string> secrets;  // replaced by "<secret>"
};

// The private texts of a settings record (open project, recent entries and
// their XML files) and of the environment (the API key).
PrivateTexts private_texts(const Settings& settings);

// Replaces, from left to right, every path ("~" or "/" + Users, Volumes,
// private, tmp, var, Applications, Library, System, opt, home, mnt, media,
// run or srv, then "/..." up to white space, a quote, "<", ">" or "|") by
// "<path>" or "<path.ext>", and every media name (non-blanks ending in .mov,
// .mxf, .mp4, .braw, .r3d, .wav, .bwf, .aif, .aiff, .xlsx, .xls, .csv, .xml
// or .png at a word end) by "<file.ext>"; a path is tried before a media name
// at the same place, and texts of `extra` before both.
std::string scrub(std::string_view text, const PrivateTexts& extra = {});

// Program version, operating system, processor architecture and runtime;
// nothing that names the machine or its user.
nlohmann::ordered_json machine();

// theme, lang, gap, per_cut, window size and the number of recent projects;
// never a path.
nlohmann::ordered_json settings_summary(const Settings& settings);

// "mailto:" + address + "?subject=...&body=..." with the recent error lines
// (scrubbed) and the machine facts, every byte but letters, digits and
// "_.-~" percent-encoded.
std::string bug_report_mailto(std::string_view errors = {}, std::optional<std::string> version = std::nullopt,
                              std::string_view address = SUPPORT_ADDRESS, const PrivateTexts& extra = {});

// TavelTools_diagnostics_YYYYMMDD_HHMMSS.zip in local time.
std::string diagnostics_name(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The archive's bytes: README.txt, machine.json, selftest.json (scrubbed),
// settings.json (the summary) and log.txt (the last MAX_LOG_LINES non-blank
// lines, scrubbed), each deflated, in this order. Texts of `extra` (default:
// private_texts of `settings`) are scrubbed too.
std::string build_diagnostics(std::string_view log, const nlohmann::ordered_json& selftest,
                              const Settings& settings,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Writes build_diagnostics into `dest_dir` (created when missing) under
// diagnostics_name, both from one `now`, replacing a file of that name.
// Returns the file's path. Throws std::filesystem::filesystem_error when the
// folder or the file cannot be written, carrying the system's reason.
std::filesystem::path write_diagnostics(
    std::string_view log, const nlohmann::ordered_json& selftest, const Settings& settings,
    const std::filesystem::path& dest_dir,
    std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

}  // namespace tavel::app
