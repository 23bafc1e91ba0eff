#include "tavel/analysis/picture/fused.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "tavel/analysis/picture/board_likeness.hpp"
#include "tavel/analysis/picture/slate.hpp"
#include "tavel/util/numbers.hpp"

namespace tavel::analysis {
namespace {

// Frames on either side of a candidate step whose medians are compared, and
// the fewest that still make a comparison.
constexpr int STEP_WINDOW = 8;
constexpr int MIN_BEFORE = 2;
constexpr int MIN_AFTER = 4;
// Step windows on either side of a step that the board's and the empty
// band's levels are read from, and that the frame where the board goes (or
// comes) is looked for in: a slow board fills more than one window.
constexpr int LEVEL_WINDOWS = 3;
// Steps closer than this (frames) are one step.
constexpr int SAME_STEP = 8;
// Where within a step the board counts as gone (or come): this share of the
// step away from the empty band's level, or this many times the band's
// texture noise when that is more. A board that shows its faint side first
// is there as soon as the band's detail stands clear of its noise.
constexpr double STEP_EDGE = 0.1;
constexpr double EDGE_NOISE = 3.0;
// Global motion adding up to this many pixels around a step is a pan (the
// jitter of a hand-held camera cancels out).
constexpr int PAN_PIXELS = 12;
// Profile differences above this many grey levels count as this much when
// matching shifts, so a board crossing some columns cannot outvote the set.
constexpr double PROFILE_CAP = 4.0;
// A shift is taken only when it matches at most this share of no shift's cost.
constexpr double SHIFT_GAIN = 0.8;
// Spread of the band motion below this (grey levels) counts as this.
constexpr double MOTION_NOISE_FLOOR = 0.25;
// A median absolute deviation times this is the standard deviation of
// Gaussian noise.
constexpr double SPREAD_SCALE = 1.4826;

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  if (values.size() % 2) return *mid;
  const double upper = *mid;
  const double lower = *std::max_element(values.begin(), mid);
  return (lower + upper) / 2.0;
}

double median_of(const std::vector<double>& series, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, static_cast<int>(series.size()));
  if (to <= from) return 0.0;
  return median({series.begin() + from, series.begin() + to});
}

// Region sums of a per-pixel quantity, row by row: `row_sum(r, c0, c1)` sums
// columns [c0, c1) of row r and `row_count(r, c0, c1)` counts the pixels it
// took; each region's mean is its sum over its count.
template <typename RowSum, typename RowCount>
std::array<double, 5> region_means(int h, int w, const BandSlices& s, RowSum row_sum, RowCount row_count) {
  std::array<double, 5> sums{}, counts{};
  const int bw = s.left.col1, right0 = s.right.col0;
  for (int r = 0; r < h; ++r) {
    const double left = row_sum(r, 0, bw), right = row_sum(r, right0, w), all = row_sum(r, 0, w);
    const double n_left = row_count(r, 0, bw), n_right = row_count(r, right0, w), n_all = row_count(r, 0, w);
    sums[2] += left;
    counts[2] += n_left;
    sums[3] += right;
    counts[3] += n_right;
    if (r < s.top.row1) sums[0] += all, counts[0] += n_all;
    if (r >= s.bottom.row0) sums[1] += all, counts[1] += n_all;
    if (r >= s.center.row0 && r < s.center.row1 && s.center.col1 > s.center.col0) {
      sums[4] += row_sum(r, s.center.col0, s.center.col1);
      counts[4] += row_count(r, s.center.col0, s.center.col1);
    }
  }
  std::array<double, 5> means{};
  for (std::size_t i = 0; i < means.size(); ++i) means[i] = counts[i] > 0 ? sums[i] / counts[i] : 0.0;
  return means;
}

// The texture at one scale B from the frame's summed-area table.
std::array<double, 5> box_texture(const std::vector<std::uint32_t>& sat, int B, int h, int w,
                                  const BandSlices& s) {
  const std::size_t stride = static_cast<std::size_t>(w) + 1;
  // Sum of the box whose top left pixel is (x, y); it must lie in the frame.
  const auto box = [&](int x, int y) {
    return static_cast<std::int64_t>(sat[(y + B) * stride + x + B]) - sat[y * stride + x + B] -
           sat[(y + B) * stride + x] + sat[y * stride + x];
  };
  std::vector<std::uint32_t> row_prefix(static_cast<std::size_t>(w) + 1);
  int prefix_row = -1;
  auto prefix = [&](int r) {
    if (r == prefix_row) return;
    row_prefix[0] = 0;
    const bool down = r + 2 * B <= h;
    for (int x = 0; x < w; ++x) {
      std::uint32_t g = 0;
      if (r + B <= h && x + B <= w) {
        const std::int64_t here = box(x, r);
        if (x + 2 * B <= w) g += static_cast<std::uint32_t>(std::abs(box(x + B, r) - here));
        if (down) g += static_cast<std::uint32_t>(std::abs(box(x, r + B) - here));
      }
      row_prefix[x + 1] = row_prefix[x] + g;
    }
    prefix_row = r;
  };
  const double area = static_cast<double>(B) * B;
  return region_means(
      h, w, s,
      [&](int r, int c0, int c1) {
        prefix(r);
        return static_cast<double>(row_prefix[c1] - row_prefix[c0]) / area;
      },
      [](int, int c0, int c1) { return static_cast<double>(std::max(0, c1 - c0)); });
}

// The frame's texture at each of TEXTURE_SCALES: the grey levels averaged
// over B x B boxes, and the texture of pixel (x, y) the difference of the box
// there to the boxes one box to the right and one below, each term 0 where
// that box would leave the frame.
std::array<std::array<double, 5>, SCALES> frame_texture(const std::uint8_t* f, int h, int w,
                                                        const BandSlices& s) {
  // Summed-area table: sat[(y) * (w + 1) + x] = sum of rows < y, columns < x.
  const std::size_t stride = static_cast<std::size_t>(w) + 1;
  std::vector<std::uint32_t> sat(stride * (static_cast<std::size_t>(h) + 1), 0);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* p = f + static_cast<std::size_t>(y) * w;
    std::uint32_t row = 0;
    for (int x = 0; x < w; ++x) {
      row += p[x];
      sat[(y + 1) * stride + x + 1] = sat[y * stride + x + 1] + row;
    }
  }
  std::array<std::array<double, 5>, SCALES> out{};
  for (std::size_t scale = 0; scale < SCALES; ++scale) {
    out[scale] = box_texture(sat, TEXTURE_SCALES[scale], h, w, s);
  }
  return out;
}

// Column and row means of a frame.
void profiles(const std::uint8_t* f, int h, int w, std::vector<double>& cols, std::vector<double>& rows) {
  cols.assign(static_cast<std::size_t>(w), 0.0);
  rows.assign(static_cast<std::size_t>(h), 0.0);
  for (int r = 0; r < h; ++r) {
    const std::uint8_t* p = f + static_cast<std::size_t>(r) * w;
    std::uint32_t sum = 0;
    for (int x = 0; x < w; ++x) {
      cols[x] += p[x];
      sum += p[x];
    }
    rows[r] = static_cast<double>(sum) / w;
  }
  for (auto& c : cols) c /= h;
}

// The shift d, |d| <= max_shift, for which b[i] best matches a[i - d];
// among equally good shifts the smallest.
int profile_shift(const std::vector<double>& a, const std::vector<double>& b, int max_shift) {
  const int n = static_cast<int>(a.size());
  max_shift = std::min(max_shift, n / 4);
  int best = 0;
  double best_cost = INFINITY, zero_cost = INFINITY;
  for (int m = 0; m <= 2 * max_shift; ++m) {
    const int d = (m % 2 ? 1 : -1) * ((m + 1) / 2);  // 0, 1, -1, 2, -2, ...
    double cost = 0.0;
    int used = 0;
    for (int i = std::max(0, d); i < std::min(n, n + d); ++i) {
      cost += std::min(std::abs(b[i] - a[i - d]), PROFILE_CAP);
      ++used;
    }
    if (used == 0) continue;
    cost /= used;
    if (d == 0) zero_cost = cost;
    if (cost < best_cost - 1e-9) {
      best_cost = cost;
      best = d;
    }
  }
  // In a flat or noisy picture every shift matches about as well; the
  // camera moved only when one matches clearly better than none.
  return best_cost < SHIFT_GAIN * zero_cost ? best : 0;
}

// Median of the per-pixel |difference| of one pair from its histogram.
double histogram_median(const std::array<std::uint32_t, 256>& histogram) {
  std::uint64_t total = 0;
  for (auto c : histogram) total += c;
  if (total == 0) return 0.0;
  std::uint64_t seen = 0;
  for (int v = 0; v < 256; ++v) {
    seen += histogram[v];
    if (2 * seen >= total) return v;
  }
  return 255.0;
}

// Robust standard deviation of a series: its median absolute deviation,
// scaled as for Gaussian noise.
double spread(const std::vector<double>& series) {
  if (series.size() < 3) return 0.0;
  const double m = median(series);
  std::vector<double> d;
  d.reserve(series.size());
  for (double v : series) d.push_back(std::abs(v - m));
  return SPREAD_SCALE * median(std::move(d));
}

// Robust standard deviation of a series' changes from one frame to the next,
// as the standard deviation of the series itself.
double spread_of_steps(const std::vector<double>& series) {
  if (series.size() < 4) return 0.0;
  std::vector<double> d;
  d.reserve(series.size() - 1);
  for (std::size_t k = 0; k + 1 < series.size(); ++k) d.push_back(series[k + 1] - series[k]);
  return spread(d) / std::sqrt(2.0);
}

enum class Direction { out, in };

// The band's texture on either side of frame k: the medians of up to
// STEP_WINDOW frames before it and after it.
struct Step {
  double before = 0.0, after = 0.0;
  int before_n = 0, after_n = 0;

  // Positive when the texture stepped the way `dir` asks for.
  double size(Direction dir) const { return dir == Direction::out ? before - after : after - before; }
  // Enough frames on the side that must hold steady for the board to count.
  bool enough(Direction dir) const {
    return dir == Direction::out ? before_n >= MIN_BEFORE && after_n >= MIN_AFTER
                                 : before_n >= MIN_AFTER && after_n >= MIN_BEFORE;
  }
};

Step step_at(const std::vector<double>& texture, int k) {
  const int n = static_cast<int>(texture.size());
  const int b0 = std::max(0, k - STEP_WINDOW), a1 = std::min(n, k + 1 + STEP_WINDOW);
  return {median_of(texture, b0, k), median_of(texture, k + 1, a1), k - b0, std::max(0, a1 - (k + 1))};
}

// The band's texture where the board rests and where the band is empty,
// around a step at frame k. A slow board is still partly in the frame in the
// windows next to the step, so the windows beyond them count too, up to
// LEVEL_WINDOWS on each side: the board's level is the highest median of the
// windows on its side, the empty level the lowest on the other.
struct Levels {
  double board = 0.0, empty = 0.0;
};

Levels levels_around(const std::vector<double>& texture, int k, Direction dir) {
  const int n = static_cast<int>(texture.size());
  const Step near = step_at(texture, k);
  double low_before = near.before, high_before = near.before, low_after = near.after, high_after = near.after;
  for (int i = 1; i < LEVEL_WINDOWS; ++i) {
    const int b0 = k - (i + 1) * STEP_WINDOW, b1 = k - i * STEP_WINDOW;
    if (std::min(b1, n) - std::max(b0, 0) >= MIN_BEFORE) {
      const double m = median_of(texture, b0, b1);
      low_before = std::min(low_before, m);
      high_before = std::max(high_before, m);
    }
    const int a0 = k + 1 + i * STEP_WINDOW, a1 = k + 1 + (i + 1) * STEP_WINDOW;
    if (std::min(a1, n) - std::max(a0, 0) >= MIN_BEFORE) {
      const double m = median_of(texture, a0, a1);
      low_after = std::min(low_after, m);
      high_after = std::max(high_after, m);
    }
  }
  if (dir == Direction::out) return {high_before, low_after};
  return {high_after, low_before};
}

// Where the board is gone (head) or has come (tail): the first frame near
// the empty level after it, or the first that shows it, on the unbroken run
// of frames that leads there from the step's strongest frame k, at most
// LEVEL_WINDOWS windows away. `noise` is the band's texture noise.
int step_edge(const std::vector<double>& texture, int k, Direction dir, double noise) {
  const int lo = std::max(0, k - LEVEL_WINDOWS * STEP_WINDOW);
  const int hi = std::min(static_cast<int>(texture.size()) - 1, k + LEVEL_WINDOWS * STEP_WINDOW);
  const Levels l = levels_around(texture, k, dir);
  const double edge_level = l.empty + std::max(STEP_EDGE * (l.board - l.empty), EDGE_NOISE * noise);
  // Before the edge: the board still there (head) or not yet (tail).
  const auto before_edge = [&](int j) { return (texture[j] > edge_level) == (dir == Direction::out); };
  int j = k;
  if (before_edge(j)) {
    while (j < hi && before_edge(j)) ++j;
  } else {
    while (j > lo && !before_edge(j - 1)) --j;
  }
  return j;
}

std::vector<BoardEvent> board_steps(const FrameFeatures& f, double t0, double t1, double min_strength,
                                    Direction dir) {
  struct Found {
    int band;
    int k;
    double strength;
    double step;
    int scale;
  };
  std::vector<Found> found;
  for (std::size_t b = 0; b < BANDS.size(); ++b) {
    const int n = static_cast<int>(f.texture[0][b].size());
    // Per frame, the step at the scale where it is strongest against that
    // scale's noise in this band (never below the clip's).
    std::vector<double> strength(static_cast<std::size_t>(n), 0.0), steps(static_cast<std::size_t>(n), 0.0);
    std::vector<int> scale_of(static_cast<std::size_t>(n), 0);
    for (std::size_t scale = 0; scale < SCALES; ++scale) {
      const auto& tex = f.texture[scale][b];
      const double noise = std::max(f.texture_noise[scale], f.band_noise[scale][b]);
      for (int k = 0; k < n; ++k) {
        const Step step = step_at(tex, k);
        if (!step.enough(dir) || step.size(dir) / noise <= strength[k]) continue;
        steps[k] = step.size(dir);
        strength[k] = steps[k] / noise;
        scale_of[k] = static_cast<int>(scale);
      }
    }
    // One event per step: the strongest frame, no stronger one within SAME_STEP.
    for (int k = 0; k < n; ++k) {
      if (strength[k] < min_strength) continue;
      bool peak = true;
      for (int j = std::max(0, k - SAME_STEP); j <= std::min(n - 1, k + SAME_STEP) && peak; ++j) {
        if (strength[j] > strength[k] || (strength[j] == strength[k] && j < k)) peak = false;
      }
      if (peak) found.push_back({static_cast<int>(b), k, strength[k], steps[k], scale_of[k]});
    }
  }

  std::vector<BoardEvent> events;
  for (const Found& c : found) {
    const auto& tex = f.texture[c.scale][c.band];
    const double noise = std::max(f.texture_noise[c.scale], f.band_noise[c.scale][c.band]);
    const int edge = step_edge(tex, c.k, dir, noise);
    const int event_frame = dir == Direction::out ? std::max(0, edge - 1) : edge;
    // Motion and global shift over the pairs of the step, the motion above
    // the band's usual level in units of the clip's motion noise.
    double motion = 0.0;
    int moved_x = 0, moved_y = 0;
    const auto& band_motion = f.motion[c.band];
    const double usual = median_of(band_motion, 0, static_cast<int>(band_motion.size()));
    const int p0 = std::max(0, edge - STEP_WINDOW / 2 - 1), p1 = std::min<int>(edge + 1, f.shift.size());
    for (int p = p0; p < p1; ++p) {
      motion = std::max(motion, (band_motion[p] - usual) / f.motion_noise);
      moved_x += f.shift[p][0];
      moved_y += f.shift[p][1];
    }
    BoardEvent e;
    e.t = f.time(event_frame);
    e.band = std::string(BANDS[c.band]);
    e.strength = c.strength;
    e.step = c.step;
    e.motion = motion;
    e.pan = std::abs(moved_x) + std::abs(moved_y) >= PAN_PIXELS;
    if (e.t < t0 - 1e-9 || e.t > t1 + 1e-9) continue;
    if (motion < FUSED_MOTION_MIN && !e.pan) continue;  // light changed; nothing moved
    events.push_back(std::move(e));
  }
  std::stable_sort(events.begin(), events.end(), [](const BoardEvent& a, const BoardEvent& b) {
    return a.strength > b.strength || (a.strength == b.strength && a.t < b.t);
  });
  return events;
}

std::string seconds_text(double t) { return util::fixed(t, 2); }

// The clap an event of `dir` pairs with among `onsets`.
std::optional<double> clap_of(const BoardEvent& e, const std::vector<Onset>& onsets, Direction dir) {
  return dir == Direction::out ? clap_before_exit(onsets, e.t) : clap_after_entry(onsets, e.t);
}

// The strongest event that pairs with a clap of `onsets`, with that clap.
std::optional<BoardEvent> paired(const std::vector<BoardEvent>& events, const std::vector<Onset>& onsets,
                                 Direction dir) {
  for (BoardEvent e : events) {
    if (e.not_a_board()) continue;
    if ((e.clap_s = clap_of(e, onsets, dir))) return e;
  }
  return std::nullopt;
}

// Picks the event of one end: the strongest with its clap (the camera's,
// else the recorder's), or without sound the strongest; with sound and no
// clap, none. Adds the note of what was set aside, or of the recorder's clap.
EndChoice choose(std::vector<BoardEvent> events, bool sound, const std::vector<Onset>& onsets,
                 const std::vector<Onset>& recorder, Direction dir, std::vector<std::string>& notes) {
  if (events.empty()) return {};
  const char* end = dir == Direction::out ? "頭" : "尻";
  const auto board =
      std::find_if(events.begin(), events.end(), [](const BoardEvent& e) { return !e.not_a_board(); });
  if (board == events.end()) {
    const BoardEvent& best = events.front();
    notes.push_back(
        fmt::format("{}: {}s に {} の帯で動いたものは帯の縁から{}ず、帯に沿って動いたため、板としない", end,
                    seconds_text(best.t), best.band, dir == Direction::out ? "出" : "入ら"));
    return {best, false};
  }
  if (!sound) return {*board, true};
  if (std::optional<BoardEvent> e = paired(events, onsets, dir)) return {*e, true};
  if (std::optional<BoardEvent> e = paired(events, recorder, dir)) {
    e->clap_from = std::string(CLAP_FROM_WAV);
    notes.push_back(fmt::format("{}: カメラ音声に拍子がなく、録音 WAV の拍子 {}s と板を組にした", end,
                                seconds_text(*e->clap_s)));
    return {*e, true};
  }
  const BoardEvent best = events.front();
  if (dir == Direction::out) {
    notes.push_back(
        fmt::format("頭: 板の退場 {}s の前に拍子の音がないため、インをクリップ頭にした（head_fallback）",
                    seconds_text(best.t)));
  } else {
    notes.push_back(
        fmt::format("尻: 板の入場 {}s の後に拍子の音がないため、アウトをクリップ末尾にした（fallback）",
                    seconds_text(best.t)));
  }
  return {best, false};
}

}  // namespace

bool BoardEvent::not_a_board() const { return rigidity && outward && !board_like({*rigidity, *outward}); }

std::array<int, 2> global_shift(const std::uint8_t* a, const std::uint8_t* b, int height, int width,
                                int max_shift) {
  std::vector<double> a_cols, a_rows, b_cols, b_rows;
  profiles(a, height, width, a_cols, a_rows);
  profiles(b, height, width, b_cols, b_rows);
  return {profile_shift(a_cols, b_cols, max_shift), profile_shift(a_rows, b_rows, max_shift)};
}

namespace {

// What one pair of frames shows: the global shift that carries the first onto
// the second, each region's mean |difference| after it, and the median
// per-pixel |difference|. `a_cols` ... are the frames' column and row means.
struct PairMotion {
  std::array<int, 2> shift{};
  std::array<double, 5> means{};
  double median = 0.0;
};

PairMotion pair_motion(const std::uint8_t* a, const std::uint8_t* b, int h, int w, const BandSlices& s,
                       const std::vector<double>& a_cols, const std::vector<double>& a_rows,
                       const std::vector<double>& b_cols, const std::vector<double>& b_rows) {
  PairMotion out;
  const std::array<int, 2> d = {profile_shift(a_cols, b_cols, MAX_SHIFT),
                                profile_shift(a_rows, b_rows, MAX_SHIFT)};
  out.shift = d;
  // b(x, y) against a(x - dx, y - dy), where that pixel exists.
  const int x0 = std::max(0, d[0]), x1 = std::min(w, w + d[0]);
  const int y0 = std::max(0, d[1]), y1 = std::min(h, h + d[1]);
  std::array<std::uint32_t, 256> histogram{};
  std::vector<std::uint32_t> row_prefix(static_cast<std::size_t>(w) + 1);
  int prefix_row = -1;
  auto prefix = [&](int r) {
    if (r == prefix_row) return;
    row_prefix[0] = 0;
    const bool row_ok = r >= y0 && r < y1;
    const std::uint8_t* pb = b + static_cast<std::size_t>(r) * w;
    const std::uint8_t* pa = row_ok ? a + static_cast<std::size_t>(r - d[1]) * w : nullptr;
    for (int x = 0; x < w; ++x) {
      std::uint32_t diff = 0;
      if (row_ok && x >= x0 && x < x1) {
        diff = static_cast<std::uint32_t>(std::abs(int{pb[x]} - int{pa[x - d[0]]}));
        ++histogram[diff];
      }
      row_prefix[x + 1] = row_prefix[x] + diff;
    }
    prefix_row = r;
  };
  out.means = region_means(
      h, w, s,
      [&](int r, int c0, int c1) {
        prefix(r);
        return static_cast<double>(row_prefix[c1] - row_prefix[c0]);
      },
      [&](int r, int c0, int c1) {
        if (r < y0 || r >= y1) return 0.0;
        return static_cast<double>(std::max(0, std::min(c1, x1) - std::max(c0, x0)));
      });
  out.median = histogram_median(histogram);
  return out;
}

// The clip's noises from its per-frame series and the pairs' median
// differences.
void add_noises(FrameFeatures& f, std::vector<double> pair_medians) {
  f.noise = median(std::move(pair_medians));
  for (std::size_t scale = 0; scale < SCALES; ++scale) {
    std::vector<double> spreads;
    for (std::size_t b = 0; b < BANDS.size(); ++b) {
      f.band_noise[scale][b] = std::max(TEXTURE_NOISE_FLOOR, spread_of_steps(f.texture[scale][b]));
      spreads.push_back(f.band_noise[scale][b]);
    }
    f.texture_noise[scale] = median(std::move(spreads));
  }
  std::vector<double> motion_spreads;
  for (std::size_t r = 0; r < REGIONS.size(); ++r) motion_spreads.push_back(spread(f.motion[r]));
  f.motion_noise = std::max(MOTION_NOISE_FLOOR, median(std::move(motion_spreads)));
}

}  // namespace

void FeatureSeries::add(FrameView frame) {
  if (frame.count <= 0 || frame.height <= 0 || frame.width <= 0) return;
  for (int k = 0; k < frame.count; ++k) add_one(frame.sub(k, 1).pixels, frame.height, frame.width);
}

void FeatureSeries::add_one(const std::uint8_t* pixels, int h, int w) {
  if (f_.count == 0) {
    height_ = h;
    width_ = w;
    slices_ = band_slices(h, w);
    first_.assign(pixels, pixels + static_cast<std::size_t>(h) * w);
  }
  const auto means = frame_texture(pixels, h, w, slices_);
  for (std::size_t scale = 0; scale < SCALES; ++scale) {
    for (std::size_t r = 0; r < REGIONS.size(); ++r) f_.texture[scale][r].push_back(means[scale][r]);
  }
  std::vector<double> cols, rows;
  profiles(pixels, h, w, cols, rows);
  if (f_.count > 0) add_pair(last_.data(), pixels, cols, rows);
  last_.assign(pixels, pixels + static_cast<std::size_t>(h) * w);
  last_cols_ = std::move(cols);
  last_rows_ = std::move(rows);
  ++f_.count;
}

void FeatureSeries::add_pair(const std::uint8_t* a, const std::uint8_t* b, const std::vector<double>& b_cols,
                             const std::vector<double>& b_rows) {
  const PairMotion pair = pair_motion(a, b, height_, width_, slices_, last_cols_, last_rows_, b_cols, b_rows);
  f_.shift.push_back(pair.shift);
  for (std::size_t r = 0; r < REGIONS.size(); ++r) f_.motion[r].push_back(pair.means[r]);
  pair_medians_.push_back(pair.median);
}

void FeatureSeries::append(FeatureSeries later) {
  if (later.f_.count == 0) return;
  if (f_.count == 0) {
    *this = std::move(later);
    return;
  }
  std::vector<double> cols, rows;
  profiles(later.first_.data(), height_, width_, cols, rows);
  add_pair(last_.data(), later.first_.data(), cols, rows);
  for (std::size_t scale = 0; scale < SCALES; ++scale) {
    for (std::size_t r = 0; r < REGIONS.size(); ++r) {
      auto& to = f_.texture[scale][r];
      const auto& from = later.f_.texture[scale][r];
      to.insert(to.end(), from.begin(), from.end());
    }
  }
  for (std::size_t r = 0; r < REGIONS.size(); ++r) {
    f_.motion[r].insert(f_.motion[r].end(), later.f_.motion[r].begin(), later.f_.motion[r].end());
  }
  f_.shift.insert(f_.shift.end(), later.f_.shift.begin(), later.f_.shift.end());
  pair_medians_.insert(pair_medians_.end(), later.pair_medians_.begin(), later.pair_medians_.end());
  f_.count += later.f_.count;
  last_ = std::move(later.last_);
  last_cols_ = std::move(later.last_cols_);
  last_rows_ = std::move(later.last_rows_);
}

FrameFeatures FeatureSeries::features(double start, double fps) const {
  FrameFeatures f = f_;
  f.start = start;
  f.fps = fps;
  if (f.count > 0) add_noises(f, pair_medians_);
  return f;
}

FrameFeatures frame_features(FrameView frames, double start, double fps) {
  FeatureSeries series;
  series.add(frames);
  FrameFeatures f = series.features(start, fps);
  f.count = std::max(0, frames.count);
  return f;
}

std::vector<BoardEvent> board_exits(const FrameFeatures& f, double t0, double t1, double min_strength) {
  return board_steps(f, t0, t1, min_strength, Direction::out);
}

std::vector<BoardEvent> board_entries(const FrameFeatures& f, double t0, double t1, double min_strength) {
  return board_steps(f, t0, t1, min_strength, Direction::in);
}

EndChoice choose_exit(std::vector<BoardEvent> events, bool sound, const std::vector<Onset>& onsets,
                      std::vector<std::string>& notes, const std::vector<Onset>& recorder) {
  return choose(std::move(events), sound, onsets, recorder, Direction::out, notes);
}

EndChoice choose_entry(std::vector<BoardEvent> events, bool sound, const std::vector<Onset>& onsets,
                       std::vector<std::string>& notes, const std::vector<Onset>& recorder) {
  return choose(std::move(events), sound, onsets, recorder, Direction::in, notes);
}

int event_reach_frames() {
  // An event lies up to LEVEL_WINDOWS windows from the strongest frame of its
  // step; from that frame on, the levels read LEVEL_WINDOWS windows further
  // and the search for a stronger frame SAME_STEP frames and a window.
  const int to_peak = LEVEL_WINDOWS * STEP_WINDOW + 1;
  return to_peak + std::max(LEVEL_WINDOWS * STEP_WINDOW + 1, STEP_WINDOW + SAME_STEP + 2);
}

std::optional<double> clap_before_exit(const std::vector<Onset>& onsets, double exit_s) {
  std::optional<double> last;
  for (const auto& o : onsets) {
    const double gap = exit_s - o.t;
    if (gap >= CLAP_BEFORE_EXIT_MIN_S - 1e-9 && gap <= CLAP_BEFORE_EXIT_MAX_S + 1e-9 &&
        (!last || o.t > *last))
      last = o.t;
  }
  return last;
}

std::optional<double> clap_after_entry(const std::vector<Onset>& onsets, double entry_s) {
  std::optional<double> first;
  for (const auto& o : onsets) {
    const double gap = o.t - entry_s;
    if (gap >= -1e-9 && gap <= CLAP_AFTER_ENTRY_MAX_S + 1e-9 && (!first || o.t < *first)) first = o.t;
  }
  return first;
}

Tuning fused_tuning() {
  return {
      // Shown in the label, in its order, from the start.
      shown("theta", FUSED_THETA),
      shown("pre_s", PRE_S),
      shown("post_s", POST_S),
      shown("clap_before_exit_min_s", CLAP_BEFORE_EXIT_MIN_S),
      shown("clap_before_exit_max_s", CLAP_BEFORE_EXIT_MAX_S),
      shown("clap_after_entry_max_s", CLAP_AFTER_ENTRY_MAX_S),
      // Shown since ends without their clap are no longer taken in clips
      // with sound.
      shown("texture_scale_fine", TEXTURE_SCALES[0]),
      shown("texture_scale_coarse", TEXTURE_SCALES[1], '+'),
      shown("motion_min", FUSED_MOTION_MIN),
      shown("texture_noise_floor", TEXTURE_NOISE_FLOOR),
      shown("motion_noise_floor", MOTION_NOISE_FLOOR),
      shown("max_shift", MAX_SHIFT),
      shown("step_window", STEP_WINDOW),
      shown("min_before", MIN_BEFORE),
      shown("min_after", MIN_AFTER),
      shown("step_edge", STEP_EDGE),
      shown("pan_pixels", PAN_PIXELS),
      shown("profile_cap", PROFILE_CAP),
      shown("shift_gain", SHIFT_GAIN),
      shown("same_step", SAME_STEP),
      // The frames read and the stretches scanned, shared with the edge judge.
      added("sample_fps", SAMPLE_FPS, 8),
      added("width", WIDTH, 320),
      added("band_ratio", BAND_RATIO, 0.15),
      added("head_scan_ratio", HEAD_SCAN_RATIO, 0.3),
      added("tail_scan_ratio", TAIL_SCAN_RATIO, 0.5),
      added("burst_from_s", BURST_FROM_S, -0.3),
      added("burst_to_s", BURST_TO_S, 0.7),
      added("quiet_to_s", QUIET_TO_S, 3.0),
      // The robust spreads the noises are measured with.
      added("spread_scale", SPREAD_SCALE, 1.4826),
      // The shortest take that keeps its out point, as for every judge.
      added("min_take_s", MIN_TAKE_S, 2.0),
      // Since the board's edge follows a slow exit beyond one step window.
      added("level_windows", LEVEL_WINDOWS, 1),
      added("edge_noise", EDGE_NOISE, 0),
      // Since a thing that makes a step must leave (or come) through the
      // band's edge: before, any outward share (down to -1) was taken and
      // the block measure, unused, had none of its constants.
      added("outward_min", OUTWARD_MIN, -1),
      added("block_rigidity_min", BLOCK_RIGIDITY_MIN, 0),
      added("block_search", BLOCK_SEARCH, 0),
      added("block_min_move", BLOCK_MIN_MOVE, 0),
      added("block_min_pixels", BLOCK_MIN_PIXELS, 0),
  };
}

std::string fused_analyzer_key(const Tuning& tuning) { return tuning_key("fused", tuning); }

}  // namespace tavel::analysis
