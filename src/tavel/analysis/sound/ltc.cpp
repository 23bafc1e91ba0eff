#include "tavel/analysis/sound/ltc.hpp"

#include <ltc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "tavel/util/numbers.hpp"

namespace tavel::analysis {
namespace {

// Samples handed to the decoder at a time; its queue is drained after each
// hand-over, so it never holds more than a few frames.
constexpr std::size_t DECODE_CHUNK = 4096;
constexpr int DECODER_QUEUE = 32;
// The rate the decoder starts from when the clip's rate is not known; it
// follows the real rate from the first frame on.
constexpr double DEFAULT_FPS = 25.0;
// How far the start of a frame may lie from one frame after the previous
// one, as a share of a frame, for the two to be in sequence. The nominal
// spacings of 24, 25 and 30 fps lie 4 % and more apart; 23.976 and 29.97 lie
// 0.1 % from 24 and 30.
constexpr double SPACING_TOLERANCE = 0.015;
// A frame away from the run's line by more than this share of a frame does
// not agree with it.
constexpr double LINE_TOLERANCE = 0.125;

constexpr std::array<int, 3> TIMEBASES = {24, 25, 30};

// A second-order Butterworth section (bilinear transform), run in doubles.
class Biquad {
 public:
  static Biquad low_pass(double hz, double sample_rate) { return make(hz, sample_rate, false); }
  static Biquad high_pass(double hz, double sample_rate) { return make(hz, sample_rate, true); }

  double operator()(double x) {
    const double y = b0_ * x + z1_;
    z1_ = b1_ * x - a1_ * y + z2_;
    z2_ = b2_ * x - a2_ * y;
    return y;
  }

 private:
  static Biquad make(double hz, double sample_rate, bool high) {
    const double w = 2.0 * std::numbers::pi * hz / sample_rate;
    const double alpha = std::sin(w) / std::numbers::sqrt2;  // sin(w) / (2 Q), Q = 1/sqrt(2)
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    Biquad f;
    const double edge = high ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
    f.b0_ = edge / a0;
    f.b1_ = (high ? -2.0 * edge : 2.0 * edge) / a0;
    f.b2_ = edge / a0;
    f.a1_ = -2.0 * c / a0;
    f.a2_ = (1.0 - alpha) / a0;
    return f;
  }

  double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  double z1_ = 0, z2_ = 0;
};

// The channel band-limited to where LTC lives.
std::vector<float> band_limited(std::span<const float> samples, int sample_rate) {
  auto high = Biquad::high_pass(LTC_HIGH_PASS_HZ, sample_rate);
  auto low = Biquad::low_pass(std::min(LTC_LOW_PASS_HZ, 0.45 * sample_rate), sample_rate);
  std::vector<float> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(low(high(samples[i])));
  return out;
}

double level_of(std::span<const float> x) {
  if (x.empty()) return 0.0;
  std::vector<float> magnitude(x.size());
  std::transform(x.begin(), x.end(), magnitude.begin(), [](float v) { return std::fabs(v); });
  const auto at =
      magnitude.begin() + static_cast<std::ptrdiff_t>(LTC_LEVEL_QUANTILE * (magnitude.size() - 1));
  std::nth_element(magnitude.begin(), at, magnitude.end());
  return *at;
}

// One frame as the decoder delivered it.
struct Decoded {
  LTCFrame ltc;
  SMPTETimecode time;
  std::int64_t start = 0;  // sample of the frame's first transition
};

using DecoderPtr = std::unique_ptr<LTCDecoder, decltype(&ltc_decoder_free)>;

std::vector<Decoded> decode(std::vector<float>& x, int sample_rate, double fps) {
  const DecoderPtr decoder(
      ltc_decoder_create(static_cast<int>(std::lround(sample_rate / fps)), DECODER_QUEUE), &ltc_decoder_free);
  if (!decoder) throw std::bad_alloc();
  std::vector<Decoded> frames;
  LTCFrameExt frame;
  for (std::size_t at = 0; at < x.size(); at += DECODE_CHUNK) {
    const std::size_t n = std::min(DECODE_CHUNK, x.size() - at);
    ltc_decoder_write_float(decoder.get(), x.data() + at, n, static_cast<ltc_off_t>(at));
    while (ltc_decoder_read(decoder.get(), &frame)) {
      if (frame.reverse) continue;  // tape rolling backwards: not a clip's own time
      Decoded d;
      d.ltc = frame.ltc;
      ltc_frame_to_time(&d.time, &frame.ltc, 0);
      d.start = frame.off_start;
      frames.push_back(d);
    }
  }
  return frames;
}

bool drop_frame(const Decoded& d, int timebase) { return timebase == 30 && d.ltc.dfbit; }

std::string label(const SMPTETimecode& t, bool drop) {
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", t.hours, t.mins, t.secs, drop ? ';' : ':', t.frame);
}

bool valid(const Decoded& d, int timebase) {
  return d.time.hours < 24 && d.time.mins < 60 && d.time.secs < 60 && d.time.frame < timebase;
}

// Frame numbers at one timebase, counted as tc_to_frames counts them.
struct Counter {
  int timebase;
  timing::Rate rate;
  std::int64_t day_ndf, day_df;

  explicit Counter(int tb)
      : timebase(tb),
        rate(timing::from_fps(tb)),
        day_ndf(last_of_day(tb, ':') + 1),
        day_df(last_of_day(tb, ';') + 1) {}

  // The frame number of the day's last frame, 23:59:59 and timebase − 1.
  std::int64_t last_of_day(int tb, char separator) const {
    return timing::tc_to_frames(fmt::format("23:59:59{}{:02}", separator, tb - 1), rate);
  }
  std::int64_t count(const Decoded& d) const { return timing::tc_to_frames(label(d.time, drop(d)), rate); }
  bool drop(const Decoded& d) const { return drop_frame(d, timebase); }
  std::int64_t day(bool drop) const { return drop ? day_df : day_ndf; }
  // b − a in frames, across midnight the short way.
  std::int64_t distance(std::int64_t a, std::int64_t b, bool drop) const {
    const std::int64_t d = day(drop);
    std::int64_t diff = (b - a) % d;
    if (diff > d / 2) diff -= d;
    if (diff < -d / 2) diff += d;
    return diff;
  }
};

// Index of the first frame of the first run of LTC_MIN_RUN frames in
// sequence at `counter`'s timebase, or nothing.
std::optional<std::size_t> first_run(const std::vector<Decoded>& frames, const Counter& counter,
                                     int sample_rate) {
  const double spacing = static_cast<double>(sample_rate) / counter.timebase;
  std::size_t run_start = 0;
  int run = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!valid(frames[i], counter.timebase)) {
      run = 0;
      continue;
    }
    const bool follows = run > 0 && counter.drop(frames[i]) == counter.drop(frames[i - 1]) &&
                         std::fabs(static_cast<double>(frames[i].start - frames[i - 1].start) - spacing) <
                             SPACING_TOLERANCE * spacing &&
                         counter.distance(counter.count(frames[i - 1]), counter.count(frames[i]),
                                          counter.drop(frames[i])) == 1;
    if (follows) {
      ++run;
    } else {
      run_start = i;
      run = 1;
    }
    if (run >= LTC_MIN_RUN) return run_start;
  }
  return std::nullopt;
}

// Least-squares line through (frame number, start sample): start =
// intercept + slope × number, numbers counted from the anchor.
struct Line {
  double intercept = 0, slope = 0;
  int points = 0;
};

Line fit(const std::vector<std::pair<double, double>>& points) {
  double mx = 0, my = 0;
  for (const auto& [x, y] : points) {
    mx += x;
    my += y;
  }
  const double n = static_cast<double>(points.size());
  mx /= n;
  my /= n;
  double sxx = 0, sxy = 0;
  for (const auto& [x, y] : points) {
    sxx += (x - mx) * (x - mx);
    sxy += (x - mx) * (y - my);
  }
  Line line;
  line.slope = sxx > 0 ? sxy / sxx : 0.0;
  line.intercept = my - line.slope * mx;
  line.points = static_cast<int>(points.size());
  return line;
}

timing::Rate standard_rate(int timebase, double fps) {
  if (timebase == 25) return timing::from_fps(25);
  const double ntsc = timebase * 1000.0 / 1001.0;
  return timing::from_fps(std::fabs(fps - ntsc) < std::fabs(fps - timebase) ? ntsc : timebase);
}

LTC_TV_STANDARD standard_of(int timebase) {
  if (timebase == 25) return LTC_TV_625_50;
  return timebase == 24 ? LTC_TV_FILM_24 : LTC_TV_525_60;
}

// The label `steps` frames before the anchor's (after it when negative);
// libltc counts drop-frame numbers and midnight.
std::string label_before(const Decoded& anchor, std::int64_t steps, int timebase) {
  LTCFrame frame = anchor.ltc;
  if (timebase != 30) frame.dfbit = 0;
  for (std::int64_t k = 0; k < steps; ++k)
    ltc_frame_decrement(&frame, timebase, standard_of(timebase), LTC_NO_PARITY);
  for (std::int64_t k = 0; k > steps; --k)
    ltc_frame_increment(&frame, timebase, standard_of(timebase), LTC_NO_PARITY);
  SMPTETimecode t;
  ltc_frame_to_time(&t, &frame, 0);
  return label(t, frame.dfbit != 0);
}

std::optional<LtcReading> reading_from(const std::vector<Decoded>& frames, std::size_t anchor_index,
                                       const Counter& counter, int sample_rate) {
  const Decoded& anchor = frames[anchor_index];
  const bool drop = counter.drop(anchor);
  const std::int64_t anchor_count = counter.count(anchor);
  const auto number = [&](const Decoded& d) {
    return static_cast<double>(counter.distance(anchor_count, counter.count(d), drop));
  };

  std::vector<std::pair<double, double>> points;
  for (std::size_t i = anchor_index; i < anchor_index + LTC_MIN_RUN; ++i) {
    points.emplace_back(number(frames[i]), static_cast<double>(frames[i].start));
  }
  Line line = fit(points);
  // Every frame on the run's line counts, before the run or after a dropout.
  points.clear();
  double first_number = 0;
  for (const Decoded& d : frames) {
    if (!valid(d, counter.timebase) || counter.drop(d) != drop) continue;
    const double x = number(d);
    if (std::fabs(static_cast<double>(d.start) - (line.intercept + line.slope * x)) >
        LINE_TOLERANCE * line.slope) {
      continue;
    }
    points.emplace_back(x, static_cast<double>(d.start));
    first_number = std::min(first_number, x);
  }
  line = fit(points);
  if (line.slope <= 0) return std::nullopt;
  // The decoder places the first frame after a dropout less exactly than the
  // others; the median keeps those few from moving the line.
  std::vector<double> intercepts;
  for (const auto& [x, y] : points) intercepts.push_back(y - line.slope * x);
  const auto middle = intercepts.begin() + static_cast<std::ptrdiff_t>(intercepts.size() / 2);
  std::nth_element(intercepts.begin(), middle, intercepts.end());
  line.intercept = *middle;

  LtcReading r;
  r.drop_frame = drop;
  r.rate = standard_rate(counter.timebase, sample_rate / line.slope);
  r.frames = line.points;
  r.first_sample = util::round_half_even(line.intercept + line.slope * first_number);
  // The first sample lies this many frames after the anchor (negative: before).
  const double at_first_sample = -line.intercept / line.slope;
  const std::int64_t day = counter.day(drop);
  r.start_frames =
      std::fmod(static_cast<double>(anchor_count) + at_first_sample + day, static_cast<double>(day));
  r.timecode = label_before(anchor, -util::round_half_even(at_first_sample), counter.timebase);
  return r;
}

}  // namespace

std::optional<LtcReading> read_ltc(std::span<const float> samples, int sample_rate,
                                   std::optional<double> nominal_fps) {
  if (sample_rate < LTC_MIN_SAMPLE_RATE || samples.empty()) return std::nullopt;
  std::vector<float> x = band_limited(samples, sample_rate);
  const double level = level_of(x);
  if (level < std::pow(10.0, LTC_SILENCE_DB / 20.0)) return std::nullopt;
  const float gain = static_cast<float>(LTC_DECODE_LEVEL / level);
  for (float& v : x) v = std::clamp(v * gain, -1.0f, 1.0f);

  const double fps = nominal_fps && *nominal_fps >= 20.0 && *nominal_fps <= 35.0 ? *nominal_fps : DEFAULT_FPS;
  const std::vector<Decoded> frames = decode(x, sample_rate, fps);

  // The timebase whose run comes first; a run at a wrong one breaks at the
  // first second's wrap or at the frames' spacing.
  std::optional<std::pair<std::size_t, int>> best;
  for (const int timebase : TIMEBASES) {
    const Counter counter(timebase);
    if (const auto at = first_run(frames, counter, sample_rate); at && (!best || *at < best->first)) {
      best = {{*at, timebase}};
    }
  }
  if (!best) return std::nullopt;
  auto reading = reading_from(frames, best->first, Counter(best->second), sample_rate);
  // Reported as recorded: the band limits ring on the square wave's edges.
  if (reading) reading->level_db = 20.0 * std::log10(std::max(level_of(samples), 1e-9));
  return reading;
}

std::vector<LtcChannel> find_ltc(const std::vector<std::vector<float>>& channels, int sample_rate,
                                 std::optional<double> nominal_fps) {
  std::vector<LtcChannel> found;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (auto r = read_ltc(channels[i], sample_rate, nominal_fps)) {
      found.push_back({static_cast<int>(i + 1), std::move(*r)});
    }
  }
  return found;
}

CameraLtc camera_ltc(const LtcChannel& found, int sample_rate,
                     const std::optional<std::string>& container_tc) {
  const LtcReading& r = found.reading;
  CameraLtc c;
  c.channel = found.channel;
  c.timecode = r.timecode;
  c.fps = r.rate.fps();
  c.drop_frame = r.drop_frame;
  c.level_db = r.level_db;
  c.starts_s = static_cast<double>(r.first_sample) / sample_rate;
  c.used = !container_tc || container_tc->empty();
  if (!c.used) c.container_diff_frames = ltc_minus_container(r, *container_tc);
  return c;
}

std::string_view camera_tc_source(const std::optional<CameraLtc>& ltc,
                                  const std::optional<std::string>& timecode) {
  if (ltc && ltc->used) return TC_SOURCE_LTC;
  return timecode && !timecode->empty() ? TC_SOURCE_CONTAINER : std::string_view();
}

std::optional<std::int64_t> ltc_minus_container(const LtcReading& ltc, std::string_view container_tc) {
  const auto rate = timing::from_fps(ltc.rate.timebase());
  try {
    return timing::tc_to_frames(ltc.timecode, rate) - timing::tc_to_frames(container_tc, rate);
  } catch (const timing::TimecodeError&) {
    return std::nullopt;
  }
}

std::int64_t ltc_time_reference(const LtcReading& ltc, int sample_rate) {
  return util::round_half_even(ltc.start_frames * sample_rate / ltc.rate.fps());
}

Tuning ltc_tuning() {
  return {
      added("ltc_min_sample_rate", LTC_MIN_SAMPLE_RATE, 16000),
      added("ltc_high_pass_hz", LTC_HIGH_PASS_HZ, 200.0),
      added("ltc_low_pass_hz", LTC_LOW_PASS_HZ, 9000.0),
      added("ltc_silence_db", LTC_SILENCE_DB, -70.0),
      added("ltc_level_quantile", LTC_LEVEL_QUANTILE, 0.99),
      added("ltc_decode_level", LTC_DECODE_LEVEL, 0.5),
      added("ltc_default_fps", DEFAULT_FPS, 25.0),
      added("ltc_spacing_tolerance", SPACING_TOLERANCE, 0.015),
      added("ltc_line_tolerance", LINE_TOLERANCE, 0.125),
      added("ltc_min_run", LTC_MIN_RUN, 10),
      added("ltc_scan_seconds", LTC_SCAN_SECONDS, 10.0),
      added("ltc_agree_frames", LTC_AGREE_FRAMES, 1),
  };
}

}  // namespace tavel::analysis
