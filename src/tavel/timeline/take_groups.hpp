// Takes shot by several cameras at once: which camera clips belong to one
// take (its angles), how each lines up with the take's own camera, and the
// notes on every decision that was not certain. Pure functions over plain
// records; the build feeds them what the sheets and the analysis cache say
// and applies the groups to the timeline.
//
// Two clips are angles of one take when the sheet says so (one row naming
// both, or rows of one cut and take with different cameras) and time
// confirms it, or, for clips that no sheet row names, when time alone puts
// them together: their timecode ranges overlap, or both are synced to the
// same recorder WAV and their spans on it overlap. One camera is one angle:
// a group never holds two clips of the same camera. A clip that overlaps no
// other stays a take of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavel::timeline {

// Offsets of the same pair by timecode and by sound that differ by more
// than this many frames disagree (drift since the jam, a mis-jammed camera).
inline constexpr std::int64_t ANGLE_SYNC_AGREE_FRAMES = 1;
// Boards of two angles that place the take more than this many frames
// apart disagree.
inline constexpr std::int64_t ANGLE_BOARD_AGREE_FRAMES = 3;

// What the grouping knows of one clip. Frames count the sequence rate.
struct GroupClip {
  std::string clip{};    // the clip's name as the sheet and reports show it
  std::string camera{};  // the camera's letter; empty: unknown, never grouped
  bool listed = false;  // a sheet row names the clip
  // The sheet's cut and take ("C6 3"); empty when no row names the clip or
  // its take is empty.
  std::string sheet_take{};
  // The sheet row when it names several clips ("shot.xlsx:12"); else empty.
  std::string sheet_row{};
  std::optional<std::int64_t> tc{};  // timecode of the clip's first frame
  std::int64_t duration = 0;
  std::string wav{};                         // the recorder WAV it is synced to; empty: none
  std::optional<std::int64_t> wav_offset{};  // where the sound puts the clip's first frame on it
  bool board_decided = false;                // its in and out come from a board
  std::int64_t in_ = 0;                      // the take's span, clip frames
  std::int64_t out = 0;
};

// An angle of a group, lined up with the group's primary clip.
struct GroupAngle {
  std::size_t clip = 0;     // index into the clips given
  std::int64_t offset = 0;  // angle frame minus primary frame at one moment
  std::int64_t head = 0;    // frames of the primary's take span the angle did not record
  std::int64_t tail = 0;
};

// A note on a decision about a clip that was not certain.
struct GroupNote {
  std::size_t clip = 0;
  std::string text{};
};

struct TakeGroup {
  std::size_t primary = 0;           // the take's own camera: the sheet's clip, a decided board first
  std::vector<GroupAngle> angles{};  // the other angles, in camera order
  // The take's span in the primary's frames: its own, or, when its board
  // was not decided, the one another angle's board gives.
  std::int64_t in_ = 0;
  std::int64_t out = 0;
};

struct Grouping {
  std::vector<TakeGroup> groups{};  // in order of their primary clip
  std::vector<GroupNote> notes{};   // in the order decided
};

// The camera letter at the head of a camera clip's name (A001C002 -> "A",
// b003c011 -> "B"): one letter followed by a digit; else empty.
std::string camera_from_name(std::string_view clip);

// The camera of a clip: the sheet's camera cell (its letter, upper-cased,
// when it begins with one: "b", "Bカメ" -> "B"; else as written), or, when
// the cell is empty, the clip name's.
std::string camera_of(std::string_view sheet_cell, std::string_view clip);

// The takes shot by several cameras among `clips`; `second` is one second in
// frames (overlaps shorter than that are not trusted).
Grouping group_takes(const std::vector<GroupClip>& clips, std::int64_t second);

}  // namespace tavel::timeline
