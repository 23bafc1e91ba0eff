// Sheet-to-media matching: ties the merged sheet rows to the clips and WAVs of
// a scan. Nothing is dropped: a clip no row names gets a made-up row in the cut
// UNKNOWN_CUT, rows without media and colliding clip names become notes. Also
// the small text keys other stages use for ordering and file names.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/intake/scan.hpp"
#include "tavel/intake/sheet.hpp"

namespace tavel::intake {

inline constexpr std::string_view UNKNOWN_CUT = "カット不明";

// Takes without a number sort after every numbered take.
inline constexpr std::int64_t NO_TAKE_NUMBER = 1000000000;

struct Matched {
  std::vector<Row> rows;  // merged sheet rows, then one made-up row per clip no row names
  std::map<std::string, std::filesystem::path> videos;  // clip key (and qualified key) -> clip
  std::map<std::string, std::filesystem::path> wavs;    // WAV key -> WAV
  std::vector<std::string> notes;
};

// The clip's file name up to its first underscore, upper-cased
// (A001C002_250921.mov -> A001C002; A001C002.mov -> A001C002.MOV).
std::string video_key(const std::filesystem::path& clip);
// Parent folder name, "/", clip key, upper-cased (DAY2/A001C002).
std::string qualified_key(const std::filesystem::path& clip);
// File name without its last extension, lower-cased (T001.WAV -> t001).
std::string wav_key(const std::filesystem::path& wav);

// The clip a row names (plain or qualified key, any letter case).
std::optional<std::filesystem::path> video_for(const Matched& matched, const Row& row);
// The WAV a row's 音声ファイル names (without extension, any letter case).
std::optional<std::filesystem::path> wav_for(const Matched& matched, const Row& row);

// The row made for a clip that no sheet row names.
Row unknown_row(const std::string& clip_name);

struct VideoIndex {
  std::map<std::string, std::filesystem::path> keys;
  std::map<std::filesystem::path, std::string> display;  // clip -> the key shown for it
  std::vector<std::string> notes;
};
// The first clip in path order has the plain key. When several share it,
// each is also reached by its qualified key (the later clip taking one they
// share), and the clips of a shared qualified key by parent folder and whole
// file name (DUP/S_2.MOV). Each clip's shown key reaches that clip alone.
VideoIndex index_videos(const std::vector<std::filesystem::path>& paths);

struct WavIndex {
  std::map<std::string, std::filesystem::path> keys;
  std::vector<std::string> notes;
};
// `paths` in scan order; the first WAV with a key wins.
WavIndex index_wavs(const std::vector<std::filesystem::path>& paths);

// The clip names of a cell that names several clips, one per camera of a
// take ("A001C002 / B001C003", split on "/", ",", "・" or a line break),
// without the blanks around them; the cell alone when it names one.
std::vector<std::string> clip_names(std::string_view cell);

// Rows naming several clips, each as one row per clip (a copy of the row,
// same sheet and row number, with that clip's name), so that every clip is
// analysed with the row's WAV and has its own report row. A row is split
// only when its name as written reaches no clip and at least two of its
// parts do: a qualified key (DAY2/A001C002) stays whole. A カメラ cell of as
// many parts ("A/B") gives each clip its part.
std::vector<Row> split_clip_rows(std::vector<Row> rows, const std::map<std::string, std::filesystem::path>& videos);

// Reads the sheets of `sources` and matches them to its clips and WAVs.
Matched match(const Sources& sources);

// Text fit for a file name or XML id: runs of anything but ASCII letters,
// digits, ".", "_" and "-" become "_", outer "_" go, empty becomes "x".
std::string safe(std::string_view text);

// The first run of digits as a number (T3 -> 3, 12A -> 12), or NO_TAKE_NUMBER.
std::int64_t take_number(std::string_view take);

// One piece of a natural sort key: a run of digits (compared by value) or a
// run of other characters (compared without letter case). Numbers sort first.
struct NaturalPiece {
  int kind = 0;        // 0 number, 1 text
  std::string digits;  // the number's ASCII digits without leading zeros ("" for zero)
  std::string text;    // lower-cased text run

  std::strong_ordering operator<=>(const NaturalPiece& other) const;
  bool operator==(const NaturalPiece& other) const = default;
};
using NaturalKey = std::vector<NaturalPiece>;

// Sort key under which embedded numbers compare by value (C2 before C10);
// full-width digits count as digits.
NaturalKey natural_key(std::string_view text);

}  // namespace tavel::intake
