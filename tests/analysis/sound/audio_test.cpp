#include "tavel/analysis/sound/audio.hpp"

#include <gtest/gtest.h>

#include "support/testing.hpp"
#include "tavel/analysis/sound/sync_check.hpp"
#include "tavel/media/ffbin.hpp"
#include "tavel/media/probe.hpp"
#include "tavel/media/process.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

namespace tavel::analysis {
namespace {

constexpr int SR = 48000;
constexpr std::size_t HOP = 480;  // one envelope window at 48000 Hz

// A steady 1 kHz tone: ten whole periods per window, so every window's RMS
// is exactly the tone's RMS.
std::vector<float> tone(std::size_t windows, double rms) {
  std::vector<float> x(windows * HOP);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(rms * std::numbers::sqrt2 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / SR));
  }
  return x;
}

// Replaces window `w` with a tone burst of the given RMS (a clap that lasts one window).
void burst(std::vector<float>& x, std::size_t w, double rms) {
  for (std::size_t i = w * HOP; i < (w + 1) * HOP; ++i) {
    x[i] = static_cast<float>(rms * std::numbers::sqrt2 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / SR));
  }
}

double db(double rms) { return 20.0 * std::log10(rms); }

std::vector<std::size_t> windows_of(const std::vector<Onset>& onsets) {
  std::vector<std::size_t> out;
  for (const Onset& o : onsets) out.push_back(static_cast<std::size_t>(std::lround(o.t / ENV_WIN_S)));
  return out;
}

TEST(RmsEnvelope, WholeWindowsOnly) {
  struct Case {
    std::size_t samples;
    int sr;
    std::size_t windows;
  };
  for (const Case& c : {Case{0, SR, 0}, Case{479, SR, 0}, Case{480, SR, 1}, Case{1059, SR, 2},
                        Case{7, 10, 7} /* hop rounds to 0, taken as 1 */}) {
    std::vector<float> x(c.samples, 0.5f);
    const auto env = rms_envelope(x, c.sr);
    EXPECT_EQ(env.size(), c.windows) << c.samples << " samples at " << c.sr;
    for (double v : env) EXPECT_DOUBLE_EQ(v, 0.5);
  }
}

TEST(RmsEnvelope, RootMeanSquarePerWindow) {
  // Window 0 alternates ±1 (RMS 1), window 1 is half 0.6 and half 0.8.
  std::vector<float> x(2 * HOP);
  for (std::size_t i = 0; i < HOP; ++i) x[i] = i % 2 ? -1.0f : 1.0f;
  for (std::size_t i = HOP; i < 2 * HOP; ++i) x[i] = i < HOP + HOP / 2 ? 0.6f : 0.8f;
  const auto env = rms_envelope(x, SR);
  ASSERT_EQ(env.size(), 2u);
  EXPECT_DOUBLE_EQ(env[0], 1.0);
  EXPECT_NEAR(env[1], std::sqrt((0.36 + 0.64) / 2), 1e-7);
}

TEST(RmsEnvelope, FedInAnyPiecesGivesEachWindowsSumInOrder) {
  // Noise 13 windows and a bit long: each value is the square root of its
  // window's mean square, summed sample by sample from the start, bit for bit
  // however the samples arrive.
  std::mt19937 gen(11);
  std::normal_distribution<float> noise(0.0F, 0.3F);
  std::vector<float> x(13 * HOP + 123);
  for (float& s : x) s = noise(gen);
  std::vector<double> want;
  for (std::size_t w = 0; (w + 1) * HOP <= x.size(); ++w) {
    double sum = 0.0;
    for (std::size_t i = w * HOP; i < (w + 1) * HOP; ++i) sum += static_cast<double>(x[i]) * x[i];
    want.push_back(std::sqrt(sum / static_cast<double>(HOP)));
  }
  for (const std::size_t piece : {std::size_t{1}, HOP - 1, HOP, HOP + 1, 3 * HOP + 7, 5 * HOP, x.size()}) {
    RmsEnvelope envelope(SR);
    for (std::size_t at = 0; at < x.size(); at += piece) {
      envelope.feed(std::span<const float>(x).subspan(at, std::min(piece, x.size() - at)));
    }
    EXPECT_EQ(envelope.values(), want) << "pieces of " << piece;
  }
}

TEST(FindOnsets, ClapTimeIsTheStartOfItsWindow) {
  auto x = tone(300, 0.001);
  burst(x, 150, 0.5);
  const auto onsets = find_onsets(x, SR);
  ASSERT_EQ(onsets.size(), 1u);
  EXPECT_DOUBLE_EQ(onsets[0].t, 1.5);
  EXPECT_NEAR(onsets[0].level_db, db(0.5), 1e-4);
  // The 0.2 s before it hold the tone alone.
  EXPECT_NEAR(onsets[0].ratio, 0.5 / (0.001 + ONSET_PREV_FLOOR), 1e-3);
}

TEST(FindOnsets, TooShortOrSilentSignalsHaveNone) {
  std::vector<float> two_windows(2 * HOP, 0.0f);
  for (std::size_t i = HOP; i < 2 * HOP; ++i) two_windows[i] = 0.9f;
  EXPECT_TRUE(find_onsets(two_windows, SR).empty());
  EXPECT_TRUE(find_onsets({}, SR).empty());
  EXPECT_TRUE(find_onsets(std::vector<float>(100 * HOP, 0.0f), SR).empty());
}

TEST(FindOnsets, FirstAndLastWindowsNeverPeak) {
  struct Case {
    std::size_t clap_window;
    std::size_t expected;
  };
  for (const Case& c : {Case{99, 0}, Case{98, 1}}) {
    auto x = tone(100, 0.001);
    burst(x, c.clap_window, 0.5);
    EXPECT_EQ(find_onsets(x, SR).size(), c.expected) << "clap in window " << c.clap_window;
  }
}

TEST(FindOnsets, LevelFloorHoldsWhateverTheRatio) {
  // From a -100 dB background every rise below has a ratio far above 6.
  struct Case {
    double clap_db;
    std::size_t expected;
  };
  for (const Case& c : {Case{-55.0, 0}, Case{-50.5, 0}, Case{-49.5, 1}, Case{-45.0, 1}}) {
    auto x = tone(200, 1e-5);
    burst(x, 100, std::pow(10.0, c.clap_db / 20.0));
    const auto onsets = find_onsets(x, SR);
    ASSERT_EQ(onsets.size(), c.expected) << c.clap_db << " dB";
    if (!onsets.empty()) {
      EXPECT_GE(onsets[0].ratio, ONSET_RATIO_MIN * 2);
    }
  }
}

TEST(FindOnsets, ClapsWithin30WindowsAreOneOnset) {
  struct Case {
    std::size_t gap;
    std::vector<std::size_t> windows;  // strongest first
  };
  for (const Case& c : {Case{30, {130}}, Case{31, {131, 100}}, Case{29, {129}}}) {
    auto x = tone(300, 0.001);
    burst(x, 100, 0.2);
    burst(x, 100 + c.gap, 0.6);  // the later clap is louder, so it has the higher ratio
    EXPECT_EQ(windows_of(find_onsets(x, SR)), c.windows) << "gap " << c.gap;
  }
}

TEST(FindOnsets, KeepsThe64StrongestOfManyClaps) {
  // 70 claps 40 windows apart, each louder than the one before.
  constexpr std::size_t CLAPS = 70;
  auto x = tone(40 * CLAPS + 40, 0.001);
  for (std::size_t c = 0; c < CLAPS; ++c) burst(x, 20 + 40 * c, 0.01 * (c + 1));
  const auto onsets = find_onsets(x, SR);
  ASSERT_EQ(onsets.size(), static_cast<std::size_t>(ONSET_MAX));
  std::vector<std::size_t> expected;
  for (std::size_t c = CLAPS; c-- > CLAPS - ONSET_MAX;) expected.push_back(20 + 40 * c);
  EXPECT_EQ(windows_of(onsets), expected);
  for (std::size_t i = 1; i < onsets.size(); ++i) EXPECT_GT(onsets[i - 1].ratio, onsets[i].ratio);
}

// ---- waveform sync ----

// Deterministic white noise in [-0.5, 0.5).
std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  std::vector<float> x(n);
  std::uint64_t s = seed * 2654435761u + 1;
  for (float& v : x) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<float>(static_cast<double>(s >> 40) / static_cast<double>(1ull << 24) - 0.5);
  }
  return x;
}

std::vector<float> slice(const std::vector<float>& x, std::size_t from, std::size_t count) {
  return {x.begin() + static_cast<std::ptrdiff_t>(from),
          x.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

void add_noise(std::vector<float>& x, std::uint32_t seed, float gain) {
  const auto n = noise(x.size(), seed);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += gain * n[i];
}

TEST(WaveformSync, LeadAndLagAcrossTheWholeTransform) {
  constexpr int sr = SYNC_SR;
  const auto world = noise(12 * sr, 7);
  struct Case {
    const char* name;
    std::size_t cam_from, cam_len, wav_from, wav_len;
    double lag_s;
  };
  const Case cases[] = {
      {"WAV starts 2 s before the camera", 2 * sr, 5 * sr, 0, 10 * sr, 2.0},
      {"WAV starts 2 s after the camera", 0, 5 * sr, 2 * sr, 10 * sr, -2.0},
      // The camera starts well past the transform's midpoint on a long WAV,
      // and the mirror case: the index alone would read as the other sign.
      {"short camera late in a long WAV", 8 * sr, 1 * sr, 0, 12 * sr, 8.0},
      {"short WAV late in a long camera take", 0, 12 * sr, 9 * sr, 1 * sr, -9.0},
  };
  for (const Case& c : cases) {
    auto cam = slice(world, c.cam_from, c.cam_len);
    auto wav = slice(world, c.wav_from, c.wav_len);
    add_noise(cam, 11, 0.3f);  // the two microphones hear differently
    add_noise(wav, 12, 0.3f);
    const WaveSync s = waveform_sync(cam, wav, sr);
    EXPECT_DOUBLE_EQ(s.lag_s, c.lag_s) << c.name;
    EXPECT_GE(s.peak_ratio, SYNC_PEAK_RATIO_MIN) << c.name;
  }
}

TEST(WaveformSync, InvertedPolarityAlignsAlike) {
  const auto cam = noise(3 * SYNC_SR, 3);
  std::vector<float> wav = cam;
  add_noise(wav, 4, 0.5f);
  std::vector<float> inverted = wav;
  for (float& v : inverted) v = -v;
  const WaveSync upright = waveform_sync(cam, wav);
  const WaveSync flipped = waveform_sync(cam, inverted);
  EXPECT_EQ(upright.lag_s, 0.0);
  EXPECT_EQ(flipped.lag_s, 0.0);
  EXPECT_EQ(flipped.peak_ratio, upright.peak_ratio);
  EXPECT_GE(upright.peak_ratio, SYNC_PEAK_RATIO_MIN);
}

// A band-limited signal that can be sampled anywhere in time, so a delay of a
// fraction of a sample can be made exactly.
std::vector<float> tones(std::size_t n, int sr, double shift_samples) {
  std::vector<float> x(n, 0.0f);
  const auto f = noise(400, 21);
  for (std::size_t k = 0; k < 200; ++k) {
    const double hz = (0.05 + 0.85 * (f[k] + 0.5)) * sr / 2;
    const double phase = 2 * std::numbers::pi * (f[200 + k] + 0.5);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] += static_cast<float>(
          0.01 * std::sin(2 * std::numbers::pi * hz * (static_cast<double>(i) - shift_samples) / sr + phase));
    }
  }
  return x;
}

TEST(WaveformSync, ExclusionZoneWrapsAroundTheCircle) {
  // A delay of 0.4 sample spreads the peak over its neighbours on both sides
  // of index 0, i.e. also onto the last indices of the circle. Those belong
  // to the peak, not to a rival alignment.
  const auto cam = tones(SYNC_SR, SYNC_SR, 0.0);
  const auto wav = tones(SYNC_SR, SYNC_SR, 0.4);
  const WaveSync s = waveform_sync(cam, wav);
  EXPECT_EQ(s.lag_s, 0.0);
  EXPECT_GE(s.peak_ratio, 20.0);
}

TEST(WaveformSync, NothingOutsideTheZoneIsAnInfiniteRatio) {
  // At 100 Hz the zone is ±10 samples; two 8-sample signals make a circle of
  // 16 that the zone covers entirely.
  const auto cam = noise(8, 5);
  const auto wav = noise(8, 6);
  const WaveSync s = waveform_sync(cam, wav, 100);
  EXPECT_EQ(s.peak_ratio, std::numeric_limits<double>::infinity());
  EXPECT_GE(s.peak_ratio, SYNC_PEAK_RATIO_MIN);
}

TEST(WaveformSync, RefusesARateThatIsNotPositive) {
  const auto x = noise(100, 1);
  EXPECT_THROW(waveform_sync(x, x, 0), std::invalid_argument);
  EXPECT_THROW(waveform_sync(x, x, -8000), std::invalid_argument);
}

TEST(WaveformSync, NoSignalIsNoAlignment) {
  const auto some = noise(SYNC_SR, 9);
  const std::vector<float> silence(SYNC_SR, 0.0f);
  const std::vector<float> none;
  for (const auto& [cam, wav] : {std::pair{&some, &none}, std::pair{&none, &some}, std::pair{&none, &none},
                                 std::pair{&some, &silence}, std::pair{&silence, &some}}) {
    const WaveSync s = waveform_sync(*cam, *wav);
    EXPECT_EQ(s.lag_s, 0.0);
    EXPECT_EQ(s.peak_ratio, 0.0);
  }
}

// GCC-PHAT exactly as written, with a plain O(N²) DFT: what the fast
// transform must reproduce. Returns the peak index and the peak ratio.
std::pair<std::size_t, double> reference_gcc_phat(const std::vector<float>& cam,
                                                  const std::vector<float>& wav, int sr) {
  using C = std::complex<double>;
  const std::size_t n = sync_transform_length(cam.size() + wav.size());
  const auto centred = [n](const std::vector<float>& x) {
    double mean = 0;
    for (float v : x) mean += v;
    mean /= static_cast<double>(x.size());
    std::vector<double> out(n, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = x[i] - mean;
    return out;
  };
  const auto dft = [n](const std::vector<double>& x) {
    std::vector<C> out(n);
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t j = 0; j < n; ++j)
        out[k] += x[j] * std::polar(1.0, -2 * std::numbers::pi * double(k * j % n) / n);
    }
    return out;
  };
  const auto a = dft(centred(cam));
  const auto b = dft(centred(wav));
  std::vector<double> cc(n);
  for (std::size_t t = 0; t < n; ++t) {
    C sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
      C c = b[k] * std::conj(a[k]);
      c /= std::abs(c) + PHAT_EPSILON;
      sum += c * std::polar(1.0, 2 * std::numbers::pi * double(k * t % n) / n);
    }
    cc[t] = std::abs(sum.real() / static_cast<double>(n));
  }
  const std::size_t peak_at = static_cast<std::size_t>(std::max_element(cc.begin(), cc.end()) - cc.begin());
  const std::size_t w = static_cast<std::size_t>(std::floor(SYNC_EXCLUDE_S * sr));
  double second = 0;
  for (std::size_t t = 0; t < n; ++t) {
    const std::size_t d = t > peak_at ? t - peak_at : peak_at - t;
    if (std::min(d, n - d) > w) second = std::max(second, cc[t]);
  }
  return {peak_at, second > 0 ? cc[peak_at] / second : std::numeric_limits<double>::infinity()};
}

TEST(WaveformSync, FastTransformMatchesThePlainDefinition) {
  // Unrelated noise puts the peak anywhere, which exercises every bin.
  // Lengths give square and oblong transform shapes and the smallest ones.
  struct Case {
    std::size_t cam, wav;
    int sr;
  };
  for (const Case& c : {Case{2, 2, 10}, Case{2, 3, 10}, Case{5, 11, 10}, Case{17, 40, 100},
                        Case{100, 150, 100}, Case{7, 250, 100}, Case{300, 200, 1000}, Case{600, 400, 1000}}) {
    const auto cam = noise(c.cam, static_cast<std::uint32_t>(c.cam));
    const auto wav = noise(c.wav, static_cast<std::uint32_t>(c.wav + 1000));
    const auto [peak_at, ratio] = reference_gcc_phat(cam, wav, c.sr);
    const WaveSync s = waveform_sync(cam, wav, c.sr);
    const auto n = static_cast<std::int64_t>(sync_transform_length(c.cam + c.wav));
    const auto lag = static_cast<std::int64_t>(std::llround(s.lag_s * c.sr));
    EXPECT_EQ(((lag % n) + n) % n, static_cast<std::int64_t>(peak_at)) << c.cam << "+" << c.wav;
    if (std::isinf(ratio)) {
      EXPECT_EQ(s.peak_ratio, ratio) << c.cam << "+" << c.wav;
    } else {
      EXPECT_NEAR(s.peak_ratio, ratio, ratio * 1e-9) << c.cam << "+" << c.wav;
    }
  }
}

TEST(WaveformSync, TransformLengthIsThePowerOfTwoAboveBothSignals) {
  struct Case {
    std::size_t total, length;
  };
  for (const Case& c : {Case{2, 2}, Case{3, 4}, Case{16, 16}, Case{17, 32}, Case{33'600'000, 67'108'864},
                        Case{67'108'864, 67'108'864}}) {
    EXPECT_EQ(sync_transform_length(c.total), c.length) << c.total;
  }
}

// The coarse-then-fine search of long pairs, made to run on short signals
// by lowering the whole-pair limit: 2^16 samples, so every pair below (at
// least 8 s together at SYNC_SR) takes it, and a fine window of 3 s.
constexpr SyncSearch LONG_PATH{std::size_t{1} << 16, 3.0};

TEST(WaveformSyncLongPair, FindsTheSameSampleAsTheWholePair) {
  constexpr int sr = SYNC_SR;
  const auto world = noise(24 * sr, 31);
  struct Case {
    const char* name;
    std::size_t cam_from, cam_len, wav_from, wav_len;
  };
  const Case cases[] = {
      {"WAV starts before the camera", 5 * sr + 1234, 8 * sr, 0, 20 * sr},
      {"WAV starts after the camera", 0, 12 * sr, 3 * sr + 77, 10 * sr},
      // Near the edges of the search: the camera's last second over the
      // WAV's first, and its first over the WAV's last.
      {"camera ends just into the WAV", 0, 8 * sr, 7 * sr + 5, 12 * sr},
      {"camera starts near the WAV's end", 19 * sr + 3, 5 * sr - 3, 0, 20 * sr},
      {"short camera late in a long WAV", 21 * sr + 999, 2 * sr, 0, 24 * sr},
  };
  for (const Case& c : cases) {
    auto cam = slice(world, c.cam_from, c.cam_len);
    auto wav = slice(world, c.wav_from, c.wav_len);
    add_noise(cam, 41, 0.3f);
    add_noise(wav, 42, 0.3f);
    const double truth = (static_cast<double>(c.cam_from) - static_cast<double>(c.wav_from)) / sr;
    const WaveSync whole = waveform_sync(cam, wav, sr);
    const WaveSync two_looks = waveform_sync(cam, wav, sr, LONG_PATH);
    EXPECT_EQ(whole.lag_s, truth) << c.name;
    EXPECT_EQ(two_looks.lag_s, whole.lag_s) << c.name;
    EXPECT_GE(two_looks.peak_ratio, SYNC_PEAK_RATIO_MIN) << c.name;
  }
}

TEST(WaveformSyncLongPair, APairOfTheLimitsLengthIsStillCorrelatedWhole) {
  // 2 s + 6 s at SYNC_SR take a transform of 2^16: at that limit the result
  // is the whole pair's to the last bit, one power of two below it the two
  // looks' (a ratio of its own on the same sample).
  const auto world = noise(8 * SYNC_SR, 71);
  auto cam = slice(world, 3 * SYNC_SR, 2 * SYNC_SR);
  auto wav = slice(world, 0, 6 * SYNC_SR);
  add_noise(cam, 72, 0.3f);
  const WaveSync whole = waveform_sync(cam, wav);
  EXPECT_EQ(waveform_sync(cam, wav, SYNC_SR, {std::size_t{1} << 16, 1.0}), whole);
  const WaveSync two_looks = waveform_sync(cam, wav, SYNC_SR, {std::size_t{1} << 15, 1.0});
  EXPECT_EQ(two_looks.lag_s, 3.0);
  EXPECT_NE(two_looks.peak_ratio, whole.peak_ratio);
}

TEST(WaveformSyncLongPair, UnrelatedSoundsAreRefused) {
  const auto cam = noise(10 * SYNC_SR, 51);
  const auto wav = noise(20 * SYNC_SR, 52);
  const std::vector<float> silence(20 * SYNC_SR, 0.0f);
  EXPECT_LT(waveform_sync(cam, wav, SYNC_SR, LONG_PATH).peak_ratio, SYNC_PEAK_RATIO_MIN);
  EXPECT_EQ(waveform_sync(cam, silence, SYNC_SR, LONG_PATH).peak_ratio, 0.0);
}

// `x` through a moving average of `width` samples, twice: what is left is
// mostly below sr / width.
std::vector<float> low_band(const std::vector<float>& x, std::size_t width) {
  std::vector<float> y = x;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<float> out(y.size(), 0.0f);
    double sum = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      sum += y[i];
      if (i >= width) sum -= y[i - width];
      out[i] = static_cast<float>(sum / static_cast<double>(width));
    }
    y = std::move(out);
  }
  return y;
}

TEST(WaveformSyncLongPair, CoarseAndFineLooksThatDisagreeAreRefused) {
  // Below 500 Hz the WAV is the camera 2 s later, above it 2.5 s later: the
  // coarse look hears only the low band and the fine one mostly the high.
  constexpr int sr = SYNC_SR;
  constexpr std::size_t n = 16 * sr;
  const auto low = low_band(noise(n + 3 * sr, 61), 16);
  const auto high = noise(n + 3 * sr, 62);
  std::vector<float> cam(n), wav(n + 3 * sr);
  for (std::size_t i = 0; i < n; ++i) cam[i] = 20.0f * low[i + 2 * sr] + high[i + sr * 5 / 2];
  for (std::size_t i = 0; i < wav.size(); ++i) wav[i] = 20.0f * low[i] + high[i];
  const auto coarse =
      waveform_sync(downsample(cam, sr, SYNC_COARSE_SR), downsample(wav, sr, SYNC_COARSE_SR), SYNC_COARSE_SR);
  ASSERT_EQ(coarse.lag_s, 2.0);
  const WaveSync s = waveform_sync(cam, wav, sr, LONG_PATH);
  EXPECT_EQ(s.lag_s, 2.5);
  EXPECT_EQ(s.peak_ratio, 0.0);
}

TEST(WaveformSync, RealRecordingAgainstADelayedResampledCopy) {
  TAVEL_REQUIRE_REALDATA(realdata);
  // A recorder's own take, and a copy that starts 12000 samples (0.25 s at
  // 48 kHz) of silence earlier and was resampled to 8 kHz on the way: the
  // camera's first sample then lies 0.25 s into the copy.
  const auto original = realdata / "bwf/sounddevices_702T/A101_1_1.WAV";
  const testing::TempDir dir;
  const auto copy = dir / "delayed.wav";
  const auto made = media::run({media::ffmpeg(), "-v", "error", "-i", original.string(), "-af",
                                "adelay=12000S:all=1", "-ar", "8000", "-ac", "1", copy.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;

  const auto cam = media::read_mono(original, SYNC_SR);
  const auto wav = media::read_mono(copy, SYNC_SR);
  const WaveSync s = waveform_sync(cam, wav);
  EXPECT_DOUBLE_EQ(s.lag_s, 0.25);
  EXPECT_GE(s.peak_ratio, SYNC_PEAK_RATIO_MIN);

  const WaveSync back = waveform_sync(wav, cam);
  EXPECT_DOUBLE_EQ(back.lag_s, -0.25);
}

}  // namespace
}  // namespace tavel::analysis
