/*
 * Moves frame positions between a clip's rate and the sequence's by multiplying with a ratio of
 * whole numbers. The conversions ask same_frames first, so past that check the clip's num and den
 * are positive and the two rates differ. Whole frames then go through rescaled in 64-bit integers,
 * with long double as the fallback where the product overflows. Timecode read into sequence frames
 * is counted at timecode_rate before that count is scaled.
 */
#include "tavel/timing/clip_time.hpp"

#include <numeric>

#include "tavel/timing/drop_frame.hpp"
#include "tavel/util/numbers.hpp"

namespace tavel::timing {
namespace {

bool known(ClipRate clip) { return clip.num > 0 && clip.den > 0; }

std::optional<Rate> own_rate(ClipRate clip) {
  if (!known(clip)) return std::nullopt;
  try {
    return from_fps(static_cast<double>(clip.num) / static_cast<double>(clip.den));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::int64_t rate_num(Rate r) { return exact_rate(r).num; }
std::int64_t rate_den(Rate r) { return exact_rate(r).den; }

}  // namespace

ClipRate exact_rate(Rate rate) {
  return rate.ntsc() ? ClipRate{std::int64_t{rate.timebase()} * 1000, 1001} : ClipRate{rate.timebase(), 1};
}

Rate timecode_rate(ClipRate clip, Rate sequence) { return own_rate(clip).value_or(sequence); }

bool same_frames(ClipRate clip, Rate sequence) {
  const auto own = own_rate(clip);
  // Rates are compared after from_fps, not as fractions: 2997/100 and 30000/1001 both become NTSC
  // 30 and count as the same.
  return !own || *own == sequence;
}

double sequence_frames(double clip_frames, ClipRate clip, Rate sequence) {
  if (same_frames(clip, sequence)) return clip_frames;
  // frames × (den ÷ num) seconds × sequence frames per second, in long double
  // so that a day of frames keeps every digit a double can show.
  const long double scale = static_cast<long double>(clip.den) * rate_num(sequence) /
                            (static_cast<long double>(clip.num) * rate_den(sequence));
  return static_cast<double>(static_cast<long double>(clip_frames) * scale);
}

namespace {

// frame × p ÷ q exactly, rounded to the nearest whole, ties to even; absent
// where the product does not fit.
std::optional<std::int64_t> rescaled(std::int64_t frame, std::int64_t p, std::int64_t q) {
  // 25 fps into 23.976 gives p = 24000 and q = 25025, reduced to 960/1001 so that the product
  // overflows later. Frame 100 becomes 96000 ÷ 1001 = 95 rest 905, and since 1810 > 1001 it rounds
  // to 96.
  const std::int64_t g = std::gcd(p, q);
  p /= g, q /= g;
  std::int64_t n = 0;
  if (__builtin_mul_overflow(frame, p, &n)) return std::nullopt;
  std::int64_t whole = n / q, rest = n % q;
  // Division truncates toward zero, so a negative frame leaves a negative rest; the tie test below
  // needs it within 0 to q - 1.
  if (rest < 0) rest += q, whole -= 1;  // floor
  if (2 * rest > q || (2 * rest == q && whole % 2 != 0)) whole += 1;
  return whole;
}

}  // namespace

std::int64_t sequence_frame(std::int64_t clip_frame, ClipRate clip, Rate sequence) {
  if (same_frames(clip, sequence)) return clip_frame;
  if (const auto frame = rescaled(clip_frame, clip.den * rate_num(sequence), clip.num * rate_den(sequence)))
    return *frame;
  return util::round_half_even(sequence_frames(clip_frame, clip, sequence));
}

std::int64_t clip_frame(std::int64_t sequence_frame, ClipRate clip, Rate sequence) {
  if (same_frames(clip, sequence)) return sequence_frame;
  // The ratio of sequence_frame turned over. Rounding makes the pair no exact inverse: at 50 fps
  // in a 25 fps sequence, clip frame 1 goes to 0 and comes back as 0.
  if (const auto frame = rescaled(sequence_frame, clip.num * rate_den(sequence), clip.den * rate_num(sequence)))
    return *frame;
  const long double scale = static_cast<long double>(clip.num) * rate_den(sequence) /
                            (static_cast<long double>(clip.den) * rate_num(sequence));
  return util::round_half_even(static_cast<double>(static_cast<long double>(sequence_frame) * scale));
}

std::optional<double> timecode_sequence_frames(std::string_view timecode, ClipRate clip, Rate sequence) {
  if (timecode.empty()) return std::nullopt;
  try {
    return sequence_frames(static_cast<double>(tc_to_frames(timecode, timecode_rate(clip, sequence))), clip,
                           sequence);
  } catch (const TimecodeError&) {
    return std::nullopt;
  }
}

std::string clip_frame_tc(std::string_view start_tc, std::int64_t clip_frame, ClipRate clip, Rate sequence) {
  const Rate rate = timecode_rate(clip, sequence);
  std::int64_t start = 0;
  try {
    if (!start_tc.empty()) start = tc_to_frames(start_tc, rate);
  } catch (const TimecodeError&) {
    start = 0;
  }
  const bool drop_text = start_tc.find_first_of(";,") != std::string_view::npos;
  // start is already a true count, so clip_frame is added without correction: 00:00:59;29 at 29.97
  // is 1799, and one frame later reads 00:01:00;02.
  return drop_text && drop_frame(rate) ? frames_to_df_tc(start + clip_frame, rate)
                                       : frames_to_tc(start + clip_frame, rate);
}

}  // namespace tavel::timing
