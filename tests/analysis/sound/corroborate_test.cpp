/*
 * Checks that a sound whose phase peak is too weak to place it is still placed when the plain
 * correlation backs the same lag, and that unrelated or periodic sounds are not. The sounds are
 * synthetic, built at SYNC_SR from fixed seeds, so each run sees the same samples. They go to
 * corroborated_sync with the camera sound first and the WAV second; the result carries the lag,
 * its peak ratio and, when the second look found support, plain_r. The last test calls
 * plain_alignment directly with inputs it has to decline.
 */
#include "tavel/analysis/sound/corroborate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace tavel::analysis {
namespace {

constexpr int SR = SYNC_SR;

// A two-second tune of eight notes, each with its second harmonic and a
// soft attack: a sync tune as a camera's microphone hears it, its sound in
// a few frequencies.
std::vector<float> tune(double level) {
  const double notes[] = {523.3, 659.3, 784.0, 1046.5, 784.0, 659.3, 587.3, 523.3};
  std::vector<float> x(2 * SR);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / SR;
    // The two seconds in x keep t below 2, so the index runs from 0 to 7; a longer x would read
    // past the eight notes.
    const auto note = static_cast<std::size_t>(t / 0.25);
    const double since = t - 0.25 * static_cast<double>(note);
    const double f = notes[note];
    // The level rises linearly for 10 ms and has decayed to about 0.37 by the note's end, exp(-4 *
    // 0.25).
    const double shape = std::min(1.0, since / 0.01) * std::exp(-4.0 * since);
    x[i] = static_cast<float>(level * shape *
                              (std::sin(2 * std::numbers::pi * f * t) + 0.3 * std::sin(4 * std::numbers::pi * f * t)));
  }
  return x;
}

std::vector<float> noise(double seconds, double level, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, level);
  std::vector<float> x(static_cast<std::size_t>(seconds * SR));
  for (float& s : x) s = static_cast<float>(g(gen));
  return x;
}

// A 20 s clip of room noise whose microphone heard the tune from 15 s on.
std::vector<float> clip_hearing(const std::vector<float>& heard, unsigned seed) {
  std::vector<float> x = noise(20.0, 0.05, seed);
  // The heard sound may last 5 s at most, or the index runs past the end of the 20 s clip.
  for (std::size_t i = 0; i < heard.size(); ++i) x[15 * SR + i] += heard[i];
  return x;
}

TEST(CorroboratedSync, ATuneInsideALongClipIsTrustedOnItsLagDespiteAWeakPeak) {
  const auto reference = tune(0.3);
  const auto clip = clip_hearing(tune(0.06), 1);
  // Either way round: the tune as the WAV, or as the clip.
  for (const bool tune_is_wav : {true, false}) {
    SCOPED_TRACE(tune_is_wav ? "tune as the WAV" : "tune as the clip");
    const auto& cam = tune_is_wav ? clip : reference;
    const auto& wav = tune_is_wav ? reference : clip;
    // The lag is the clip's start measured in the WAV: a tune that begins 15 s into the clip puts
    // that start 15 s before the WAV's, hence -15.
    const double truth = tune_is_wav ? -15.0 : 15.0;
    const CorroboratedSync found = corroborated_sync(cam, wav);
    ASSERT_LT(found.sync.peak_ratio, SYNC_PEAK_RATIO_MIN) << "the phase peak alone must be too weak here";
    EXPECT_NEAR(found.sync.lag_s, truth, 1.0 / SR);
    ASSERT_TRUE(found.plain_r);
    EXPECT_GE(*found.plain_r, PLAIN_R_MIN);
    EXPECT_TRUE(found.trusted());
  }
}

TEST(CorroboratedSync, UnrelatedOrPeriodicSoundsAreNotRescued) {
  const auto reference = tune(0.3);
  std::vector<float> steady(20 * SR), shifted(2 * SR);
  for (std::size_t i = 0; i < steady.size(); ++i) steady[i] = static_cast<float>(0.2 * std::sin(0.37 * i));
  for (std::size_t i = 0; i < shifted.size(); ++i) shifted[i] = static_cast<float>(0.2 * std::sin(0.37 * (i + 5000)));
  struct Case {
    const char* name;
    std::vector<float> cam, wav;
  };
  const Case cases[] = {
      {"the tune against a clip that never heard it", noise(20.0, 0.05, 2), reference},
      {"noise against other noise", noise(20.0, 0.05, 3), noise(2.0, 0.05, 4)},
      // Every period lines up as well as the next: no lag stands out.
      {"a steady tone against a stretch of itself", steady, shifted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CorroboratedSync found = corroborated_sync(c.cam, c.wav);
    if (found.sync.peak_ratio >= SYNC_PEAK_RATIO_MIN) continue;  // decided as it always was
    EXPECT_FALSE(found.plain_r);
    EXPECT_FALSE(found.trusted());
  }
}

TEST(CorroboratedSync, AClearPeakIsTrustedWithoutASecondLook) {
  const auto wav = noise(10.0, 0.1, 5);
  // This is the stretch from second 3 to second 6 of the WAV, so the expected lag is +3.
  const std::vector<float> cam(wav.begin() + 3 * SR, wav.begin() + 6 * SR);
  const CorroboratedSync found = corroborated_sync(cam, wav);
  EXPECT_GE(found.sync.peak_ratio, SYNC_PEAK_RATIO_MIN);
  EXPECT_NEAR(found.sync.lag_s, 3.0, 1.0 / SR);
  EXPECT_FALSE(found.plain_r);
  EXPECT_TRUE(found.trusted());
}

TEST(PlainAlignment, NothingToSayOnSilenceEmptinessOrAPairTooLong) {
  const std::vector<float> silent(2 * SR, 0.0F), empty;
  const auto sound = noise(2.0, 0.1, 6);
  EXPECT_FALSE(plain_alignment(silent, sound));
  EXPECT_FALSE(plain_alignment(empty, sound));
  // Together with the other 2 s the pair lasts longer than PLAIN_MAX_S.
  const std::vector<float> longer(static_cast<std::size_t>(PLAIN_MAX_S * SR), 0.1F);
  EXPECT_FALSE(plain_alignment(longer, sound));
}

}  // namespace
}  // namespace tavel::analysis
