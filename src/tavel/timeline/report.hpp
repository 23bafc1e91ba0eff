// The two reports every build leaves beside the XML: report.csv, one line per
// sheet row with fixed columns for spreadsheets, and report.md for
// people (settings of the run, the build's notes, the row table, and the edge
// and judgement sections when the cache holds such data). Every row is
// listed, usable or not, so nothing of a shoot disappears without a trace.
// Column names and status tokens are fixed; the Markdown texts follow the
// current language.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/timeline/build.hpp"
#include "tavel/timeline/xmeml.hpp"
#include "tavel/timing/timecode.hpp"

namespace tavel::timeline {

// The first thirty columns are the original ones; the sync check's follow them.
inline constexpr std::array<std::string_view, 36> COLUMNS{
    "sheet",
    "excel_row",
    "clip",
    "cut",
    "take",
    "judge",
    "status",
    "media_file",
    "in_frame",
    "out_frame",
    "in_tc",
    "out_tc",
    "duration_frames",
    "in_method",
    "out_method",
    "in_frames",
    "out_frames",
    "onset_candidates",
    "analyzer",
    "analyzed_at",
    "vision_calls",
    "vision_input_tokens",
    "vision_output_tokens",
    "vision_cost_usd",
    "audio_file",
    "sync_method",
    "sync_offset_frames",
    "sync_detail",
    "title_text",
    "notes",
    "drift_ppm",
    "drift_end_ms",
    "sync_check",
    "sync_check_offset_frames",
    "camera_tc_source",
    "ltc_channel",
};

// After COLUMNS, only when some row's WAV names its tracks in its iXML: the
// names by channel, "1:MixL 2:MixR 3:Boom" (recorder_tracks_text).
inline constexpr std::string_view RECORDER_TRACKS_COLUMN = "recorder_tracks";

// Last, only when some take was shot by several cameras: the camera's
// letter, the take's group (its own camera's clip) and the angle's offset to
// that clip in frames, so a shoot without such takes keeps the file it had.
inline constexpr std::array<std::string_view, 3> MULTICAM_COLUMNS{"camera", "take_group", "angle_offset_frames"};

// The columns of the Markdown row table, in order.
inline constexpr std::array<std::string_view, 16> MD_COLUMNS{
    "sheet",
    "excel_row",
    "clip",
    "cut",
    "take",
    "judge",
    "status",
    "in_tc",
    "out_tc",
    "in_method",
    "out_method",
    "sync_method",
    "sync_offset_frames",
    "in_frames",
    "out_frames",
    "notes",
};

inline constexpr std::string_view CSV_NAME = "report.csv";
inline constexpr std::string_view MD_NAME = "report.md";
// In-point truth for the edge section, relative to the folder that holds the
// output folder.
inline constexpr std::string_view TRUTH_FILE = "eval/slate_truth.json";
// Largest truth − in difference that still counts as a hit (1.5 s, with room
// for the rounding of frame times).
inline constexpr double TRUTH_OK_MAX_S = 1.500000001;

using ReportRow = std::array<std::string, COLUMNS.size()>;

// The column values of a result, in COLUMNS order.
ReportRow report_row(const Result& result, timing::Rate rate);

// The vision model of a result's cache record ("api:<model>" or
// "vision:<model>"), or nothing.
std::optional<std::string> vision_model(const Result& result);

// "T", "f" or "-".
std::string flag_text(std::optional<bool> flag);

// report.csv's whole bytes: byte-order mark, CR LF line ends, minimal quoting;
// the text that comes from sheets and file names made formula-safe.
std::string csv_text(const std::vector<Result>& results, timing::Rate rate);

// One CSV field, quoted only when it holds a comma, a quote, CR or LF.
std::string csv_field(std::string_view value);

// Text that a spreadsheet would run as a formula (it begins with "=", "+",
// "-", "@", a tab or a carriage return) with a leading "'", which makes it
// plain text; anything else, and a plain number such as "-3", unchanged.
std::string formula_safe(std::string_view value);

// Outside text for a line of report.md, shown as it stands and never as
// markup: a "<" that would open a tag, comment or autolink (before a letter,
// "/", "!" or "?") as "&lt;", an "&" that would start a character reference
// (before a letter or "#") as "&amp;", and each line break as "<br>", so that
// it cannot end a list item or a table row. Any other "<", ">" or "&" (our
// own notes say "0.061 < θ") cannot start markup and stays.
std::string md_inline(std::string_view text);

// md_inline, and every "|" as "\|", for a cell of a Markdown table.
std::string md_cell(std::string_view text);

// Clip name → true in-point seconds; nothing when the file is missing or is
// not a JSON object of numbers.
std::optional<std::map<std::string, double>> read_truth(const std::filesystem::path& path);

// The edge section's lines over the results with edge data.
std::vector<std::string> edge_section(const std::vector<const Result*>& results,
                                      const std::optional<std::map<std::string, double>>& truth);

// The fused judge's section over the results with its record: per clip the
// exit and entry it found, how board-like each was, the motion and the
// paired clap, beside the in and out points (and the truth when known).
std::vector<std::string> fused_section(const std::vector<const Result*>& results,
                                       const std::optional<std::map<std::string, double>>& truth);

// The sync check section's lines: counts of the verdicts, then every
// mismatch and every drift with its numbers. Empty when no result was checked.
std::vector<std::string> sync_check_section(const std::vector<Result>& results);

// The LTC section's lines: every clip whose camera sound carries LTC, what
// it read and whether the clip's timecode came from it, and where it
// disagrees with the container's. Empty when no clip carries LTC.
std::vector<std::string> ltc_section(const std::vector<Result>& results);

// The multicam section's lines: each take shot by several cameras with its
// angles and their offsets, then every grouping decision that was not
// certain. Empty when there is neither.
std::vector<std::string> multicam_section(const std::vector<Result>& results);

// Whether some result is an angle of a take shot by several cameras.
bool has_take_groups(const std::vector<Result>& results);

// Everything report.md needs besides the results.
struct ReportContext {
  timing::Rate rate{};
  std::vector<std::filesystem::path> sheets{};
  std::vector<std::string> global_notes{};
  const std::vector<Timeline>* sequences = nullptr;
  std::int64_t gap = DEFAULT_GAP;
  std::string generated{};  // "2026-09-26 14:05 JST"
  std::optional<std::map<std::string, double>> truth{};
  // Timeline files, listed when the build wrote others than the xmeml alone.
  std::vector<std::filesystem::path> exports{};
};

// report.md's whole text in the current language.
std::string md_text(const std::vector<Result>& results, const ReportContext& context);

// Writes out/report.csv, then out/report.md, then out/report.html with its
// pictures (report_html.hpp), each replacing any earlier one.
void write_reports(const std::vector<Result>& results, const std::filesystem::path& out, timing::Rate rate,
                   const std::vector<std::filesystem::path>& sheets,
                   const std::vector<std::string>& global_notes, const std::vector<Timeline>& sequences,
                   std::int64_t gap, const std::vector<std::filesystem::path>& exports = {});

}  // namespace tavel::timeline
