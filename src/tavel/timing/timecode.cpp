/*
 * Turns a decimal rate into a Rate and converts timecode text to frame counts and back. from_fps
 * settles the rate first, and its positive timebase is what the later divisions rely on. Text
 * passes through fields_of, which checks the ranges of a day for both tc_to_frames and
 * is_timecode. Bad text raises TimecodeError and a bad rate StopError, so callers can absorb the
 * one without hiding the other.
 */
#include "tavel/timing/timecode.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "tavel/util/errors.hpp"
#include "tavel/util/numbers.hpp"

namespace tavel::timing {
namespace {

// C++ division truncates toward zero, so an inexact quotient of mixed signs is lowered by one: -1
// by 90000 gives -1, not 0, and floor_mod then gives 89999.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

[[noreturn]] void bad_timecode(std::string_view text) {
  throw TimecodeError(fmt::format("not a timecode (HH:MM:SS:FF): \"{}\"", text));
}

// One field: optional surrounding blanks, an optional sign, then digits.
std::int64_t parse_field(std::string_view field, std::string_view text) {
  while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  // The sign is taken off by hand because from_chars accepts no "+". It does accept "-", so this
  // digit test is what refuses a second sign, as in "--5".
  if (field.empty() || field.front() < '0' || field.front() > '9') bad_timecode(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The end must be reached as well, or "12a" would read as 12.
  if (ec != std::errc() || end != field.data() + field.size()) bad_timecode(text);
  return negative ? -value : value;
}

std::int64_t checked_mul(std::int64_t a, std::int64_t b, std::string_view text) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) bad_timecode(text);
  return r;
}

// fields_of sets no upper limit on the frame number, so adding it can pass 64 bits; that is
// reported as bad text instead of being undefined signed overflow.
std::int64_t checked_add(std::int64_t a, std::int64_t b, std::string_view text) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) bad_timecode(text);
  return r;
}

}  // namespace

Rate from_fps(double fps) {
  // Named rates come before the whole-number test, which would refuse them: 23.976 lies 0.024 from
  // 24, beyond the tolerance. The exact 24000/1001 also matches here.
  for (const auto& named : NTSC_RATES) {
    if (std::fabs(fps - named.nominal) < RATE_TOLERANCE) return Rate(named.timebase, true);
  }
  const auto refuse = [fps](std::string_view hint) -> Rate {
    throw StopError(fmt::format("未対応のフレームレート: {}{}", util::shortest(fps), hint));
  };
  // Runs before rounding, so that NaN, infinities and huge values never reach the conversion to an
  // integer. The margin of 1 leaves values just above the limit to the exact test on whole below.
  if (!std::isfinite(fps) || std::fabs(fps) > MAX_TIMEBASE + 1.0) return refuse("");
  const std::int64_t whole = util::round_half_even(fps);
  if (std::fabs(fps - static_cast<double>(whole)) > RATE_TOLERANCE) return refuse("");
  // A rate that rounds to 0 or below would make every conversion by fps divide by zero.
  if (whole <= 0) return refuse("（フレームレートには正の数を指定してください）");
  if (whole > MAX_TIMEBASE) return refuse("");
  return Rate(static_cast<int>(whole), false);
}

namespace {

// The four fields of timecode text, each within its range of a day.
struct Fields {
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
  std::int64_t frame = 0;
  bool drop = false;
};

Fields fields_of(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The index runs one past the last character so that the end of the text closes the final field.
  // "01:02:03:" therefore has four parts, and parse_field refuses the empty one.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':' || text[i] == ';' || text[i] == ',' || text[i] == '.') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() != 4) bad_timecode(text);
  Fields f;
  f.drop = text.find_first_of(";,") != std::string_view::npos;
  f.hours = parse_field(parts[0], text);
  f.minutes = parse_field(parts[1], text);
  f.seconds = parse_field(parts[2], text);
  f.frame = parse_field(parts[3], text);
  // Nothing wraps: 99:99:99:99 is no time of day, not some other time.
  if (f.hours < 0 || f.hours >= 24 || f.minutes < 0 || f.minutes >= 60 || f.seconds < 0 || f.seconds >= 60 ||
      f.frame < 0) {
    bad_timecode(text);
  }
  return f;
}

}  // namespace

std::int64_t tc_to_frames(std::string_view text, Rate rate) {
  const Fields f = fields_of(text);
  const std::int64_t tb = rate.timebase();
  const std::int64_t total_seconds = f.hours * 3600 + f.minutes * 60 + f.seconds;
  std::int64_t frames = checked_add(checked_mul(total_seconds, tb, text), f.frame, text);
  if (f.drop) {
    // Ten minutes at 29.97, 00:10:00;00, count 600 × 30 = 18000 less 2 × (10 - 1) = 18, so 17982.
    // Minute 0 and each tenth minute skip nothing, hence the subtraction of total_minutes ÷ 10. A
    // timebase below 30 gives 0 per minute, and the drop mark then changes nothing.
    const std::int64_t dropped_per_minute = DROP_FRAMES_PER_30 * floor_div(tb, DROP_FRAME_STEP);
    const std::int64_t total_minutes = f.hours * 60 + f.minutes;
    const std::int64_t counted_minutes = total_minutes - floor_div(total_minutes, 10);
    frames = checked_add(frames, -checked_mul(dropped_per_minute, counted_minutes, text), text);
  }
  return frames;
}

bool is_timecode(std::string_view text, int timebase) {
  try {
    return fields_of(text).frame < timebase;
  } catch (const TimecodeError&) {
    return false;
  }
}

std::string frames_to_tc(std::int64_t frames, Rate rate) {
  const std::int64_t tb = rate.timebase();
  const std::int64_t per_hour = tb * 3600;
  const std::int64_t per_minute = tb * 60;
  const std::int64_t hours = floor_div(frames, per_hour);
  // The floored remainder is never negative, so plain / and % serve for the smaller fields. At 25
  // fps, frame -1 gives hours -1 and rest 89999, which prints as 23:59:59:24.
  std::int64_t rest = floor_mod(frames, per_hour);
  const std::int64_t minutes = rest / per_minute;
  rest %= per_minute;
  const std::int64_t seconds = rest / tb;
  const std::int64_t frame = rest % tb;
  return fmt::format("{:02d}:{:02d}:{:02d}:{:02d}", floor_mod(hours, 24), minutes, seconds, frame);
}

}  // namespace tavel::timing
