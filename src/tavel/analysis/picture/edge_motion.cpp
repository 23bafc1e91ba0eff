#include "tavel/analysis/picture/edge_motion.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <stdexcept>

#include "tavel/media/ffbin.hpp"
#include "tavel/media/process.hpp"
#include "tavel/media/y4m.hpp"
#include "tavel/util/numbers.hpp"

namespace tavel::analysis {
namespace {

// Sum of |a[i] - b[i]| over one run of pixels; a row of 320 bytes stays far
// below the 32-bit limit.
inline std::uint32_t abs_diff_sum(const std::uint8_t* a, const std::uint8_t* b, int n) {
  std::uint32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(std::abs(int{a[i]} - int{b[i]}));
  return sum;
}

struct PairSums {
  std::uint64_t top = 0, bottom = 0, left = 0, right = 0, center = 0;
};

// The five region sums of one pair of frames in one pass over the pixels:
// each row is split into its left band, middle and right band, and the row
// total feeds the top and bottom bands.
PairSums pair_sums(const std::uint8_t* a, const std::uint8_t* b, int h, int w, const BandSlices& s) {
  PairSums sums;
  const int bw = s.left.col1;
  const int right0 = s.right.col0;
  const bool split = bw <= right0;  // the side bands do not overlap
  for (int r = 0; r < h; ++r) {
    const std::uint8_t* ra = a + static_cast<std::size_t>(r) * w;
    const std::uint8_t* rb = b + static_cast<std::size_t>(r) * w;
    const std::uint32_t left = abs_diff_sum(ra, rb, bw);
    const std::uint32_t right = abs_diff_sum(ra + right0, rb + right0, w - right0);
    std::uint32_t middle = 0;
    std::uint32_t total = 0;
    if (split) {
      middle = abs_diff_sum(ra + bw, rb + bw, right0 - bw);
      total = left + middle + right;
    } else {
      total = abs_diff_sum(ra, rb, w);
    }
    sums.left += left;
    sums.right += right;
    if (r < s.top.row1) sums.top += total;
    if (r >= s.bottom.row0) sums.bottom += total;
    if (r >= s.center.row0 && r < s.center.row1 && s.center.col1 > s.center.col0) sums.center += middle;
  }
  return sums;
}

// Mean grey-level difference of a region; a region without pixels (frames of
// one or two rows) has no motion rather than an undefined mean.
double region_mean(std::uint64_t sum, const Region& region) {
  const auto n = region.pixels();
  return n > 0 ? static_cast<double>(sum) / static_cast<double>(n) : 0.0;
}

double mean_of(const std::vector<double>& values, std::size_t from, std::size_t to) {
  if (to <= from) return 0.0;
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += values[i];
  return sum / static_cast<double>(to - from);
}

// Scores one candidate from the series entries [b0, b1) of `burst` and
// [q0, q1) of `quiet`. score_frames and scores_from_frames both end here, so
// cutting windows from one stack gives the very numbers of scoring copies.
EdgeScore score_series(const BandSeries& burst, std::size_t b0, std::size_t b1, const BandSeries& quiet,
                       std::size_t q0, std::size_t q1, double t) {
  const double centre = mean_of(burst.center, b0, b1);
  std::string_view best = BANDS[0];
  double best_motion = -1.0;
  for (auto band : BANDS) {
    const double m = mean_of(burst[band], b0, b1);
    if (m > best_motion) {
      best_motion = m;
      best = band;
    }
  }
  EdgeScore score;
  score.t = t;
  score.band = std::string(best);
  score.band_motion = best_motion;
  score.burst = best_motion / (centre + EPS);
  score.quiet_motion = q1 > q0 ? mean_of(quiet[best], q0, q1) : best_motion;
  const double stillness = best_motion > 0.0 ? std::max(0.0, 1.0 - score.quiet_motion / best_motion) : 0.0;
  score.score = score.burst * stillness;
  return score;
}

// The frames k of a stack of n whose time start + k / fps lies in [lo, hi]:
// [first, last) as indices. Computed with the same expression as the frame
// times so that the window edges fall exactly where the definition puts them.
std::pair<int, int> window(double lo, double hi, double start, double fps, int n) {
  auto time = [&](int k) { return start + static_cast<double>(k) / fps; };
  auto first_not_before = [&](double limit) {
    double guess = std::ceil((limit - start) * fps) - 1.0;
    int k = static_cast<int>(std::clamp(guess, 0.0, static_cast<double>(n)));
    while (k > 0 && time(k - 1) >= limit) --k;
    while (k < n && time(k) < limit) ++k;
    return k;
  };
  auto first_after = [&](double limit) {
    double guess = std::floor((limit - start) * fps) - 1.0;
    int k = static_cast<int>(std::clamp(guess, 0.0, static_cast<double>(n)));
    while (k > 0 && time(k - 1) > limit) --k;
    while (k < n && time(k) <= limit) ++k;
    return k;
  };
  const int first = first_not_before(lo);
  const int last = first_after(hi);
  return {first, std::max(first, last)};
}

double round3(double value) { return std::strtod(util::fixed(value, 3).c_str(), nullptr); }

std::string quoted_args(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) {
    if (!text.empty()) text += ' ';
    text += a.find(' ') == std::string::npos ? a : "'" + a + "'";
  }
  return text;
}

}  // namespace

const Region& BandSlices::operator[](std::string_view name) const {
  if (name == "top") return top;
  if (name == "bottom") return bottom;
  if (name == "left") return left;
  if (name == "right") return right;
  if (name == "center") return center;
  throw std::invalid_argument("unknown region: " + std::string(name));
}

const std::vector<double>& BandSeries::operator[](std::string_view name) const {
  if (name == "top") return top;
  if (name == "bottom") return bottom;
  if (name == "left") return left;
  if (name == "right") return right;
  if (name == "center") return center;
  throw std::invalid_argument("unknown region: " + std::string(name));
}

BandSlices band_slices(int height, int width, double ratio) {
  const int bh = std::max<int>(1, static_cast<int>(util::round_half_even(height * ratio)));
  const int bw = std::max<int>(1, static_cast<int>(util::round_half_even(width * ratio)));
  BandSlices s;
  s.top = {0, bh, 0, width};
  s.bottom = {height - bh, height, 0, width};
  s.left = {0, height, 0, bw};
  s.right = {0, height, width - bw, width};
  s.center = {bh, height - bh, bw, width - bw};
  return s;
}

BandSeries band_diffs(FrameView frames) {
  BandSeries series;
  if (frames.count < 2 || frames.height <= 0 || frames.width <= 0) return series;
  const auto slices = band_slices(frames.height, frames.width);
  const auto pairs = static_cast<std::size_t>(frames.count - 1);
  for (auto* s : {&series.top, &series.bottom, &series.left, &series.right, &series.center})
    s->reserve(pairs);
  const std::size_t size = frames.frame_size();
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::uint8_t* a = frames.pixels + k * size;
    const auto sums = pair_sums(a, a + size, frames.height, frames.width, slices);
    series.top.push_back(region_mean(sums.top, slices.top));
    series.bottom.push_back(region_mean(sums.bottom, slices.bottom));
    series.left.push_back(region_mean(sums.left, slices.left));
    series.right.push_back(region_mean(sums.right, slices.right));
    series.center.push_back(region_mean(sums.center, slices.center));
  }
  return series;
}

EdgeScore score_frames(FrameView burst, FrameView quiet, double t) {
  const auto b = band_diffs(burst);
  const auto q = band_diffs(quiet);
  return score_series(b, 0, b.center.size(), q, 0, q.center.size(), t);
}

std::optional<double> progress_seconds(std::string_view line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  constexpr std::string_view KEY = "out_time_ms=";
  if (!line.starts_with(KEY)) return std::nullopt;
  std::string_view value = line.substr(KEY.size());
  bool negative = false;
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (value.empty() || value.size() > 18) return std::nullopt;
  std::int64_t micros = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    micros = micros * 10 + (c - '0');
  }
  if (negative) return 0.0;
  return static_cast<double>(micros) / 1'000'000.0;
}

ReadWindow scan_window(double t0, double t1, double duration_s) {
  const double start = std::max(0.0, t0 + BURST_FROM_S);
  const double end = std::min(duration_s, t1 + QUIET_TO_S);
  return {start, std::max(0.0, end - start)};
}

std::array<ReadWindow, 2> judge_windows(double duration_s) {
  return {scan_window(0.0, duration_s * HEAD_SCAN_RATIO, duration_s),
          scan_window(duration_s * TAIL_SCAN_RATIO, duration_s, duration_s)};
}

std::vector<std::string> window_options(const ReadWindow& window) {
  return {"-ss", util::fixed(std::max(0.0, window.start), 3), "-t", util::fixed(window.length, 3)};
}

std::vector<std::string> gray_output_options(int fps, int width) {
  return {"-vf", fmt::format("fps={},scale={}:-2,format=gray", fps, width), "-f", "yuv4mpegpipe", "-pix_fmt",
          "gray"};
}

void GrayFrames::feed(std::string_view chunk) {
  if (!error_.empty()) return;
  try {
    reader_.feed(chunk);
  } catch (const media::Y4mError& error) {
    error_ = error.what();
  }
}

FrameStack GrayFrames::finish(int width, std::string_view source) {
  if (!error_.empty()) throw FrameReadError(fmt::format("unreadable frames from {}: {}", source, error_));
  FrameStack stack = std::move(stack_);
  stack.width = reader_.width() > 0 ? reader_.width() : width;
  stack.height = reader_.height();
  stack.count = static_cast<int>(reader_.frames());
  // A last incomplete frame is dropped.
  stack.pixels.resize(static_cast<std::size_t>(stack.width) * stack.height * stack.count);
  stack.pixels.shrink_to_fit();
  return stack;
}

FrameStack read_gray(const std::filesystem::path& clip, double start, double duration, int fps, int width,
                     const ReadProgress& progress) {
  start = std::max(0.0, start);
  std::vector<std::string> args = {media::ffmpeg()};
  if (progress) args.insert(args.end(), {"-progress", "pipe:2", "-nostats"});
  args.insert(args.end(), {"-v", "error"});
  const auto window = window_options({start, duration});
  args.insert(args.end(), window.begin(), window.end());
  args.insert(args.end(), {"-i", clip.string()});
  const auto output = gray_output_options(fps, width);
  args.insert(args.end(), output.begin(), output.end());
  args.emplace_back("-");

  // The stream states the height ffmpeg chose (after turning a rotated
  // picture upright and rounding its scale), so no probe has to predict it.
  // Frames go straight into the stack: an hour of material is over a
  // gigabyte, too much to hold twice.
  GrayFrames frames;
  media::RunOptions options;
  options.on_stdout = [&frames](std::string_view chunk) { frames.feed(chunk); };
  if (progress) {
    options.on_stderr_line = [&progress, duration](std::string_view line) {
      const auto seconds = progress_seconds(line);
      if (!seconds) return;
      try {
        progress(std::min(*seconds, duration), duration);
      } catch (...) {
        // A listener's fault must not spoil the read.
      }
    };
  }
  const auto result = media::run(args, options);
  if (result.exit_status != 0) {
    throw FrameReadError(fmt::format("ffmpeg failed (exit status {}) reading frames: {}\nbytes read: {}\n{}",
                                     result.exit_status, quoted_args(args), frames.bytes(), result.err));
  }
  FrameStack stack = frames.finish(width, quoted_args(args));
  if (progress) {
    try {
      progress(duration, duration);
    } catch (...) {
    }
  }
  return stack;
}

std::vector<EdgeScore> scores_from_frames(FrameView frames, double start, const std::vector<double>& times,
                                          double fps) {
  constexpr double TOL = 1e-6;
  const auto series = band_diffs(frames);
  std::vector<EdgeScore> scores;
  scores.reserve(times.size());
  // Series entry k is the motion between frames k and k + 1, so frames
  // [first, last) give entries [first, last - 1).
  auto entries = [](std::pair<int, int> w) {
    const auto first = static_cast<std::size_t>(w.first);
    const auto last = static_cast<std::size_t>(w.second);
    return last - first >= 2 ? std::pair{first, last - 1} : std::pair{first, first};
  };
  for (double t : times) {
    const auto b = entries(window(t + BURST_FROM_S - TOL, t + BURST_TO_S + TOL, start, fps, frames.count));
    const auto q = entries(window(t + QUIET_FROM_S - TOL, t + QUIET_TO_S + TOL, start, fps, frames.count));
    scores.push_back(score_series(series, b.first, b.second, series, q.first, q.second, t));
  }
  return scores;
}

std::vector<double> scan_times(double t0, double t1, double step) {
  const double n = std::floor((t1 - t0) / step + 1e-9) + 1;
  std::vector<double> times;
  if (!(n >= 1)) return times;
  const auto count = static_cast<std::size_t>(n);
  times.reserve(count);
  for (std::size_t i = 0; i < count; ++i) times.push_back(round3(t0 + static_cast<double>(i) * step));
  return times;
}

std::vector<EdgeScore> scan(const std::filesystem::path& clip, double t0, double t1, double duration_s,
                            double step, const ReadProgress& progress) {
  const ReadWindow w = scan_window(t0, t1, duration_s);
  const auto stack = read_gray(clip, w.start, w.length, SAMPLE_FPS, WIDTH, progress);
  return scores_from_frames(stack.view(), w.start, scan_times(t0, t1, step));
}

EdgeScore edge_motion(const std::filesystem::path& clip, double t) {
  const double start = std::max(0.0, t + BURST_FROM_S);
  const auto stack = read_gray(clip, start, t + QUIET_TO_S - start);
  return scores_from_frames(stack.view(), start, {t}).front();
}

EdgeDecision decide(double duration_s, const ScanFunction& scan_fn, double theta, double pre, double post) {
  auto best = [](const std::vector<EdgeScore>& scores) -> std::optional<EdgeScore> {
    const EdgeScore* top = nullptr;
    for (const auto& s : scores) {
      if (!top || s.score > top->score) top = &s;
    }
    return top ? std::optional<EdgeScore>(*top) : std::nullopt;
  };
  EdgeDecision d;
  d.head = best(scan_fn(0.0, duration_s * HEAD_SCAN_RATIO));
  d.tail = best(scan_fn(duration_s * TAIL_SCAN_RATIO, duration_s));
  if (d.head && d.head->score >= theta) d.in_s = std::max(0.0, d.head->t - pre);
  if (d.tail && d.tail->score >= theta) d.out_s = std::min(duration_s, d.tail->t + post);
  return d;
}

std::string analyzer_key(double theta, double pre, double post) {
  return fmt::format("edge:{:g}:{:g}:{:g}", theta, pre, post);
}

}  // namespace tavel::analysis
