#include "tavel/analysis/sound/sync_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include <fmt/format.h>

namespace tavel::analysis {

namespace {

// Half-length of the low-pass kernel, in output samples.
constexpr int KERNEL_HALF_OUT = 8;
// Pass band of the low-pass, as a share of the output's Nyquist frequency.
constexpr double PASS_SHARE = 0.9;
// Two windows closer than this (seconds) give no slope of their own.
constexpr double SLOPE_MIN_SPAN_S = 1.0;
// A drift is told only by windows on the line that span this share of the clip.
constexpr double DRIFT_MIN_SPAN_SHARE = 0.5;

// Times at or before 0 give sample 0, so a range that begins ahead of the signal is cut at its
// start. Callers cut the upper end themselves.
std::size_t index_at(double seconds, int sr) {
  return seconds <= 0.0 ? 0 : static_cast<std::size_t>(std::llround(seconds * sr));
}

// RMS level in dB re full scale: an RMS of 0.1 is about -20. An empty signal is minus infinity,
// below any finite limit. The floor is added before the logarithm, which has no finite value for
// pure silence.
double level_db(std::span<const float> x) {
  if (x.empty()) return -std::numeric_limits<double>::infinity();
  double sum = 0.0;
  for (float s : x) sum += static_cast<double>(s) * s;
  return 20.0 * std::log10(std::sqrt(sum / static_cast<double>(x.size())) + LEVEL_FLOOR);
}

// The samples of window `w` of a signal of `size` samples at `sr`.
std::vector<float> window_of(const SampleSource& cam, std::size_t size, const CheckWindow& w, int sr) {
  // Both ends are cut to the signal, so a window that runs past its end comes back shorter, or
  // empty.
  const std::size_t from = std::min(index_at(w.start_s, sr), size);
  const std::size_t to = std::min(index_at(w.start_s + w.length_s, sr), size);
  return to > from ? cam(from, to - from) : std::vector<float>{};
}

// measure_windows gives a peak outside its search range the ratio 0 so that it fails this test.
bool confident(const WindowOffset& w) { return w.peak_ratio >= SYNC_PEAK_RATIO_MIN; }

// Least-squares line through the members; a flat line when they span too
// little time for a slope, or when the slope would be steeper than any clock.
OffsetLine least_squares(const std::vector<WindowOffset>& offsets, std::vector<std::size_t> members) {
  double mt = 0.0, mo = 0.0;
  for (std::size_t i : members) {
    mt += offsets[i].t_s;
    mo += offsets[i].offset_s;
  }
  // The members must not be empty, since their number divides the sums; fit_offsets returns before
  // this when there are none.
  const auto n = static_cast<double>(members.size());
  mt /= n;
  mo /= n;
  double stt = 0.0, sto = 0.0;
  for (std::size_t i : members) {
    const double dt = offsets[i].t_s - mt;
    stt += dt * dt;
    sto += dt * (offsets[i].offset_s - mo);
  }
  // stt is the squared spread of the times about their mean. Two windows 2 s apart give 1 + 1 = 2
  // and get a slope; two windows 1.4 s apart give 0.98 and stay flat.
  double slope = stt > 1.0 ? sto / stt : 0.0;
  // A slope that is too steep becomes flat rather than being cut to the limit, and the head is
  // then the mean offset.
  if (std::abs(slope) > DRIFT_MAX_PPM * 1e-6) slope = 0.0;
  // The line passes through the mean point, so going back mt seconds gives the offset at clip time
  // 0, the head.
  return {mo - slope * mt, slope, std::move(members)};
}

// Sum of the members' distances from the line, with which fit_offsets breaks ties between lines of
// equal membership.
double residual_sum(const std::vector<WindowOffset>& offsets, const OffsetLine& line) {
  double sum = 0.0;
  for (std::size_t i : line.members) {
    sum += std::abs(offsets[i].offset_s - (line.head_s + line.slope * offsets[i].t_s));
  }
  return sum;
}

// The offset stays unset, so settle_tc_check has no second position to place or compare.
SyncCheck unchecked(std::string_view reason, std::size_t windows = 0) {
  SyncCheck out;
  out.status = std::string(CHECK_UNCHECKED);
  out.reason = std::string(reason);
  out.windows = windows;
  return out;
}

// Only whole factors work, because each output is centred on an input sample: 48000 to 8000 gives
// 6, while 44100 to 8000 throws.
int factor_of(int from_sr, int to_sr) {
  if (from_sr <= 0 || to_sr <= 0 || from_sr % to_sr != 0) {
    throw std::invalid_argument("downsample: the target rate must divide the source rate");
  }
  return from_sr / to_sr;
}

// Windowed sinc (Blackman) for bringing a rate down by `factor`, cut off just
// below the new Nyquist frequency, normalised to unit gain at 0 Hz.
std::vector<double> lowpass_kernel(int factor) {
  // The odd length puts one tap on the centre, so filtering does not delay the signal. A factor of
  // 6 gives half 48, 97 taps and a cutoff of 0.075 cycles per sample.
  const int half = KERNEL_HALF_OUT * factor;
  const double cutoff = PASS_SHARE * 0.5 / factor;  // cycles per input sample
  std::vector<double> kernel(2 * half + 1);
  double sum = 0.0;
  for (int k = -half; k <= half; ++k) {
    const double a = 2.0 * std::numbers::pi * cutoff * k;
    // sin(a) / a is 0 / 0 at the centre tap; its limit there is 1.
    const double sinc = k == 0 ? 1.0 : std::sin(a) / a;
    const double phase = std::numbers::pi * (k + half) / half;  // 0 .. 2π across the kernel
    const double blackman = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
    kernel[static_cast<std::size_t>(k + half)] = sinc * blackman;
    sum += sinc * blackman;
  }
  // Unit gain at 0 Hz keeps low-frequency levels as they were, so the dB limit for quiet windows
  // means the same after downsampling.
  for (double& h : kernel) h /= sum;
  return kernel;
}

// Output samples [from, to) of a signal of `n_in` samples filtered by
// `kernel` and brought down by `factor`; `x` holds its samples from `first`
// on, at least as far as those outputs reach.
void decimate_into(std::span<const float> x, std::size_t first, std::size_t n_in, int factor,
                   const std::vector<double>& kernel, std::span<float> out, std::size_t from,
                   std::size_t to) {
  const auto half = static_cast<std::ptrdiff_t>(kernel.size() / 2);
  const auto n = static_cast<std::ptrdiff_t>(n_in);
  const auto base = static_cast<std::ptrdiff_t>(first);
  const auto one = [&](std::size_t o) {
    const auto centre = static_cast<std::ptrdiff_t>(o) * factor;
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(-half, -centre);
    const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(half, n - 1 - centre);
    double acc = 0.0;
    for (std::ptrdiff_t k = lo; k <= hi; ++k) {
      acc += kernel[static_cast<std::size_t>(k + half)] * x[static_cast<std::size_t>(centre + k - base)];
    }
    out[o - from] = static_cast<float>(acc);
  };
  std::size_t o = from;
  for (; o < to && static_cast<std::ptrdiff_t>(o) * factor < half; ++o) one(o);
  // Outputs whose kernel lies wholly inside the sound are made LANES at a
  // time: each output's sum in the same order as alone, the lanes' sums
  // independent, so that their additions overlap instead of waiting on one another.
  constexpr std::size_t LANES = 4;
  for (; o + LANES <= to && static_cast<std::ptrdiff_t>(o + LANES - 1) * factor + half <= n - 1; o += LANES) {
    std::array<double, LANES> acc{};
    const float* at = x.data() + (static_cast<std::ptrdiff_t>(o) * factor - half - base);
    for (std::size_t k = 0; k < kernel.size(); ++k) {
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        acc[lane] += kernel[k] * at[lane * static_cast<std::size_t>(factor) + k];
      }
    }
    for (std::size_t lane = 0; lane < LANES; ++lane) out[o + lane - from] = static_cast<float>(acc[lane]);
  }
  for (; o < to; ++o) one(o);
}

// The same with the samples read from `x` a piece at a time: outputs
// [from, to) into out[0, to - from).
void decimate_into(const SampleSource& x, std::size_t n_in, int factor, const std::vector<double>& kernel,
                   std::span<float> out, std::size_t from, std::size_t to) {
  // Bounds the memory of one read; the outputs do not depend on the piece size, since each piece
  // is read with the filter's margin on both sides.
  constexpr std::size_t PIECE = std::size_t{1} << 15;  // outputs per read
  const std::size_t half = kernel.size() / 2;
  for (std::size_t a = from; a < to; a += PIECE) {
    const std::size_t b = std::min(to, a + PIECE);
    // The comparison comes before the subtraction because the indices are unsigned. With factor 6
    // and half 48, the piece starting at output 32768 reads from sample 196608 - 48 = 196560.
    const std::size_t first = a * factor > half ? a * factor - half : 0;
    // One past the last input that output b - 1 reaches: for b = 32768 that is 32767 * 6 + 48 + 1
    // = 196651, or the signal's end if sooner.
    const std::size_t last = std::min(n_in, (b - 1) * factor + half + 1);
    const std::vector<float> piece = x(first, last - first);
    decimate_into(piece, first, n_in, factor, kernel, out.subspan(a - from), a, b);
  }
}

}  // namespace

// The constants behind the key that check_record stores with each check. check_stale_reason
// compares that key, so this list is how a change of method reaches entries made earlier.
Tuning sync_check_tuning() {
  return {
      // Shown in the key, in its order, from the start.
      shown("window_s", CHECK_WINDOW_S),
      shown("near_search_s", NEAR_SEARCH_S),
      shown("wide_search_s", WIDE_SEARCH_S),
      shown("wide_sr", WIDE_SR),
      shown("whole_take_max_s", WHOLE_TAKE_MAX_S),
      // The windows, the wide search, the line and the drift.
      added("window_spacing_s", CHECK_WINDOW_SPACING_S, 30.0),
      added("windows_min", CHECK_WINDOWS_MIN, 3),
      added("windows_max", CHECK_WINDOWS_MAX, 8),
      added("level_min_db", CHECK_LEVEL_MIN_DB, -50.0),
      added("wide_windows", WIDE_WINDOWS, 3),
      added("slope_min_span_s", SLOPE_MIN_SPAN_S, 1.0),
      added("drift_max_ppm", DRIFT_MAX_PPM, 1000.0),
      added("drift_min_clip_s", DRIFT_MIN_CLIP_S, 60.0),
      added("drift_min_windows", DRIFT_MIN_WINDOWS, 3),
      added("drift_min_span_share", DRIFT_MIN_SPAN_SHARE, 0.5),
      // The low-pass that brings the camera's sound down to the check's rates.
      added("kernel_half_out", KERNEL_HALF_OUT, 8),
      added("pass_share", PASS_SHARE, 0.9),
  };
}

std::string sync_check_key(const Tuning& tuning) { return tuning_key("check", tuning); }

// Spreads windows of equal length evenly from the clip's start to its end. With 30 s spacing and
// 10 s windows, a 95 s clip gets floor(3.17) + 1 = 4, starting at 0, 28.3, 56.7 and 85 s.
std::vector<CheckWindow> check_windows(double duration_s) {
  // Written as a negation so that a NaN duration is turned away as well.
  if (!(duration_s > 0.0)) return {};
  if (duration_s <= CHECK_WINDOW_S) return {{0.0, duration_s}};
  auto count = static_cast<std::size_t>(std::floor(duration_s / CHECK_WINDOW_SPACING_S)) + 1;
  // The cut for short clips comes after this clamp and may go below the minimum: with 10 s windows
  // and a minimum of 3, a 25 s clip ends with 2.
  count = std::clamp(count, CHECK_WINDOWS_MIN, CHECK_WINDOWS_MAX);
  // Short clips get fewer windows rather than windows that are mostly the same sound.
  count = std::min(count, std::max<std::size_t>(2, static_cast<std::size_t>(duration_s / CHECK_WINDOW_S)));
  std::vector<CheckWindow> out;
  for (std::size_t k = 0; k < count; ++k) {
    // Needs a count of at least 2. Share runs from 0 to 1, so the last window ends exactly at the
    // clip's end.
    const double share = static_cast<double>(k) / static_cast<double>(count - 1);
    out.push_back({(duration_s - CHECK_WINDOW_S) * share, CHECK_WINDOW_S});
  }
  return out;
}

std::vector<float> downsample(const SampleSource& x, std::size_t size, int from_sr, int to_sr) {
  const int factor = factor_of(from_sr, to_sr);
  // Whole output samples only: input left over after the last full factor makes no output of its
  // own.
  std::vector<float> out(size / static_cast<std::size_t>(factor));
  decimate_into(x, size, factor, lowpass_kernel(factor), out, 0, out.size());
  return out;
}

// Downsamples just the windows the check will look at and keeps each with its start index, so a
// long clip need not be held whole.
CheckSound check_sound(const SampleSource& x, std::size_t size, int sr) {
  const int factor = factor_of(sr, SYNC_SR);
  CheckSound out;
  out.size = size / static_cast<std::size_t>(factor);
  const std::vector<double> kernel = lowpass_kernel(factor);
  // check_source derives the duration from the same size and rate, so it asks for the very windows
  // stored here. Computing it from the input size instead could shift them.
  for (const CheckWindow& w : check_windows(static_cast<double>(out.size) / SYNC_SR)) {
    const std::size_t from = std::min(index_at(w.start_s, SYNC_SR), out.size);
    const std::size_t to = std::min(index_at(w.start_s + w.length_s, SYNC_SR), out.size);
    if (to <= from) continue;
    std::vector<float> samples(to - from);
    decimate_into(x, size, factor, kernel, samples, from, to);
    out.windows.emplace_back(from, std::move(samples));
  }
  return out;
}

// Answers as if the whole signal were held: samples outside the stored windows read as zero, and
// the result is cut at the signal's end.
std::vector<float> CheckSound::samples(std::size_t first, std::size_t count) const {
  // Cutting count to size before adding keeps a very large count from wrapping the sum.
  const std::size_t end = std::min(size, first + std::min(count, size));
  std::vector<float> out(end > first ? end - first : 0, 0.0F);
  for (const auto& [at, window] : windows) {
    // Copies the overlap of the stored window with the asked range. Stored windows may overlap
    // each other; they come from one signal, so the order of copying does not matter.
    const std::size_t from = std::max(at, first);
    const std::size_t to = std::min(at + window.size(), end);
    if (to > from) {
      std::copy(window.begin() + static_cast<std::ptrdiff_t>(from - at),
                window.begin() + static_cast<std::ptrdiff_t>(to - at),
                out.begin() + static_cast<std::ptrdiff_t>(from - first));
    }
  }
  return out;
}

SampleSource CheckSound::source() const {
  // The function holds a pointer to this CheckSound, which must outlive it and must not be moved
  // meanwhile.
  return [this](std::size_t first, std::size_t count) { return samples(first, count); };
}

SampleSource source_of(std::span<const float> x) {
  // Captures the span, not the samples, so the memory behind x must outlive the function. Requests
  // past the end return fewer samples or none.
  return [x](std::size_t first, std::size_t count) {
    const auto from = x.subspan(std::min(first, x.size()));
    const auto piece = from.first(std::min(count, from.size()));
    return std::vector<float>(piece.begin(), piece.end());
  };
}

std::vector<float> downsample(std::span<const float> x, int from_sr, int to_sr) {
  return downsample(source_of(x), x.size(), from_sr, to_sr);
}

CheckSound check_sound(std::span<const float> x, int sr) { return check_sound(source_of(x), x.size(), sr); }

// Finds each window within search_s of its expected place in the WAV. Windows that are quiet, or
// that the stretch cannot hold in full, leave no entry, so the result may be shorter than
// `windows`.
std::vector<WindowOffset> measure_windows(const SampleSource& cam, std::size_t size,
                                          const std::vector<CheckWindow>& windows, const WavStretch& wav,
                                          double expected_s, double search_s, int sr) {
  std::vector<WindowOffset> out;
  const std::span<const float> rec(wav.samples);
  for (const CheckWindow& w : windows) {
    const std::vector<float> piece = window_of(cam, size, w, sr);
    if (piece.empty() || level_db(piece) < CHECK_LEVEL_MIN_DB) continue;
    // The WAV from search_s before the expected position of the window's
    // start to search_s after that of its end, in the stretch's samples.
    const double from_s = w.start_s + expected_s - search_s - wav.start_s;
    const double to_s = from_s + w.length_s + 2.0 * search_s;
    // If the stretch starts later than the search range, from_s is negative and index_at makes it
    // 0.
    const std::size_t from = std::min(index_at(from_s, sr), rec.size());
    const std::size_t to = std::min(index_at(to_s, sr), rec.size());
    if (to <= from || to - from < piece.size()) continue;

    const WaveSync ws = waveform_sync(piece, rec.subspan(from, to - from), sr);
    // The lag counts from the searched piece, so the piece's own place is added back. Stretch
    // start 100 s, from at 2 s, lag 5 s and a window at 10 s give 100 + 2 + 5 - 10 = 97 s.
    const double offset = wav.start_s + static_cast<double>(from) / sr + ws.lag_s - w.start_s;
    // The extra sample allows for rounding the times to sample indices. A peak outside the range
    // keeps its entry, so the window still counts as measured.
    const bool in_range = std::abs(offset - expected_s) <= search_s + 1.0 / sr;
    out.push_back({w.start_s + w.length_s / 2.0, offset, in_range ? ws.peak_ratio : 0.0});
  }
  return out;
}

// Looks for the line that most offsets lie on, so that a few false peaks do not pull it.
// Candidates are a flat line through each offset and a sloped one through each pair; each is
// refitted to its members. The largest membership wins, then the smallest residual.
std::optional<OffsetLine> fit_offsets(const std::vector<WindowOffset>& offsets, double tolerance_s) {
  if (offsets.empty()) return std::nullopt;
  const double max_slope = DRIFT_MAX_PPM * 1e-6;
  auto members_of = [&](double head, double slope) {
    std::vector<std::size_t> members;
    for (std::size_t k = 0; k < offsets.size(); ++k) {
      if (std::abs(offsets[k].offset_s - (head + slope * offsets[k].t_s)) <= tolerance_s)
        members.push_back(k);
    }
    return members;
  };

  std::optional<OffsetLine> best;
  double best_residual = 0.0;
  auto consider = [&](double head, double slope) {
    std::vector<std::size_t> members = members_of(head, slope);
    if (members.empty()) return;
    // The members are those of the candidate line and are not chosen again after the fit, so one
    // may end slightly further than the tolerance from the refitted line.
    OffsetLine line = least_squares(offsets, std::move(members));
    const double residual = residual_sum(offsets, line);
    if (!best || line.members.size() > best->members.size() ||
        (line.members.size() == best->members.size() && residual < best_residual)) {
      best = std::move(line);
      best_residual = residual;
    }
  };
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    // Each offset lies on its own flat line, so for a tolerance of 0 or more there is a result
    // whenever there are offsets.
    consider(offsets[i].offset_s, 0.0);
    for (std::size_t j = i + 1; j < offsets.size(); ++j) {
      const double dt = offsets[j].t_s - offsets[i].t_s;
      if (std::abs(dt) < SLOPE_MIN_SPAN_S) continue;
      // Offsets of 2.000 s at 10 s and 2.006 s at 70 s give 0.0001, or 100 ppm, and a head of
      // 1.999 s.
      const double slope = (offsets[j].offset_s - offsets[i].offset_s) / dt;
      if (std::abs(slope) <= max_slope) consider(offsets[i].offset_s - slope * offsets[i].t_s, slope);
    }
  }
  return best;
}

// Turns the offsets into a verdict: verified when the line's head is within one frame of
// expected_s, mismatch when it lies elsewhere and no confident window speaks for the expected
// place, otherwise unchecked.
SyncCheck judge_offsets(const std::vector<WindowOffset>& offsets, double expected_s, double frame_s,
                        double duration_s) {
  std::vector<WindowOffset> sure;
  for (const auto& w : offsets) {
    if (confident(w)) sure.push_back(w);
  }
  if (sure.empty()) return unchecked(UNCHECKED_NO_PEAK, offsets.size());
  // Dereferenced without a test because `sure` is not empty here. Member indices refer to `sure`,
  // not to `offsets`.
  const OffsetLine line = *fit_offsets(sure, frame_s);

  SyncCheck out;
  out.windows = offsets.size();
  if (line.members.size() < 2) {
    // A lone confident window can confirm the placement but never overturn it.
    if (sure.size() == 1 && std::abs(sure[0].offset_s - expected_s) <= frame_s) {
      out.status = std::string(CHECK_VERIFIED);
      out.offset_s = sure[0].offset_s;
      out.agreeing = 1;
      return out;
    }
    // One confident window away from the expected place counts as no peak; several that do not
    // agree are ambiguous.
    return unchecked(sure.size() == 1 ? UNCHECKED_NO_PEAK : UNCHECKED_AMBIGUOUS, offsets.size());
  }

  // The offset at the clip's start, not the mean: with drift the two differ, and the placement is
  // stated for the start.
  out.offset_s = line.head_s;
  out.agreeing = line.members.size();
  if (std::abs(line.head_s - expected_s) <= frame_s) {
    out.status = std::string(CHECK_VERIFIED);
  } else {
    bool expected_seen = false;
    for (std::size_t k = 0; k < sure.size(); ++k) {
      const bool member = std::find(line.members.begin(), line.members.end(), k) != line.members.end();
      // A window off the line but at the expected place contradicts the mismatch, so neither
      // position is accepted.
      if (!member && std::abs(sure[k].offset_s - expected_s) <= frame_s) expected_seen = true;
    }
    if (expected_seen) return unchecked(UNCHECKED_AMBIGUOUS, offsets.size());
    out.status = std::string(CHECK_MISMATCH);
  }

  double first = sure[line.members.front()].t_s, last = first;
  for (std::size_t i : line.members) {
    first = std::min(first, sure[i].t_s);
    last = std::max(last, sure[i].t_s);
  }
  // The slope is told for a clip that is long enough and has enough members spread over it; over a
  // short span, small errors in the offsets would make a large slope.
  if (duration_s >= DRIFT_MIN_CLIP_S && line.members.size() >= DRIFT_MIN_WINDOWS &&
      last - first >= duration_s * DRIFT_MIN_SPAN_SHARE) {
    out.drift_ppm = line.slope * 1e6;
    // The drift gathered by the clip's end: a slope of 0.00002 over 600 s is 20 ppm and 12 ms.
    out.drift_end_ms = line.slope * duration_s * 1000.0;
  }
  return out;
}

namespace {

// check_sync of the `size` samples of `cam`.
SyncCheck check_source(const SampleSource& cam, std::size_t size, double expected_s, double frame_s,
                       const StretchReader& read, bool wide, const WholeSound& whole) {
  const double duration = static_cast<double>(size) / SYNC_SR;
  std::vector<CheckWindow> loud;
  std::vector<double> levels;
  for (const CheckWindow& w : check_windows(duration)) {
    const double level = level_db(window_of(cam, size, w, SYNC_SR));
    // Loud windows and their levels are pushed together, so one index serves both lists.
    if (level < CHECK_LEVEL_MIN_DB) continue;
    loud.push_back(w);
    levels.push_back(level);
  }
  if (loud.empty()) return unchecked(UNCHECKED_QUIET);

  // Starts one search width before the expected head and is two widths longer than the clip, so
  // that both ends can be searched in full.
  const SharedStretch near = read(expected_s - NEAR_SEARCH_S, duration + 2.0 * NEAR_SEARCH_S);
  const auto near_offsets = measure_windows(cam, size, loud, *near, expected_s, NEAR_SEARCH_S);
  SyncCheck result = judge_offsets(near_offsets, expected_s, frame_s, duration);
  // A verdict from the near search, mismatch included, is final; the wide search is for clips it
  // left open.
  if (!wide || result.status != CHECK_UNCHECKED) return result;
  // A confident window where the placement says never lets a far peak win.
  for (const auto& w : near_offsets) {
    if (confident(w) && std::abs(w.offset_s - expected_s) <= frame_s) return result;
  }

  // The wide search with the loudest windows only; it costs a transform of
  // the whole searched stretch per window.
  std::vector<std::size_t> order(loud.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Picks the loudest windows, the earlier one first on equal levels; the second sort puts the
  // chosen ones back in clip order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return levels[a] > levels[b]; });
  order.resize(std::min(order.size(), WIDE_WINDOWS));
  std::sort(order.begin(), order.end());
  std::vector<CheckWindow> chosen;
  for (std::size_t i : order) chosen.push_back(loud[i]);

  // Read once and used for the coarse search, both rounds of measuring again and the whole take.
  const SharedStretch far_read = read(expected_s - WIDE_SEARCH_S, duration + 2.0 * WIDE_SEARCH_S);
  const WavStretch& far = *far_read;
  // The lower rate makes the long transforms cheaper. Times are in seconds, so the stretch keeps
  // its start.
  const WavStretch far_coarse{far.start_s, downsample(far.samples, SYNC_SR, WIDE_SR)};
  const std::vector<float> cam_coarse = downsample(cam, size, SYNC_SR, WIDE_SR);
  std::vector<WindowOffset> sure;
  for (const auto& w : measure_windows(source_of(cam_coarse), cam_coarse.size(), chosen, far_coarse,
                                       expected_s, WIDE_SEARCH_S, WIDE_SR)) {
    if (confident(w)) sure.push_back(w);
  }
  // One far peak alone is not enough; two windows must agree before their line is followed up.
  if (const auto line = fit_offsets(sure, frame_s); line && line->members.size() >= 2) {
    // Every window again, near the position the wide search found.
    const auto again = measure_windows(cam, size, loud, far, line->head_s, NEAR_SEARCH_S);
    // Judged against the original expected_s. Against the head just found, the new position would
    // confirm itself.
    SyncCheck found = judge_offsets(again, expected_s, frame_s, duration);
    if (found.status != CHECK_UNCHECKED) return found;
  }

  // The windows cannot agree: the whole take decides where the clip lies.
  const auto take = whole ? align_whole_take(whole(), far, expected_s, WIDE_SEARCH_S)
                          : align_whole_take(cam(0, size), far, expected_s, WIDE_SEARCH_S);
  if (!take) return result;
  // The windows again around that offset: on a long take they tell the
  // clock's drift and the offset at its head.
  const auto again = measure_windows(cam, size, loud, far, take->offset_s, NEAR_SEARCH_S);
  const bool at_take = std::abs(take->offset_s - expected_s) <= frame_s;
  for (const auto& w : again) {
    // When the take lies elsewhere, a confident window at the expected place contradicts it, and
    // the unchecked near result stands.
    if (!at_take && confident(w) && std::abs(w.offset_s - expected_s) <= frame_s) return result;
  }
  SyncCheck found = judge_offsets(again, expected_s, frame_s, duration);
  // The windows reached no verdict, so the take's own offset gives it. The fresh SyncCheck carries
  // no drift, which takes a line of windows to tell.
  if (found.status == CHECK_UNCHECKED) {
    found = SyncCheck{};
    found.status = std::string(at_take ? CHECK_VERIFIED : CHECK_MISMATCH);
    found.offset_s = take->offset_s;
    found.windows = again.size();
  }
  found.take_peak_ratio = take->peak_ratio;
  return found;
}

}  // namespace

// CheckSound reads as zero between its windows, so the whole-take step correlates with silence
// there unless `whole` supplies the full sound. It is called at that step alone.
SyncCheck check_sync(const CheckSound& cam, double expected_s, double frame_s, const StretchReader& read,
                     bool wide, const WholeSound& whole) {
  return check_source(cam.source(), cam.size, expected_s, frame_s, read, wide, whole);
}

SyncCheck check_sync(std::span<const float> cam, double expected_s, double frame_s, const StretchReader& read,
                     bool wide, const WholeSound& whole) {
  return check_source(source_of(cam), cam.size(), expected_s, frame_s, read, wide, whole);
}

// Correlates one long piece from the middle of the clip, at most WHOLE_TAKE_MAX_S long, with the
// whole stretch. Returns nothing for an empty side, a weak peak or an offset outside the search
// range.
std::optional<WindowOffset> align_whole_take(std::span<const float> cam, const WavStretch& wav,
                                             double expected_s, double search_s) {
  const double duration = static_cast<double>(cam.size()) / SYNC_SR;
  const double length = std::min(duration, WHOLE_TAKE_MAX_S);
  const CheckWindow middle{(duration - length) / 2.0, length};
  const std::vector<float> piece = window_of(source_of(cam), cam.size(), middle, SYNC_SR);
  if (piece.empty() || wav.samples.empty()) return std::nullopt;
  const WaveSync ws = waveform_sync(piece, wav.samples, SYNC_SR);
  // Taking the piece's start away brings the offset back to the clip's head: a piece from 60 s
  // found at 75 s in the WAV gives 15 s.
  const double offset = wav.start_s + ws.lag_s - middle.start_s;
  if (ws.peak_ratio < SYNC_PEAK_RATIO_MIN || std::abs(offset - expected_s) > search_s + 1.0 / SYNC_SR) {
    return std::nullopt;
  }
  return WindowOffset{middle.start_s + length / 2.0, offset, ws.peak_ratio};
}

// Serves stretches of a WAV already in memory at SYNC_SR. The function keeps the span alone, so
// the samples must outlive it, while each stretch it returns owns a copy.
StretchReader stretch_of(std::span<const float> wav) {
  return [wav](double start_s, double length_s) {
    const std::size_t from = std::min(index_at(start_s, SYNC_SR), wav.size());
    const std::size_t to = std::min(index_at(start_s + length_s, SYNC_SR), wav.size());
    auto out = std::make_shared<WavStretch>();
    // States where the stretch really begins after cutting. A request from -2 s starts at 0, and
    // measure_windows counts from this value, so its offsets stay right.
    out->start_s = static_cast<double>(from) / SYNC_SR;
    if (to > from)
      out->samples.assign(wav.begin() + static_cast<std::ptrdiff_t>(from),
                          wav.begin() + static_cast<std::ptrdiff_t>(to));
    return SharedStretch(std::move(out));
  };
}

}  // namespace tavel::analysis
