#include "tavel/analysis/sound/sync_check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tavel::analysis {
namespace {

constexpr int SR = SYNC_SR;
constexpr double FPS = 24000.0 / 1001.0;
// About 41.7 ms; timecode errors below are written as multiples of it, so two frames late is about
// 83 ms.
constexpr double FRAME_S = 1.0 / FPS;

// Sound as a function of the time it happened: white noise at SR, read
// between samples by linear interpolation. `period_s` > 0 repeats the first
// period_s seconds over and over (a loop of music).
class Sound {
 public:
  // The two extra samples give a read near the end its right-hand neighbour. With a period, only
  // that one stretch is stored: 1.5 s at 8000 samples per second takes 12002 floats, however long
  // the sound is asked to be.
  Sound(double length_s, std::uint32_t seed, double period_s = 0.0) : period_(period_s) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0.0F, 0.1F);
    samples_.resize(static_cast<std::size_t>((period_s > 0 ? period_s : length_s) * SR) + 2);
    for (float& s : samples_) s = noise(gen);
  }

  // Times outside the stored sound read as silence. The test for negative t must come before the
  // cast, since a negative double cannot be converted to an unsigned index; fmod keeps the sign of
  // t, so a looped sound is also silent before time zero.
  float at(double t) const {
    if (period_ > 0) t = std::fmod(t, period_);
    if (t < 0) return 0.0F;
    const double pos = t * SR;
    const auto i = static_cast<std::size_t>(pos);
    if (i + 1 >= samples_.size()) return 0.0F;
    const double frac = pos - static_cast<double>(i);
    return static_cast<float>(samples_[i] * (1.0 - frac) + samples_[i + 1] * frac);
  }

 private:
  std::vector<float> samples_;
  double period_;
};

// A take of `take_s` seconds whose sound reaches the recorder too: camera
// time t is WAV time head_s + t·(1 + ppm·1e-6). Both sides carry their own
// hiss (about 14 dB below the sound).
struct Pair {
  std::vector<float> cam;
  std::vector<float> wav;
};

// Renders one sound twice, as the camera and the recorder would sample it. Each WAV sample is
// traced back to the camera time at which it was heard, so a drifting recorder reads the sound
// between camera samples rather than being shifted by whole samples.
Pair recorded_pair(const Sound& sound, double take_s, double head_s, double ppm, double wav_s) {
  const double rate = 1.0 + ppm * 1e-6;
  // Sound time u is camera time u - lead: the sound starts before the camera.
  const double lead = 200.0;
  // One generator feeds both sides in turn, camera first, so their hiss differs and cannot itself
  // produce a match.
  std::mt19937 gen(7);
  std::normal_distribution<float> hiss(0.0F, 0.02F);
  Pair p;
  p.cam.resize(static_cast<std::size_t>(take_s * SR));
  for (std::size_t m = 0; m < p.cam.size(); ++m)
    p.cam[m] = sound.at(lead + static_cast<double>(m) / SR) + hiss(gen);
  p.wav.resize(static_cast<std::size_t>(wav_s * SR));
  for (std::size_t n = 0; n < p.wav.size(); ++n) {
    // Inverts the mapping given above Pair. With head_s 60 and 200 ppm, WAV time 70.002 gives
    // (70.002 - 60) / 1.0002 = camera time 10. Times before the take come out negative and are
    // still within the sound as long as head_s is under the lead.
    const double cam_t = (static_cast<double>(n) / SR - head_s) / rate;
    p.wav[n] = sound.at(lead + cam_t) + hiss(gen);
  }
  return p;
}

// Rounds to the nearest frame, so comparing two results allows for an error of less than a frame.
std::int64_t frames(double seconds) { return std::llround(seconds * FPS); }

TEST(SyncCheck, WindowsSpreadFromFirstToLastSample) {
  EXPECT_TRUE(check_windows(0.0).empty());
  EXPECT_EQ(check_windows(3.0), (std::vector<CheckWindow>{{0.0, 3.0}}));
  // Windows may overlap: a 6 s take still gets two full 4 s windows, the second starting at 6 - 4
  // = 2 s. A take shorter than one window gets a single window of its own length.
  EXPECT_EQ(check_windows(6.0), (std::vector<CheckWindow>{{0.0, 4.0}, {2.0, 4.0}}));
  EXPECT_EQ(check_windows(30.0), (std::vector<CheckWindow>{{0.0, 4.0}, {13.0, 4.0}, {26.0, 4.0}}));
  const auto long_take = check_windows(240.0);
  ASSERT_EQ(long_take.size(), CHECK_WINDOWS_MAX);
  // The count is capped for long takes, but the last window must still end with the take: 240 - 4
  // = 236.
  EXPECT_EQ(long_take.back().start_s, 236.0);
}

TEST(SyncCheck, DownsampleGivesEachOutputTheSameBitsWhereverItFalls) {
  // The sound less its first `factor * shift` samples: every output whose
  // filter lies inside both is the same float, whichever output it is.
  constexpr int FROM = 48000;
  constexpr std::size_t FACTOR = FROM / SR;
  std::mt19937 gen(5);
  std::normal_distribution<float> noise(0.0F, 0.3F);
  std::vector<float> x(FROM / 10 + 5);
  for (float& s : x) s = noise(gen);
  const auto whole = downsample(x, FROM, SR);
  for (const std::size_t shift : {1, 2, 3, 5}) {
    const std::vector<float> later(x.begin() + static_cast<std::ptrdiff_t>(shift * FACTOR), x.end());
    const auto out = downsample(later, FROM, SR);
    ASSERT_EQ(out.size() + shift, whole.size());
    // Away from both ends by more than the filter's half (8 outputs).
    for (std::size_t o = 10; o + 10 < out.size(); ++o) {
      ASSERT_EQ(out[o], whole[o + shift]) << "output " << o << ", shifted by " << shift;
    }
  }
}

TEST(SyncCheck, DownsampleKeepsThePassBandInPhaseAndDropsWhatWouldAlias) {
  constexpr int FROM = 48000;
  auto sine = [](double hz, int sr, std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
      x[i] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / sr));
    return x;
  };
  const auto low = downsample(sine(1000.0, FROM, 48000), FROM, SR);
  ASSERT_EQ(low.size(), 8000U);
  const auto want = sine(1000.0, SR, 8000);
  double err = 0.0;
  // The first 100 and last 100 output samples are left out, because a filter lacks input on one
  // side there. Comparing sample by sample, not just by level, also catches a delay added by the
  // filter.
  for (std::size_t i = 100; i < 7900; ++i) err = std::max(err, std::abs(double(low[i]) - want[i]));
  EXPECT_LT(err, 0.01);

  // 5000 Hz lies above half of the 8000 Hz output rate. Without filtering it would fold down to
  // 8000 - 5000 = 3000 Hz and show up at full strength.
  const auto high = downsample(sine(5000.0, FROM, 48000), FROM, SR);
  double peak = 0.0;
  for (std::size_t i = 100; i < 7900; ++i) peak = std::max(peak, std::abs(double(high[i])));
  EXPECT_LT(peak, 0.01);
  // 44100 / 8000 is 5.5125, not a whole step, and such a rate must be refused rather than
  // approximated.
  EXPECT_THROW(downsample(low, 44100, SR), std::invalid_argument);

  // Only where the check looks: the same samples there, silence between.
  const auto take = sine(440.0, FROM, 30 * FROM);
  const auto whole = downsample(take, FROM, SR);
  // check_sound keeps the full length so that sample indices still mean take time. For 30 s the
  // windows cover 0-4, 13-17 and 26-30 s, and there the samples must equal the full downsampling
  // exactly, not just closely.
  const CheckSound sound = check_sound(take, FROM);
  ASSERT_EQ(sound.size, whole.size());
  const std::vector<float> checked = sound.samples(0, sound.size);
  ASSERT_EQ(checked.size(), whole.size());
  for (const CheckWindow& w : check_windows(30.0)) {
    for (auto i = static_cast<std::size_t>(w.start_s * SR);
         i < static_cast<std::size_t>((w.start_s + w.length_s) * SR); ++i) {
      ASSERT_EQ(checked[i], whole[i]) << i;
    }
  }
  EXPECT_EQ(checked[static_cast<std::size_t>(8.0 * SR)], 0.0F);
}

// Synthetic takes with a known true head and a known timecode error: the
// check must find the true head to the frame, the drift to within 10 ppm,
// and only overrule the timecode when it is really off.
TEST(SyncCheck, MisJamsAndDriftOnSyntheticTakes) {
  struct Case {
    std::string name;
    double take_s;
    double tc_error_s;  // timecode's placement minus the truth
    double ppm;
    std::string_view status;
  };
  const std::vector<Case> cases = {
      {"correct timecode", 30.0, 0.0, 0.0, CHECK_VERIFIED},
      {"half a frame off still agrees", 30.0, 0.5 * FRAME_S, 0.0, CHECK_VERIFIED},
      {"two frames late", 30.0, 2.0 * FRAME_S, 0.0, CHECK_MISMATCH},
      {"two frames early", 20.0, -2.0 * FRAME_S, 0.0, CHECK_MISMATCH},
      {"two seconds late", 30.0, 2.0, 0.0, CHECK_MISMATCH},
      {"one minute early", 30.0, -60.0, 0.0, CHECK_MISMATCH},
      {"short take two seconds off", 8.0, 2.0, 0.0, CHECK_MISMATCH},
      {"4 min, recorder 200 ppm fast, correct", 240.0, 0.0, 200.0, CHECK_VERIFIED},
      {"4 min, recorder 200 ppm slow, correct", 240.0, 0.0, -200.0, CHECK_VERIFIED},
      {"4 min, 200 ppm fast, two frames off", 240.0, 2.0 * FRAME_S, 200.0, CHECK_MISMATCH},
      {"4 min, 200 ppm slow, two seconds off", 240.0, -2.0, -200.0, CHECK_MISMATCH},
      {"4 min, 200 ppm fast, one minute off", 240.0, 60.0, 200.0, CHECK_MISMATCH},
      {"2 min, 50 ppm fast, correct", 120.0, 0.0, 50.0, CHECK_VERIFIED},
  };
  // Long enough for every case: the reads run from about 200 - 104.3 = 95.7 s to about 200 + 240 +
  // 120 = 560 s, so neither side runs into silence.
  const Sound sound(700.0, 11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The true head lies 0.3 frames after a frame boundary.
    const double head = (2500.0 + 0.3) * FRAME_S;
    // The 120 s after the take leave room for a timecode that is a minute late to still point
    // inside the WAV.
    const Pair p = recorded_pair(sound, c.take_s, head, c.ppm, head + c.take_s + 120.0);
    const SyncCheck check = check_sync(p.cam, head + c.tc_error_s, FRAME_S, stretch_of(p.wav));
    EXPECT_EQ(check.status, c.status) << check.reason;
    ASSERT_TRUE(check.offset_s.has_value());
    // The offset must be the one at the take's first sample. At 200 ppm a 240 s take slips 24 ms
    // by its middle, over half a frame, so an offset read there would be about 2500.9 frames and
    // round to 2501.
    EXPECT_EQ(frames(*check.offset_s), 2500);
    EXPECT_GE(check.agreeing, 2U);
    if (c.take_s >= DRIFT_MIN_CLIP_S) {
      ASSERT_TRUE(check.drift_ppm.has_value());
      EXPECT_NEAR(*check.drift_ppm, c.ppm, 10.0);
      // The tolerance is the same 10 ppm turned into milliseconds at the end of the take: for 240
      // s and 200 ppm, 48 ms give or take 2.4 ms.
      EXPECT_NEAR(*check.drift_end_ms, c.ppm * 1e-6 * c.take_s * 1000.0, 10.0 * 1e-6 * c.take_s * 1000.0);
    } else {
      EXPECT_FALSE(check.drift_ppm.has_value());
    }
  }
}

// A take whose camera and recorder share sound only between its check
// windows (4.2 to 5.8 s of a 10 s take, whose windows are 0-4 and 6-10 s):
// elsewhere each side hears only its own hiss. No window can place it; the
// whole take can.
Pair shared_between_windows(const Sound& sound, double head_s, double wav_s, bool camera_hears = true) {
  constexpr double TAKE_S = 10.0, FROM_S = 4.2, TO_S = 5.8, LEAD_S = 200.0;
  std::mt19937 gen(21);
  std::normal_distribution<float> hiss(0.0F, 0.01F);
  // Takes camera time for both sides; the WAV loop subtracts head_s first. There is no clock rate
  // here, so the two sides do not drift apart.
  const auto shared = [&](double cam_t) {
    return cam_t >= FROM_S && cam_t < TO_S ? sound.at(LEAD_S + cam_t) : 0.0F;
  };
  Pair p;
  p.cam.resize(static_cast<std::size_t>(TAKE_S * SR));
  for (std::size_t m = 0; m < p.cam.size(); ++m)
    p.cam[m] = (camera_hears ? shared(static_cast<double>(m) / SR) : 0.0F) + hiss(gen);
  p.wav.resize(static_cast<std::size_t>(wav_s * SR));
  for (std::size_t n = 0; n < p.wav.size(); ++n)
    p.wav[n] = shared(static_cast<double>(n) / SR - head_s) + hiss(gen);
  return p;
}

TEST(SyncCheck, WhenNoWindowCanPlaceATakeTheWholeTakeDecides) {
  struct Case {
    std::string name;
    double tc_error_s;
    bool camera_hears;
    bool whole_given;  // the windows-only camera sound, the whole take given apart
    std::string_view status;
  };
  const std::vector<Case> cases = {
      {"two seconds late", 2.0, true, false, CHECK_MISMATCH},
      {"one minute early", -60.0, true, false, CHECK_MISMATCH},
      {"two frames early", -2.0 * FRAME_S, true, false, CHECK_MISMATCH},
      {"correct timecode", 0.0, true, false, CHECK_VERIFIED},
      {"two seconds late, whole take given apart", 2.0, true, true, CHECK_MISMATCH},
      {"the camera hears nothing of it", 2.0, false, false, CHECK_UNCHECKED},
  };
  const Sound sound(400.0, 17);
  const double head = (2500.0 + 0.3) * FRAME_S;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pair p = shared_between_windows(sound, head, head + 100.0, c.camera_hears);
    SyncCheck check;
    // Runs twice on the same windows: first without the whole take, which must stay undecided,
    // then with a callback that supplies it. This shows that the callback's sound is what settles
    // the case.
    if (c.whole_given) {
      // Only what the windows look at, as check_sound keeps it.
      std::vector<float> windows_only(p.cam.size(), 0.0F);
      for (const CheckWindow& w : check_windows(10.0)) {
        for (auto i = static_cast<std::size_t>(w.start_s * SR);
             i < static_cast<std::size_t>((w.start_s + w.length_s) * SR); ++i)
          windows_only[i] = p.cam[i];
      }
      EXPECT_EQ(check_sync(windows_only, head + c.tc_error_s, FRAME_S, stretch_of(p.wav)).status,
                CHECK_UNCHECKED)
          << "the windows alone cannot tell";
      check = check_sync(windows_only, head + c.tc_error_s, FRAME_S, stretch_of(p.wav), true,
                         [&] { return p.cam; });
    } else {
      check = check_sync(p.cam, head + c.tc_error_s, FRAME_S, stretch_of(p.wav));
    }
    EXPECT_EQ(check.status, c.status) << check.reason;
    if (c.status == CHECK_UNCHECKED) {
      EXPECT_EQ(check.reason, UNCHECKED_NO_PEAK);
      EXPECT_FALSE(check.take_peak_ratio);
      continue;
    }
    ASSERT_TRUE(check.offset_s);
    EXPECT_EQ(frames(*check.offset_s), 2500);
    ASSERT_TRUE(check.take_peak_ratio) << "decided by the whole take";
    EXPECT_GE(*check.take_peak_ratio, SYNC_PEAK_RATIO_MIN);
    // One placement of the whole take yields a single offset, and a drift needs offsets at several
    // times.
    EXPECT_FALSE(check.drift_ppm);
  }
  // Without the wide search nothing looks beyond the windows.
  const Pair p = shared_between_windows(sound, head, head + 100.0);
  // The same 2 s error is a mismatch in the first case above, so the flag alone makes the
  // difference.
  EXPECT_EQ(check_sync(p.cam, head + 2.0, FRAME_S, stretch_of(p.wav), /*wide=*/false).status,
            CHECK_UNCHECKED);
}

TEST(SyncCheck, CameraSoundThatCannotTellIsUncheckedAndNeverOverrules) {
  struct Case {
    std::string name;
    std::vector<float> cam;
    std::vector<float> wav;
    double tc_error_s;
    std::string_view reason;
  };
  const Sound speech(200.0, 3);
  const Pair good = recorded_pair(speech, 30.0, 60.0, 0.0, 150.0);
  std::vector<float> noise(good.cam.size());
  std::mt19937 gen(99);
  std::normal_distribution<float> hiss(0.0F, 0.05F);
  for (float& s : noise) s = hiss(gen);
  // A loop of 1.5 s: every period matches as well as every other.
  const Sound loop(200.0, 5, 1.5);
  // A 1.5 s loop fits equally well at every shift of 1.5 s, so a strong match does not prove the
  // placement.
  const Pair looped = recorded_pair(loop, 30.0, 60.0, 0.0, 150.0);

  const std::vector<Case> cases = {
      {"silent camera", std::vector<float>(good.cam.size(), 0.0F), good.wav, 2.0, UNCHECKED_QUIET},
      {"camera hiss far below the floor", std::vector<float>(good.cam.size(), 1e-4F), good.wav, 0.0,
       UNCHECKED_QUIET},
      {"noise-only camera", noise, good.wav, 2.0, UNCHECKED_NO_PEAK},
      {"noise-only camera, correct timecode", noise, good.wav, 0.0, UNCHECKED_NO_PEAK},
      {"looped sound, timecode off", looped.cam, looped.wav, 2.0, ""},
      {"looped sound, timecode off by a frame and a half", looped.cam, looped.wav, 1.5 * FRAME_S, ""},
      {"looped sound, correct timecode", looped.cam, looped.wav, 0.0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SyncCheck check = check_sync(c.cam, 60.0 + c.tc_error_s, FRAME_S, stretch_of(c.wav));
    EXPECT_NE(check.status, CHECK_MISMATCH);
    // An empty reason marks the looped cases, where either verified or unchecked is acceptable;
    // only overruling the timecode is ruled out.
    if (!c.reason.empty()) {
      EXPECT_EQ(check.status, CHECK_UNCHECKED);
      EXPECT_EQ(check.reason, c.reason);
    }
  }
}

TEST(SyncCheck, JudgingOffsetsNeedsTwoAgreeingWindowsToOverrule) {
  const double tc = 100.0;
  const double off = tc + 2.0;
  struct Case {
    std::string name;
    std::vector<WindowOffset> offsets;
    std::string_view status;
    std::string_view reason;
  };
  // Each offset is window centre, offset on the WAV and peak ratio; 2, 15 and 28 are the centres
  // of a 30 s take's windows. A ratio of 4.9 does not count and 5.0 does. Offsets 0.01 s apart
  // agree, 0.5 s apart do not. A lone confident window may confirm the timecode but not overrule
  // it, and one confident window at the timecode is enough to block two that point elsewhere.
  const std::vector<Case> cases = {
      {"nothing confident", {{2, off, 3.0}, {15, off, 4.9}}, CHECK_UNCHECKED, UNCHECKED_NO_PEAK},
      {"one confident window elsewhere", {{2, off, 9.0}, {15, off, 4.0}}, CHECK_UNCHECKED, UNCHECKED_NO_PEAK},
      {"one confident window at the timecode", {{2, tc, 9.0}, {15, off, 4.0}}, CHECK_VERIFIED, ""},
      {"two confident windows elsewhere", {{2, off, 9.0}, {15, off + 0.01, 5.0}}, CHECK_MISMATCH, ""},
      {"two elsewhere, one at the timecode",
       {{2, off, 9.0}, {15, off, 9.0}, {28, tc, 9.0}},
       CHECK_UNCHECKED,
       UNCHECKED_AMBIGUOUS},
      {"two confident windows that disagree",
       {{2, off, 9.0}, {15, off + 0.5, 9.0}},
       CHECK_UNCHECKED,
       UNCHECKED_AMBIGUOUS},
      {"an outlier among agreeing windows",
       {{2, off, 9.0}, {15, off + 0.5, 9.0}, {28, off, 9.0}},
       CHECK_MISMATCH,
       ""},
      {"within a frame of the timecode",
       {{2, tc + 0.9 * FRAME_S, 9.0}, {15, tc + 0.9 * FRAME_S, 9.0}},
       CHECK_VERIFIED,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SyncCheck check = judge_offsets(c.offsets, tc, FRAME_S, 30.0);
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.reason, c.reason);
  }
}

TEST(SyncCheck, DriftFitIgnoresAnOutlierAndNeedsSpreadWindows) {
  const double ppm = 150.0;
  std::vector<WindowOffset> offsets;
  for (int k = 0; k < 8; ++k) {
    const double t = 2.0 + 30.0 * k;
    // Puts each window exactly on a 150 ppm line through 50.0 at time zero: the last one, centred
    // at 212 s, gets 50.0318.
    offsets.push_back({t, 50.0 + ppm * 1e-6 * t, 20.0});
  }
  // Moves the window at 92 s far off the line. Were it kept, the fitted slope would miss by far
  // more than the 0.01 ppm allowed below, so seven windows must remain.
  offsets[3].offset_s += 0.4;  // a window that locked on an echo
  const SyncCheck check = judge_offsets(offsets, 50.0, FRAME_S, 240.0);
  EXPECT_EQ(check.status, CHECK_VERIFIED);
  EXPECT_EQ(check.agreeing, 7U);
  ASSERT_TRUE(check.drift_ppm.has_value());
  EXPECT_NEAR(*check.drift_ppm, ppm, 0.01);
  EXPECT_NEAR(*check.drift_end_ms, ppm * 1e-6 * 240.0 * 1000.0, 0.001);

  // Three agreeing windows crowded into the first minute tell no drift.
  const std::vector<WindowOffset> crowded = {{2, 50.0, 20.0}, {20, 50.0, 20.0}, {40, 50.0, 20.0}};
  // The centres span only 38 s of 240 s, so a small error in any offset would be magnified over
  // the rest of the take. Agreement in number is not enough; the drift must stay unset, not become
  // zero.
  EXPECT_FALSE(judge_offsets(crowded, 50.0, FRAME_S, 240.0).drift_ppm.has_value());
}

}  // namespace
}  // namespace tavel::analysis
