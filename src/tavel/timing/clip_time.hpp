// Frames of a clip at its own rate against frames of the sequence. A clip's
// timecode counts frames at the clip's nominal timebase and lasts 1 ÷ its
// real frame rate each; a frame of the clip meets the sequence at the same
// moment in seconds, counted in sequence frames and rounded once (ties to
// even). A clip at the sequence's rate, or one whose rate is unknown, counts
// its frames as sequence frames unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavel/timing/timecode.hpp"

namespace tavel::timing {

// A clip's own frame rate as probed, exactly num ÷ den frames per second
// (24000/1001, 25/1). Zero or negative parts mean the rate is unknown.
struct ClipRate {
  std::int64_t num = 0;
  std::int64_t den = 0;
};

// A sequence rate as an exact fraction: 24000/1001, 25/1.
ClipRate exact_rate(Rate rate);

// The rate whose timebase counts the clip's timecode: the clip's own when it
// is known and a rate from_fps accepts, else `sequence`.
Rate timecode_rate(ClipRate clip, Rate sequence);

// Whether the clip's frames are sequence frames as they stand: the clip runs
// at the sequence's rate, or its rate is unknown or not one from_fps accepts.
bool same_frames(ClipRate clip, Rate sequence);

// A moment `clip_frames` frames into the clip (or since midnight, for a
// timecode count), in sequence frames, not rounded.
double sequence_frames(double clip_frames, ClipRate clip, Rate sequence);

// The sequence frame of clip frame `clip_frame`: sequence_frames rounded
// once, ties to even, computed exactly.
std::int64_t sequence_frame(std::int64_t clip_frame, ClipRate clip, Rate sequence);

// The clip frame at sequence frame `sequence_frame`, the other way round:
// rounded once, ties to even, computed exactly.
std::int64_t clip_frame(std::int64_t sequence_frame, ClipRate clip, Rate sequence);

// The clip's timecode text as a time of day in sequence frames (not
// rounded): its frame count at timecode_rate, converted by time. Absent for
// empty text or text that is not timecode.
std::optional<double> timecode_sequence_frames(std::string_view timecode, ClipRate clip, Rate sequence);

// The timecode text of clip frame `clip_frame` of a clip that starts at
// `start_tc` (00:00:00:00 when empty or not timecode), counted at
// timecode_rate: drop-frame text with ";" when the start is drop-frame text
// at a drop-frame rate, else non-drop.
std::string clip_frame_tc(std::string_view start_tc, std::int64_t clip_frame, ClipRate clip, Rate sequence);

}  // namespace tavel::timing
