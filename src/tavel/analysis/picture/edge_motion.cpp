#include "tavel/analysis/picture/edge_motion.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "tavel/media/decoder_threads.hpp"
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

// The score of t from the series of `count` frames, the first at `start`.
EdgeScore score_at(const BandSeries& series, int count, double start, double t, double fps) {
  constexpr double TOL = 1e-6;
  // Series entry k is the motion between frames k and k + 1, so frames
  // [first, last) give entries [first, last - 1).
  auto entries = [](std::pair<int, int> w) {
    const auto first = static_cast<std::size_t>(w.first);
    const auto last = static_cast<std::size_t>(w.second);
    return last - first >= 2 ? std::pair{first, last - 1} : std::pair{first, first};
  };
  const auto b = entries(window(t + BURST_FROM_S - TOL, t + BURST_TO_S + TOL, start, fps, count));
  const auto q = entries(window(t + QUIET_FROM_S - TOL, t + QUIET_TO_S + TOL, start, fps, count));
  return score_series(series, b.first, b.second, series, q.first, q.second, t);
}

// Whether the score of t comes out the same whatever frames follow the
// `count` there are: its quiet window ends before the last of them.
bool score_settled(int count, double start, double t, double fps) {
  constexpr double TOL = 1e-6;
  return count > 0 && start + static_cast<double>(count - 1) / fps > t + QUIET_TO_S + TOL;
}

// The region means of one pair of frames, into the series.
void add_pair(BandSeries& series, const std::uint8_t* a, const std::uint8_t* b, int h, int w,
              const BandSlices& slices) {
  const auto sums = pair_sums(a, b, h, w, slices);
  series.top.push_back(region_mean(sums.top, slices.top));
  series.bottom.push_back(region_mean(sums.bottom, slices.bottom));
  series.left.push_back(region_mean(sums.left, slices.left));
  series.right.push_back(region_mean(sums.right, slices.right));
  series.center.push_back(region_mean(sums.center, slices.center));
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
    add_pair(series, a, a + size, frames.height, frames.width, slices);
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
  std::vector<std::string> options = media::decoder_thread_options();
  options.insert(options.end(),
                 {"-ss", util::fixed(std::max(0.0, window.start), 3), "-t", util::fixed(window.length, 3)});
  return options;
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

namespace {

// Runs ffmpeg for the grey frames of `duration` seconds from `start`, its
// output going to `feed` as it arrives; `bytes` tells how much came, for
// the error. Returns the command, quoted.
std::string run_gray(const std::filesystem::path& clip, double start, double duration, int fps, int width,
                     const ReadProgress& progress, const std::function<void(std::string_view)>& feed,
                     const std::function<std::size_t()>& bytes) {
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

  media::RunOptions options;
  options.on_stdout = feed;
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
                                     result.exit_status, quoted_args(args), bytes(), result.err));
  }
  return quoted_args(args);
}

void report_done(const ReadProgress& progress, double duration) {
  if (!progress) return;
  try {
    progress(duration, duration);
  } catch (...) {
  }
}

}  // namespace

FrameStack read_gray(const std::filesystem::path& clip, double start, double duration, int fps, int width,
                     const ReadProgress& progress) {
  // The stream states the height ffmpeg chose (after turning a rotated
  // picture upright and rounding its scale), so no probe has to predict it.
  // Frames go straight into the stack: an hour of material is over a
  // gigabyte, too much to hold twice.
  GrayFrames frames;
  const std::string command = run_gray(
      clip, start, duration, fps, width, progress, [&frames](std::string_view chunk) { frames.feed(chunk); },
      [&frames] { return frames.bytes(); });
  FrameStack stack = frames.finish(width, command);
  report_done(progress, duration);
  return stack;
}

void GrayFrameStream::feed(std::string_view chunk) {
  if (!error_.empty()) return;
  try {
    reader_.feed(chunk);
    const std::size_t size =
        static_cast<std::size_t>(reader_.width()) * static_cast<std::size_t>(reader_.height());
    if (size == 0) return;
    // The whole frames lie at the front of what is pending; a frame's first
    // bytes may follow them.
    std::size_t used = 0;
    while (handed_ < reader_.frames()) {
      sink_(FrameView{pending_.data() + used, 1, reader_.height(), reader_.width()});
      used += size;
      ++handed_;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  } catch (const std::exception& error) {
    error_ = error.what();
  }
}

void GrayFrameStream::finish(std::string_view source) {
  if (!error_.empty()) throw FrameReadError(fmt::format("unreadable frames from {}: {}", source, error_));
}

EdgeScan::EdgeScan(ReadWindow window, std::vector<double> times, double fps)
    : window_(window), times_(std::move(times)), fps_(fps) {}

std::pair<int, int> EdgeScan::span_of(double t) const {
  // Two frames either side of the nearest: a point of the report lies at most
  // a clip frame from t, which is within one of these frames.
  const auto k = static_cast<int>(std::lround((t - window_.start) * fps_));
  return {std::max(0, k - 2), std::min(kept_.count, k + 3)};
}

void EdgeScan::prune() {
  std::vector<std::pair<int, int>> spans = {{0, std::min(kept_.count, 2)}};
  if (best_) {
    for (double offset : {-PRE_S, 0.0, POST_S}) spans.push_back(span_of(best_->t + offset));
  }
  auto needed = [&spans](int k) {
    return std::any_of(spans.begin(), spans.end(),
                       [k](const auto& s) { return k >= s.first && k < s.second; });
  };
  std::erase_if(kept_.frames, [&needed](const auto& entry) { return !needed(entry.first); });
  for (const auto& [k, pixels] : recent_) {
    if (needed(k)) kept_.frames.try_emplace(k, pixels);
  }
}

void EdgeScan::add(FrameView frame) {
  const int k = kept_.count;
  if (k == 0) {
    kept_.height = frame.height;
    kept_.width = frame.width;
    slices_ = band_slices(frame.height, frame.width);
  }
  const std::size_t size = frame.frame_size();
  if (k > 0 && frame.height > 0 && frame.width > 0) {
    add_pair(series_, recent_.back().second.data(), frame.pixels, frame.height, frame.width, slices_);
  }
  ++kept_.count;
  // Enough recent frames to reach back from a settled time's quiet window to
  // PRE_S before the time, with room for the span around it. The oldest
  // frame's buffer takes the newest, so a long read allocates nothing per frame.
  const auto recent = static_cast<std::size_t>(std::ceil((QUIET_TO_S + PRE_S) * fps_)) + 8;
  std::vector<std::uint8_t> pixels;
  if (recent_.size() >= recent) {
    pixels = std::move(recent_.front().second);
    recent_.erase(recent_.begin());
  }
  pixels.assign(frame.pixels, frame.pixels + size);
  const auto& newest = recent_.emplace_back(k, std::move(pixels)).second;
  if (kept_.count <= KEEP_ALL) {
    kept_.frames.emplace(k, newest);
  } else if (kept_.count == KEEP_ALL + 1) {
    prune();
  }
  while (scored_ < times_.size() && score_settled(kept_.count, window_.start, times_[scored_], fps_)) {
    const EdgeScore score = score_at(series_, kept_.count, window_.start, times_[scored_], fps_);
    ++scored_;
    if (!best_ || score.score > best_->score) {
      best_ = score;
      if (kept_.count > KEEP_ALL) prune();
    }
  }
}

std::vector<EdgeScore> EdgeScan::scores() const {
  return scores_from_series(series_, kept_.count, window_.start, times_, fps_);
}

KeptFrames EdgeScan::take_frames() {
  for (; scored_ < times_.size(); ++scored_) {
    const EdgeScore score = score_at(series_, kept_.count, window_.start, times_[scored_], fps_);
    if (!best_ || score.score > best_->score) best_ = score;
  }
  if (kept_.count > KEEP_ALL) {
    prune();
    for (const auto& [k, pixels] : recent_) {
      if (k >= kept_.count - 2) kept_.frames.try_emplace(k, pixels);
    }
  }
  recent_.clear();
  return std::move(kept_);
}

EdgeScan scan_read(const std::filesystem::path& clip, const ReadWindow& window, std::vector<double> times,
                   const ReadProgress& progress) {
  EdgeScan scan(window, std::move(times));
  GrayFrameStream frames([&scan](FrameView frame) { scan.add(frame); });
  std::size_t bytes = 0;
  const std::string command = run_gray(
      clip, window.start, window.length, SAMPLE_FPS, WIDTH, progress,
      [&frames, &bytes](std::string_view chunk) {
        bytes += chunk.size();
        frames.feed(chunk);
      },
      [&bytes] { return bytes; });
  frames.finish(command);
  report_done(progress, window.length);
  return scan;
}

std::vector<EdgeScore> scores_from_frames(FrameView frames, double start, const std::vector<double>& times,
                                          double fps) {
  return scores_from_series(band_diffs(frames), frames.count, start, times, fps);
}

std::vector<EdgeScore> scores_from_series(const BandSeries& series, int count, double start,
                                          const std::vector<double>& times, double fps) {
  std::vector<EdgeScore> scores;
  scores.reserve(times.size());
  for (double t : times) scores.push_back(score_at(series, count, start, t, fps));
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
  return scan_read(clip, scan_window(t0, t1, duration_s), scan_times(t0, t1, step), progress).scores();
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
