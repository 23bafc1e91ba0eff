// The LTC reader on sound made by libltc's own encoder: every common rate,
// quiet and inverted signals, dropouts, LTC that starts late or mid-frame,
// and the sounds of a set that must never pass for timecode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "ltc_signal.hpp"
#include "tavel/analysis/sound/ltc.hpp"
#include "tavel/timing/timecode.hpp"

using tavel::analysis::camera_ltc;
using tavel::analysis::camera_tc_source;
using tavel::analysis::find_ltc;
using tavel::analysis::LTC_MIN_RUN;
using tavel::analysis::LtcChannel;
using tavel::analysis::LtcReading;
using tavel::analysis::read_ltc;
using tavel::tools::ltc_samples;
using tavel::tools::LtcSignal;

namespace {

// Checks LTC reading, and what is made of a reading afterwards, on sound that is generated in
// memory with no media files. A signal description is encoded, then cut, delayed, blanked and
// mixed with noise and hum into one channel, and the reader must give back the timecode of the
// channel's first sample. Tones, noise and a synthetic voice go through the same reader and must
// give nothing. The later tests skip the audio and build readings by hand, to check the comparison
// with container timecode and the conversion to samples. Noise seeds are fixed, so a failing case
// repeats with the same samples on the next run.
constexpr int SR = 48000;
// The encoder gets the exact ratio, which makes a 23.976 frame last 48000 * 1001 / 24000 = 2002
// samples, while expected rates are written as 23.976 or 29.97 and go through from_fps before they
// are compared.
constexpr double NTSC24 = 24000.0 / 1001;
constexpr double NTSC30 = 30000.0 / 1001;

// splitmix64 + Box-Muller: the same noise everywhere.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed) {}
  // Uses two uniform draws per value and keeps only the cosine half of the pair. The floor on u1
  // matters because uniform() can return 0, and log(0) would make the sample infinite.
  double gauss() {
    const double u1 = std::max(uniform(), 1e-300), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }

 private:
  double uniform() {
    // The state wraps modulo 2^64 by design; unsigned overflow is well defined, so the sequence is
    // the same on every platform.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    // Keeps the top 53 bits, as many as a double's significand holds, so the result is exact and
    // lies in [0, 1).
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
  }
  std::uint64_t state_;
};

// Decibels relative to full scale as a linear factor: -20 dB gives 0.1. It serves as the peak of
// tones and as the standard deviation of noise.
double amplitude(double db) { return std::pow(10.0, db / 20.0); }

// A channel: `lead_s` of room noise, then LTC whose first `skip` samples are
// cut off (so the channel starts inside a frame), with stretches blanked out.
struct Channel {
  LtcSignal ltc;
  // Length of the whole channel, lead included, so lead_s must not exceed it: samples() subtracts
  // the two as unsigned numbers.
  double seconds = 4.0;
  double lead_s = 0.0;
  // Counted in samples, unlike the other positions here, so that a case can start at an exact
  // place within a frame.
  std::size_t skip = 0;
  std::vector<std::pair<double, double>> dropouts = {};  // from, to (seconds of the channel)
  double noise_db = -90.0;
  // The default is a factor of 1e-10, which amounts to no hum.
  double hum_db = -200.0;  // 50 Hz mains hum

  // Builds the channel in a fixed order: code, dropouts, then noise and hum over everything. The
  // lead and the dropouts therefore hold room noise and not digital silence.
  std::vector<float> samples() const {
    const auto total = static_cast<std::size_t>(seconds * SR);
    const auto lead = static_cast<std::size_t>(lead_s * SR);
    std::vector<float> x(total, 0.0f);
    // Asks for `skip` extra samples, because the last read below is at index total - lead + skip -
    // 1.
    const auto code = ltc_samples(ltc, total - lead + skip);
    for (std::size_t i = lead; i < total; ++i) x[i] = code[i - lead + skip];
    for (const auto& [from, to] : dropouts) {
      // Dropout times count from the start of the channel, not of the LTC. A stretch from 0.1 to
      // 0.25 s clears samples 4800 to 11999, and one that runs past the end is clipped.
      for (auto i = static_cast<std::size_t>(from * SR); i < static_cast<std::size_t>(to * SR) && i < total;
           ++i) {
        x[i] = 0.0f;
      }
    }
    // A fresh generator on each call, so the same Channel gives the same samples every time.
    Noise noise(7);
    for (std::size_t i = 0; i < total; ++i) {
      x[i] += static_cast<float>(amplitude(noise_db) * noise.gauss() +
                                 amplitude(hum_db) * std::sin(2 * std::numbers::pi * 50.0 * i / SR));
    }
    return x;
  }
};

LtcSignal at(int h, int m, int s, int f, double fps, double level_db = -18.0) {
  LtcSignal signal;
  signal.hours = h;
  signal.minutes = m;
  signal.seconds = s;
  signal.frames = f;
  signal.fps = fps;
  signal.level_db = level_db;
  return signal;
}

// Takes and returns a copy, so the modifiers nest, as in inverted(drop(at(...))).
LtcSignal drop(LtcSignal s) {
  s.drop_frame = true;
  return s;
}

LtcSignal inverted(LtcSignal s) {
  s.inverted = true;
  return s;
}

struct ReadCase {
  const char* name;
  Channel channel;
  // The rate handed to the reader as a hint; nullopt leaves it to find the rate unaided.
  std::optional<double> nominal_fps;
  // The timecode expected at sample 0 of the channel, even where the LTC begins later and has to
  // be counted back. Drop-frame values have a semicolon before the frames.
  std::string timecode;
  double fps;
  bool drop_frame;
  // Where the first whole LTC frame begins. A channel that starts 500 samples into a 2002-sample
  // frame expects 1502, and a lead of 2.4 s expects 115200.
  std::int64_t first_sample;
};

class ReadLtc : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadLtc, FindsTheTimecodeOfTheFirstSample) {
  const ReadCase& c = GetParam();
  const auto x = c.channel.samples();
  const auto r = read_ltc(x, SR, c.nominal_fps);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->timecode, c.timecode);
  EXPECT_EQ(r->rate, tavel::timing::from_fps(c.fps));
  EXPECT_EQ(r->drop_frame, c.drop_frame);
  // Three samples at 48 kHz are about 0.06 ms, far less than a frame.
  EXPECT_NEAR(static_cast<double>(r->first_sample), static_cast<double>(c.first_sample), 3.0);
  EXPECT_GE(r->frames, LTC_MIN_RUN);
  // The whole number of the fractional start is the timecode's frame.
  const auto rate = tavel::timing::from_fps(std::round(c.fps));
  // Frames are numbered at the whole rate, 24 for 23.976, hence the rounding above. Half a frame
  // is allowed because the timecode names the nearest frame: 1500 samples into frame 7 is 7.75,
  // and the text says 8.
  EXPECT_NEAR(r->start_frames, static_cast<double>(tavel::timing::tc_to_frames(c.timecode, rate)), 0.5);
}

// 25 fps frames last 1920 samples at 48 kHz, 24 fps 2000, 23.976 2002, 30 1600.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLtc,
    ::testing::Values(
        ReadCase{"rate25", {at(10, 0, 0, 0, 25)}, 25.0, "10:00:00:00", 25, false, 0},
        ReadCase{
            "rate24_across_midnight", {at(23, 59, 59, 20, 24)}, std::nullopt, "23:59:59:20", 24, false, 0},
        ReadCase{"rate23976", {at(1, 2, 3, 4, NTSC24)}, NTSC24, "01:02:03:04", 23.976, false, 0},
        ReadCase{"rate2997_drop_across_a_dropped_minute",
                 {drop(at(0, 0, 59, 25, NTSC30))},
                 NTSC30,
                 "00:00:59;25",
                 29.97,
                 true,
                 0},
        ReadCase{"rate2997_non_drop", {at(12, 0, 0, 0, NTSC30)}, NTSC30, "12:00:00:00", 29.97, false, 0},
        ReadCase{"rate30", {at(7, 30, 0, 0, 30)}, 30.0, "07:30:00:00", 30, false, 0},
        // The clip's own rate misleads the decoder only until the first frame.
        ReadCase{"nominal_rate_wrong", {at(1, 0, 0, 0, NTSC24)}, 29.97, "01:00:00:00", 23.976, false, 0},
        // The channel starts 500 samples into the fourth frame: that frame is
        // under way; 1500 samples in, the next one is nearer.
        ReadCase{"starts_inside_a_frame",
                 {.ltc = at(1, 2, 3, 4, NTSC24), .skip = 3 * 2002 + 500},
                 NTSC24,
                 "01:02:03:07",
                 23.976,
                 false,
                 2002 - 500},
        ReadCase{"starts_near_the_next_frame",
                 {.ltc = at(1, 2, 3, 4, NTSC24), .skip = 3 * 2002 + 1500},
                 NTSC24,
                 "01:02:03:08",
                 23.976,
                 false,
                 2002 - 1500},
        // 2.4 s of room before the box is plugged in: 60 frames at 25 fps.
        ReadCase{"late_start",
                 {.ltc = at(9, 0, 10, 0, 25), .seconds = 6, .lead_s = 2.4, .noise_db = -66},
                 25.0,
                 "09:00:07:15",
                 25,
                 false,
                 115200},
        // Counted back across the minute whose ;00 and ;01 do not exist.
        ReadCase{"late_start_drop_frame",
                 {.ltc = drop(at(0, 1, 0, 2, NTSC30)), .seconds = 5, .lead_s = 0.5},
                 NTSC30,
                 "00:00:59;15",
                 29.97,
                 true,
                 24000},
        ReadCase{"quiet_40dB",
                 {.ltc = at(14, 0, 0, 0, 25, -40), .noise_db = -70},
                 25.0,
                 "14:00:00:00",
                 25,
                 false,
                 0},
        ReadCase{"quiet_48dB",
                 {.ltc = at(14, 0, 0, 0, 25, -48), .noise_db = -78},
                 std::nullopt,
                 "14:00:00:00",
                 25,
                 false,
                 0},
        ReadCase{"inverted", {inverted(at(3, 0, 0, 0, 24))}, 24.0, "03:00:00:00", 24, false, 0},
        ReadCase{"inverted_quiet_drop_frame",
                 {.ltc = inverted(drop(at(3, 9, 59, 0, NTSC30, -42))), .noise_db = -72},
                 NTSC30,
                 "03:09:59;00",
                 29.97,
                 true,
                 0},
        ReadCase{"dropouts",
                 {.ltc = at(5, 0, 0, 0, 25), .dropouts = {{0.1, 0.25}, {1.0, 1.3}, {2.0, 2.08}}},
                 25.0,
                 "05:00:00:00",
                 25,
                 false,
                 0},
        ReadCase{"hum",
                 {.ltc = at(6, 0, 0, 0, NTSC24, -30), .noise_db = -60, .hum_db = -20},
                 NTSC24,
                 "06:00:00:00",
                 23.976,
                 false,
                 0},
        ReadCase{
            "hiss", {.ltc = at(6, 0, 0, 0, 25, -30), .noise_db = -46}, 25.0, "06:00:00:00", 25, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadLtc, StartsInsideAFrameWithItsFraction) {
  const Channel channel{.ltc = at(1, 2, 3, 4, NTSC24), .skip = 3 * 2002 + 500};
  const auto r = read_ltc(channel.samples(), SR, NTSC24);
  ASSERT_TRUE(r);
  const auto rate = tavel::timing::from_fps(24);
  // 01:02:03:07 is frame 3723 * 24 + 7 = 89359, and 500 / 2002 adds 0.25, so about 89359.25 is
  // expected. The tolerance of 0.01 frame is some 20 samples.
  EXPECT_NEAR(r->start_frames, tavel::timing::tc_to_frames("01:02:03:07", rate) + 500.0 / 2002, 0.01);
}

TEST(ReadLtc, ReportsTheLevelBeforeGain) {
  const Channel channel{.ltc = at(1, 0, 0, 0, 25, -40)};
  const auto r = read_ltc(channel.samples(), SR);
  ASSERT_TRUE(r);
  // The figure must be the level on the channel itself, so a reader that amplifies quiet sound
  // before decoding still has to report about -40.
  EXPECT_NEAR(r->level_db, -40.0, 2.0);
}

// Sound that is not LTC, one channel of 4 s each.
std::vector<float> tone(double hz, double db) {
  std::vector<float> x(4 * SR);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(amplitude(db) * std::sin(2 * std::numbers::pi * hz * i / SR));
  return x;
}

// Takes the sign of the sine, so the edges are as steep as those of LTC. With 80 bits to a frame,
// a run of zero bits is itself a square wave: 960 Hz at 24 fps and 1200 Hz at 30 fps.
std::vector<float> square(double hz, double db) {
  auto x = tone(hz, db);
  for (float& v : x) v = v >= 0 ? static_cast<float>(amplitude(db)) : static_cast<float>(-amplitude(db));
  return x;
}

std::vector<float> hiss(double db) {
  Noise noise(3);
  std::vector<float> x(4 * SR);
  for (float& v : x) v = static_cast<float>(amplitude(db) * noise.gauss());
  return x;
}

// A voice: harmonics of a wandering pitch in syllables, and a clap.
std::vector<float> voice_and_clap() {
  std::vector<float> x(4 * SR);
  Noise noise(11);
  double phase = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / SR;
    // The pitch sweeps between 120 and 200 Hz three times a second. The phase is accumulated
    // sample by sample, because computing it as pitch times t would distort the sweep.
    phase += 2 * std::numbers::pi * (160 + 40 * std::sin(2 * std::numbers::pi * 3 * t)) / SR;
    // The negative half of the sine is cut to zero, which gives 0.2 s of voice followed by 0.2 s
    // of silence.
    const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 2.5 * t));
    x[i] = static_cast<float>(0.1 * syllable *
                              (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.3 * std::sin(5 * phase)));
    // The clap is 50 ms of noise that decays with a time constant of 10 ms.
    if (t > 1.0 && t < 1.05)
      x[i] += static_cast<float>(0.8 * std::exp(-(t - 1.0) / 0.01) * noise.gauss() / 3);
  }
  return x;
}

// LTC too short to trust: fewer frames than a run needs.
std::vector<float> burst_of_ltc() {
  auto x = std::vector<float>(4 * SR, 0.0f);
  const auto code = ltc_samples(at(1, 0, 0, 0, 25), (LTC_MIN_RUN - 2) * 1920);
  // The burst starts after one second of silence. Three seconds remain, room for 75 frames of 1920
  // samples, which bounds how far LTC_MIN_RUN can grow before this copy overruns.
  std::copy(code.begin(), code.end(), x.begin() + SR);
  return x;
}

TEST(ReadLtc, OtherSoundIsNotTimecode) {
  const struct {
    const char* name;
    std::vector<float> x;
  } cases[] = {
      {"digital silence", std::vector<float>(4 * SR, 0.0f)},
      {"room tone", hiss(-60)},
      {"loud hiss", hiss(-12)},
      {"1 kHz line-up tone", tone(1000, -18)},
      {"2.4 kHz tone", tone(2400, -18)},
      {"1200 Hz square wave", square(1200, -18)},
      {"960 Hz square wave", square(960, -18)},
      {"voice and clap", voice_and_clap()},
      {"a burst of LTC shorter than a run", burst_of_ltc()},
  };
  for (const auto& c : cases) {
    // Each sound is tried without and with a nominal rate, since a hint must not make the reader
    // accept what it would otherwise refuse.
    EXPECT_FALSE(read_ltc(c.x, SR).has_value()) << c.name;
    EXPECT_FALSE(read_ltc(c.x, SR, 25.0).has_value()) << c.name;
  }
}

TEST(ReadLtc, RefusesSampleRatesTooLowForLtc) {
  LtcSignal signal = at(1, 0, 0, 0, 25);
  signal.sample_rate = 8000;
  // At 8 kHz a 25 fps bit lasts only 4 samples, 2 for each half of a one bit.
  EXPECT_FALSE(read_ltc(ltc_samples(signal, 4 * 8000), 8000).has_value());
  EXPECT_FALSE(read_ltc({}, SR).has_value());
}

TEST(ReadLtc, ReadsOtherSampleRates) {
  for (const int sr : {44100, 96000}) {
    LtcSignal signal = at(2, 0, 0, 0, NTSC24);
    // The encoder and the reader must be told the same sample rate. At 44100 Hz a 23.976 frame
    // lasts 1839.34 samples, so this also covers frames that are not a whole number of samples.
    signal.sample_rate = sr;
    const auto r = read_ltc(ltc_samples(signal, 3 * sr), sr);
    ASSERT_TRUE(r) << sr;
    EXPECT_EQ(r->timecode, "02:00:00:00") << sr;
    EXPECT_EQ(r->rate, tavel::timing::from_fps(23.976)) << sr;
  }
}

TEST(FindLtc, NamesEveryChannelThatCarriesLtcCountingFromOne) {
  const std::vector<std::vector<float>> channels = {voice_and_clap(), ltc_samples(at(8, 0, 0, 0, 25), 3 * SR),
                                                    tone(1000, -18), ltc_samples(at(9, 0, 0, 0, 25), 3 * SR)};
  const auto found = find_ltc(channels, SR, 25.0);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].channel, 2);
  EXPECT_EQ(found[0].reading.timecode, "08:00:00:00");
  EXPECT_EQ(found[1].channel, 4);
  // Channels without LTC are left out of the result, so a clip with none gives an empty list.
  EXPECT_TRUE(find_ltc({voice_and_clap(), hiss(-40)}, SR).empty());
}

LtcChannel found_on(int channel, const std::string& timecode, double fps, bool drop) {
  LtcReading r;
  r.timecode = timecode;
  r.rate = tavel::timing::from_fps(fps);
  r.drop_frame = drop;
  r.start_frames =
      static_cast<double>(tavel::timing::tc_to_frames(timecode, tavel::timing::from_fps(std::round(fps))));
  // 72000 samples are 1.5 s at 48 kHz, the starts_s that the camera test expects.
  r.first_sample = 72000;
  r.level_db = -18.5;
  return {channel, r};
}

TEST(CameraLtc, UsedOnlyWithoutContainerTimecodeAndComparedWithIt) {
  const struct {
    const char* name;
    LtcChannel found;
    std::optional<std::string> container;
    bool used;
    std::optional<std::int64_t> diff;
    std::string_view source;
  } cases[] = {
      {"no container timecode", found_on(2, "10:00:00:00", 23.976, false), std::nullopt, true, std::nullopt,
       "ltc"},
      {"an empty container tag", found_on(2, "10:00:00:00", 23.976, false), "", true, std::nullopt, "ltc"},
      {"agreeing", found_on(1, "10:00:00:00", 23.976, false), "10:00:00:00", false, 0, "container"},
      {"three frames late", found_on(2, "10:00:00:03", 24, false), "10:00:00:00", false, 3, "container"},
      {"a frame early across a second", found_on(2, "09:59:59:23", 24, false), "10:00:00:00", false, -1,
       "container"},
      // Counted as drop-frame numbers: ;00 and ;01 of minute 1 do not exist.
      {"drop frame across a minute", found_on(2, "00:01:00;02", 29.97, true), "00:00:59;29", false, 1,
       "container"},
      {"container text that is no timecode", found_on(2, "10:00:00:00", 25, false), "n/a", false,
       std::nullopt, "container"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = camera_ltc(c.found, SR, c.container);
    EXPECT_EQ(record.channel, c.found.channel);
    EXPECT_EQ(record.timecode, c.found.reading.timecode);
    EXPECT_EQ(record.used, c.used);
    // The difference is LTC minus container, so a positive value means the LTC reads later. In the
    // drop-frame case 00:01:00;02 is frame 1800 and 00:00:59;29 is frame 1799, which gives 1.
    // Container text that cannot be parsed gives no difference, yet still keeps the LTC from being
    // used.
    EXPECT_EQ(record.container_diff_frames, c.diff);
    EXPECT_DOUBLE_EQ(record.starts_s, 1.5);
    EXPECT_EQ(camera_tc_source(record, c.container), c.source);
  }
  // Without any LTC record the source is the container if it has a timecode, and otherwise an
  // empty string.
  EXPECT_EQ(camera_tc_source(std::nullopt, std::string("01:00:00:00")), "container");
  EXPECT_EQ(camera_tc_source(std::nullopt, std::nullopt), "");
}

TEST(LtcTimeReference, SamplesSinceMidnightOnTheLtcsClock) {
  // 23.976: a frame lasts 2002 samples at 48 kHz; the fraction is kept.
  auto f = found_on(2, "00:00:41:16", 23.976, false);  // 1000 frames
  f.reading.start_frames = 1000.5;
  // 1000.5 frames * 2002 samples = 2003001. Rounding to a whole frame first would be 1001 samples
  // off.
  EXPECT_EQ(tavel::analysis::ltc_time_reference(f.reading, SR), 2003001);
  f = found_on(2, "01:00:00:00", 25, false);
  EXPECT_EQ(tavel::analysis::ltc_time_reference(f.reading, SR), 3600LL * SR);
}

}  // namespace
