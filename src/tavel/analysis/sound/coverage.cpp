/*
 * Measures a WAV in sequence frames and intersects it with a take laid on it at a frame offset.
 * Take frames count from the clip's start, and adding the offset gives the frame on the WAV.
 * covered_span does the intersecting; covered_frames measures its result, and partial_note words
 * such a span in seconds from the take's start.
 */
#include "tavel/analysis/sound/coverage.hpp"

#include <algorithm>
#include <cmath>

#include "tavel/util/numbers.hpp"

namespace tavel::analysis {
namespace {

// The WAV's length in sequence frames, not rounded.
double wav_frames(const media::WavInfo& wav, timing::Rate rate) {
  return static_cast<double>(wav.n_samples) / rate.samples_per_frame(static_cast<double>(wav.sr));
}

}  // namespace

std::int64_t wav_length_frames(const media::WavInfo& wav, timing::Rate rate) {
  // Drops an incomplete last frame, where wav_reach_frames counts it: 100.4 frames give 100 here
  // and 101 there.
  return wav.sr > 0 ? static_cast<std::int64_t>(wav_frames(wav, rate)) : 0;
}

std::int64_t wav_reach_frames(const media::WavInfo& wav, timing::Rate rate) {
  if (wav.sr <= 0) return 0;
  // A whole number of frames stays whole through the division's rounding.
  return static_cast<std::int64_t>(std::ceil(wav_frames(wav, rate) - 1e-6));
}

std::optional<FrameSpan> covered_span(FrameSpan take, std::int64_t offset, std::int64_t wav_frames) {
  // Take 0 to 100 at offset -20 on a 60-frame WAV gives 20 to 80.
  const FrameSpan covered{std::max(take.in, -offset), std::min(take.out, wav_frames - offset)};
  if (covered.length() <= 0) return std::nullopt;
  return covered;
}

bool covers_take(FrameSpan take, std::int64_t offset, std::int64_t wav_frames) {
  return take.in + offset >= 0 && take.out + offset <= wav_frames;
}

std::int64_t covered_frames(FrameSpan take, std::int64_t offset, std::int64_t wav_frames) {
  const auto covered = covered_span(take, offset, wav_frames);
  return covered ? covered->length() : 0;
}

std::string partial_note(FrameSpan take, FrameSpan covered, timing::Rate rate) {
  const auto seconds = [rate](std::int64_t frames) {
    return util::fixed(static_cast<double>(frames) / rate.fps(), 2);
  };
  return "録音は " + seconds(covered.in - take.in) + "–" + seconds(covered.out - take.in) +
         " 秒のみ（テイク " + seconds(take.length()) + " 秒）";
}

}  // namespace tavel::analysis
