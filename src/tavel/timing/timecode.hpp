// Sequence frame rates and timecode text. Every frame number of a run counts
// frames of the one sequence rate the user chose; this module turns that
// decimal rate into the whole timebase + NTSC flag pair the XML wants, and
// converts HH:MM:SS:FF text to frame counts and back.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavel::timing {

// A sequence rate: a whole nominal `timebase` (frames per timecode second) and
// whether it is the 1000/1001 variant. Immutable; equal when both parts are.
// Made by from_fps(), which refuses anything that is not a positive rate.
class Rate {
 public:
  // The default sequence rate, 23.976 (NTSC 24).
  constexpr Rate() noexcept = default;

  constexpr int timebase() const noexcept { return timebase_; }
  constexpr bool ntsc() const noexcept { return ntsc_; }

  // True frames per second: timebase × 1000 ÷ 1001 for NTSC rates.
  constexpr double fps() const noexcept {
    return ntsc_ ? static_cast<double>(timebase_) * 1000.0 / 1001.0 : static_cast<double>(timebase_);
  }

  // Samples of a `sr` Hz recording that last one frame of this rate.
  constexpr double samples_per_frame(double sr) const noexcept { return sr / fps(); }

  friend constexpr bool operator==(const Rate&, const Rate&) noexcept = default;

 private:
  friend Rate from_fps(double fps);
  constexpr Rate(int timebase, bool ntsc) noexcept : timebase_(timebase), ntsc_(ntsc) {}

  int timebase_ = 24;
  bool ntsc_ = true;
};

// The 1000/1001 rates known by name (SMPTE ST 12-1), tried in this order.
struct NamedNtscRate {
  double nominal;  // how people write it: 23.976, 29.97, 59.94
  int timebase;
};
inline constexpr std::array<NamedNtscRate, 3> NTSC_RATES{{{23.976, 24}, {29.97, 30}, {59.94, 60}}};

// How far a given rate may lie from a named NTSC rate or a whole number.
inline constexpr double RATE_TOLERANCE = 0.01;

// Drop-frame timecode skips 2 frame numbers per started 30 of timebase
// (2 at 30, 4 at 60) at every minute except each tenth.
inline constexpr int DROP_FRAMES_PER_30 = 2;
inline constexpr int DROP_FRAME_STEP = 30;

// Upper bound on a whole-number timebase. No real rate comes near it; it
// keeps frame arithmetic far from 64-bit overflow.
inline constexpr int MAX_TIMEBASE = 1'000'000;

// Rate from a decimal such as 23.976, 25 or 29.97. Throws tavel::StopError
// "未対応のフレームレート: {fps}" when the rate is neither a named NTSC rate
// nor within RATE_TOLERANCE of a whole number, and also when it is not a
// positive finite rate (a timebase of 0 would make every conversion divide by 0).
Rate from_fps(double fps);

// Text given to tc_to_frames that is not a time of day.
class TimecodeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Frames since 00:00:00:00 at `rate`'s timebase. ";" or "," anywhere marks
// drop-frame text (frame numbers skipped per SMPTE at timebases of 30 and
// more); "." reads as non-drop. Throws TimecodeError unless the text splits
// into exactly four whole numbers that name a time of day: hours 0 to 23,
// minutes and seconds 0 to 59, a frame number of 0 or more. The frame number
// is not held to `rate`: a clip of a higher rate than the sequence's counts
// further (is_timecode holds it to the clip's own).
std::int64_t tc_to_frames(std::string_view text, Rate rate);

// Whether `text` is a timecode a clip of `timebase` frames per timecode
// second can carry: one tc_to_frames reads, with a frame number below
// `timebase`. Text such as "99:99:99:99" or "abc" is none.
bool is_timecode(std::string_view text, int timebase);

// Non-drop HH:MM:SS:FF text of a frame count; negative counts and counts past
// a day wrap around the 24-hour clock.
std::string frames_to_tc(std::int64_t frames, Rate rate);

}  // namespace tavel::timing
