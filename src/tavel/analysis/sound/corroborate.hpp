// A second, independent look at a waveform alignment whose phase peak is too
// weak to be trusted on its own. The phase transform gives every frequency
// the same weight, so a short tonal reference inside a long clip (a sync
// tune: its sound in a few bins, the rest noise) whitens into a peak hardly
// above the others. The plain cross-correlation weighs each frequency by its
// energy instead, which is where such a sound lives: the alignment stands
// when the plain correlation, normalised over the overlap, clearly peaks on
// the same lag.
//
// Pure functions of sample arrays, like waveform_sync.
#pragma once

#include <optional>
#include <span>

#include "tavel/analysis/sound/audio.hpp"

namespace tavel::analysis {

// Smallest normalised correlation at the plain correlation's best lag.
inline constexpr double PLAIN_R_MIN = 0.3;
// How many times the best lag's correlation must exceed the best one more
// than SYNC_EXCLUDE_S away from it.
inline constexpr double PLAIN_RATIO_MIN = 1.25;
// Farthest the plain correlation's lag may lie from the phase peak's and
// still agree: two milliseconds.
inline constexpr double PLAIN_AGREE_S = 0.002;
// Lags at which the sounds overlap by less than this, and by less than half
// the shorter sound, are not looked at: a short overlap correlates by chance.
inline constexpr double PLAIN_OVERLAP_MIN_S = 1.0;
// Frequencies below this (hum, rumble, wind) are left out of the plain
// correlation, where they would otherwise weigh most.
inline constexpr double PLAIN_LOW_CUT_HZ = 100.0;
// Longest pair (both sounds together, seconds at SYNC_SR) given the second
// look: its transform is held whole. Longer takes are checked window by
// window along the take instead (sync_check.hpp).
inline constexpr double PLAIN_MAX_S = 260.0;

// The plain correlation's best lag (same convention as WaveSync::lag_s), its
// normalised value there and the best value away from it.
struct PlainAlignment {
  double lag_s = 0.0;
  double r = 0.0;
  double runner_up = 0.0;
};

// Cross-correlation of `cam` and `wav` (both at `sr` Hz, mean removed, below
// PLAIN_LOW_CUT_HZ left out), normalised at each lag by the energies of the
// two overlapping stretches, over the lags where they overlap enough. Absent
// when no lag qualifies or the pair is longer than PLAIN_MAX_S.
std::optional<PlainAlignment> plain_alignment(std::span<const float> cam, std::span<const float> wav,
                                              int sr = SYNC_SR);

// Whether the plain correlation confirms `ws`: its best lag within
// PLAIN_AGREE_S, with a value of at least PLAIN_R_MIN and PLAIN_RATIO_MIN
// times the best elsewhere. Gives the value when it does.
std::optional<double> plain_confirms(std::span<const float> cam, std::span<const float> wav,
                                     const WaveSync& ws, int sr = SYNC_SR);

// An alignment with what the plain correlation made of it.
struct CorroboratedSync {
  WaveSync sync;
  // When the peak ratio falls short of SYNC_PEAK_RATIO_MIN and the plain
  // correlation confirms the lag: its normalised value there. Absent otherwise.
  std::optional<double> plain_r;

  CorroboratedSync(WaveSync s = {}, std::optional<double> r = std::nullopt) : sync(s), plain_r(r) {}
  // Trusted: the peak ratio reaches SYNC_PEAK_RATIO_MIN, or the plain
  // correlation confirmed the lag.
  bool trusted() const { return sync.peak_ratio >= SYNC_PEAK_RATIO_MIN || plain_r.has_value(); }
};

// waveform_sync, and for an alignment below SYNC_PEAK_RATIO_MIN the plain
// correlation's verdict.
CorroboratedSync corroborated_sync(std::span<const float> cam, std::span<const float> wav, int sr = SYNC_SR);

}  // namespace tavel::analysis
