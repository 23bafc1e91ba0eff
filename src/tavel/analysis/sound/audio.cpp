#include "tavel/analysis/sound/audio.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <stdexcept>

#include <unsupported/Eigen/FFT>

#include "tavel/analysis/sound/ltc.hpp"
#include "tavel/analysis/sound/sync_check.hpp"
#include "tavel/util/numbers.hpp"

namespace tavel::analysis {

Tuning sound_tuning() {
  Tuning tuning = {
      added("camera_sr", CAMERA_SR, 48000),
      // The claps.
      added("env_win_s", ENV_WIN_S, 0.01),
      added("prev_win_s", PREV_WIN_S, 0.2),
      added("onset_ratio_min", ONSET_RATIO_MIN, 6.0),
      added("onset_level_min_db", ONSET_LEVEL_MIN_DB, -50.0),
      added("onset_nms_s", ONSET_NMS_S, 0.3),
      added("onset_max", ONSET_MAX, 64),
      added("onset_prev_floor", ONSET_PREV_FLOOR, 1e-4),
      added("level_floor", LEVEL_FLOOR, 1e-9),
      // The waveform alignment.
      added("sync_sr", SYNC_SR, 8000),
      added("sync_peak_ratio_min", SYNC_PEAK_RATIO_MIN, 5.0),
      added("sync_exclude_s", SYNC_EXCLUDE_S, 0.1),
      added("phat_epsilon", PHAT_EPSILON, 1e-12),
      added("sync_whole_take_max_length", static_cast<double>(SYNC_WHOLE_TAKE_MAX_LENGTH), 8388608.0),
      added("sync_coarse_sr", SYNC_COARSE_SR, 1000),
      added("sync_fine_window_s", SYNC_FINE_WINDOW_S, 240.0),
      added("sync_fine_margin_s", SYNC_FINE_MARGIN_S, 1.0),
      added("sync_coarse_agree_s", SYNC_COARSE_AGREE_S, 0.0015),
  };
  const Tuning ltc = ltc_tuning();
  tuning.insert(tuning.end(), ltc.begin(), ltc.end());
  return tuning;
}

std::string sound_key(const Tuning& tuning) { return tuning_key("", tuning); }

RmsEnvelope::RmsEnvelope(int sr, double win_s)
    : hop_(static_cast<std::size_t>(std::max<std::int64_t>(1, util::round_half_even(sr * win_s)))) {}

void RmsEnvelope::feed(std::span<const float> samples) {
  const auto add = [this](float s) {
    sum_ += static_cast<double>(s) * s;
    if (++in_window_ == hop_) {
      values_.push_back(std::sqrt(sum_ / static_cast<double>(hop_)));
      sum_ = 0.0;
      in_window_ = 0;
    }
  };
  std::size_t i = 0;
  while (in_window_ > 0 && i < samples.size()) add(samples[i++]);
  // Whole windows LANES at a time: each window's sum is made in the same
  // order as one at a time, but the sums of the lanes are independent, so
  // their additions overlap instead of waiting on one another.
  constexpr std::size_t LANES = 4;
  const auto hop = static_cast<double>(hop_);
  for (; samples.size() - i >= LANES * hop_; i += LANES * hop_) {
    std::array<double, LANES> sums{};
    for (std::size_t k = 0; k < hop_; ++k) {
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        const float s = samples[i + lane * hop_ + k];
        sums[lane] += static_cast<double>(s) * s;
      }
    }
    for (const double sum : sums) values_.push_back(std::sqrt(sum / hop));
  }
  for (; i < samples.size(); ++i) add(samples[i]);
}

std::vector<double> rms_envelope(std::span<const float> x, int sr, double win_s) {
  RmsEnvelope envelope(sr, win_s);
  envelope.feed(x);
  return envelope.values();
}

std::vector<Onset> find_onsets(std::span<const float> x, int sr) {
  return onsets_of_envelope(rms_envelope(x, sr, ENV_WIN_S));
}

std::vector<Onset> onsets_of_envelope(std::span<const double> env) {
  const std::size_t n = env.size();
  if (n < 3) return {};

  const auto prev_wins = static_cast<std::size_t>(util::round_half_even(PREV_WIN_S / ENV_WIN_S));
  const auto nms_wins = static_cast<std::size_t>(util::round_half_even(ONSET_NMS_S / ENV_WIN_S));

  // The mean of the windows just before each window comes from one running
  // sum, so the whole pass stays linear however long the clip is.
  std::vector<double> cumsum(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) cumsum[i + 1] = cumsum[i] + env[i];

  std::vector<double> ratio(n);
  for (std::size_t i = 0; i < n; ++i) {
    double prev = env[0];
    if (i > 0) {
      const std::size_t lo = i > prev_wins ? i - prev_wins : 0;
      prev = (cumsum[i] - cumsum[lo]) / static_cast<double>(i - lo);
    }
    ratio[i] = env[i] / (prev + ONSET_PREV_FLOOR);
  }
  const auto level_db = [&](std::size_t i) { return 20.0 * std::log10(env[i] + LEVEL_FLOOR); };

  // A plateau of equal ratios peaks only at its last window (>= behind, >
  // ahead); the first and last windows of the signal never do.
  std::vector<std::size_t> peaks;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (ratio[i] >= ratio[i - 1] && ratio[i] > ratio[i + 1] && ratio[i] >= ONSET_RATIO_MIN &&
        level_db(i) >= ONSET_LEVEL_MIN_DB) {
      peaks.push_back(i);
    }
  }
  std::stable_sort(peaks.begin(), peaks.end(),
                   [&](std::size_t a, std::size_t b) { return ratio[a] > ratio[b]; });

  std::vector<std::size_t> kept;
  for (std::size_t i : peaks) {
    if (kept.size() >= static_cast<std::size_t>(ONSET_MAX)) break;
    const bool clear = std::all_of(kept.begin(), kept.end(),
                                   [&](std::size_t j) { return (i > j ? i - j : j - i) > nms_wins; });
    if (clear) kept.push_back(i);
  }

  std::vector<Onset> onsets;
  onsets.reserve(kept.size());
  for (std::size_t i : kept) {
    onsets.push_back({static_cast<double>(i) * ENV_WIN_S, ratio[i], level_db(i)});
  }
  return onsets;
}

namespace {

using Complex = std::complex<double>;

constexpr std::size_t MAX_LENGTH = std::size_t{1} << 31;

// e^(-2πi·j/denominator) for 0 <= j < count, from two tables of a few thousand
// entries instead of one of `count`: the product of two accurately computed
// unit numbers is accurate to a few ulp.
class UnitRoots {
 public:
  UnitRoots(std::size_t denominator, std::size_t count)
      : denominator_(static_cast<double>(denominator)), fine_(FINE), coarse_(count / FINE + 1) {
    for (std::size_t f = 0; f < FINE; ++f) fine_[f] = root(f);
    for (std::size_t c = 0; c < coarse_.size(); ++c) coarse_[c] = root(c * FINE);
  }

  Complex operator()(std::size_t j) const { return coarse_[j >> FINE_BITS] * fine_[j & (FINE - 1)]; }

 private:
  static constexpr std::size_t FINE_BITS = 12;
  static constexpr std::size_t FINE = std::size_t{1} << FINE_BITS;

  Complex root(std::size_t j) const {
    return std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(j) / denominator_);
  }

  double denominator_;
  std::vector<Complex> fine_;
  std::vector<Complex> coarse_;
};

// Forward DFT of length M = rows × cols done in place as short transforms of
// the rows and columns of an M1 × M2 matrix, with the twiddle factors between
// them (the "four-step" scheme). Working on short transforms that fit in
// cache is faster than one long transform, and working in place means the
// signal buffer is the only large allocation: a long transform would need a
// second buffer for its output and a twiddle table as long as the signal.
//
// The price is the order of the spectrum: natural_to_transposed() leaves bin
// k = k1 + M1·k2 at position k1·M2 + k2, and transposed_to_natural() takes
// bins in that order and leaves its result in natural order.
class FourStepFft {
 public:
  explicit FourStepFft(std::size_t m) : m_(m), twiddle_(m, m) {
    // M is a power of two: rows = 2^floor(log2(M) / 2).
    while (rows_ * rows_ * 4 <= m) rows_ *= 2;
    cols_ = m / rows_;
    scratch_in_.resize(BLOCK * rows_);
    scratch_out_.resize(std::max(BLOCK * rows_, cols_));
  }

  std::size_t size() const { return m_; }
  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }

  void natural_to_transposed(Complex* data) {
    columns(data, true);
    rows(data, false);
  }

  void transposed_to_natural(Complex* data) {
    rows(data, true);
    columns(data, false);
  }

 private:
  // Columns are gathered a block at a time so that each row visit reads
  // whole cache lines.
  static constexpr std::size_t BLOCK = 16;

  // A transform of length 1 is the identity (and one the kernel cannot plan).
  void columns(Complex* data, bool twiddle) {
    if (rows_ == 1) return;
    const auto len = static_cast<Eigen::Index>(rows_);
    for (std::size_t c0 = 0; c0 < cols_; c0 += BLOCK) {
      const std::size_t width = std::min(BLOCK, cols_ - c0);
      for (std::size_t r = 0; r < rows_; ++r) {
        const Complex* row = data + r * cols_ + c0;
        for (std::size_t b = 0; b < width; ++b) scratch_in_[b * rows_ + r] = row[b];
      }
      for (std::size_t b = 0; b < width; ++b) {
        fft_.fwd(scratch_out_.data() + b * rows_, scratch_in_.data() + b * rows_, len);
      }
      for (std::size_t r = 0; r < rows_; ++r) {
        Complex* row = data + r * cols_ + c0;
        for (std::size_t b = 0; b < width; ++b) {
          const Complex v = scratch_out_[b * rows_ + r];
          row[b] = twiddle ? v * twiddle_(r * (c0 + b)) : v;
        }
      }
    }
  }

  void rows(Complex* data, bool twiddle) {
    if (cols_ == 1) return;
    const auto len = static_cast<Eigen::Index>(cols_);
    for (std::size_t r = 0; r < rows_; ++r) {
      Complex* row = data + r * cols_;
      fft_.fwd(scratch_out_.data(), row, len);
      if (twiddle) {
        for (std::size_t c = 0; c < cols_; ++c) row[c] = scratch_out_[c] * twiddle_(r * c);
      } else {
        std::copy_n(scratch_out_.begin(), cols_, row);
      }
    }
  }

  std::size_t m_;
  std::size_t rows_ = 1;
  std::size_t cols_ = 1;
  UnitRoots twiddle_;
  Eigen::FFT<double> fft_;
  std::vector<Complex> scratch_in_;
  std::vector<Complex> scratch_out_;
};

// The spectrum of a real signal of N = 2M samples, kept in the transposed
// order of FourStepFft: bins 0 .. M-1 in `bins`, the Nyquist bin M (real) on
// its own. The signal is packed two samples per complex value, so one
// transform of length M does the work of one of length N.
struct HalfSpectrum {
  std::vector<Complex> bins;
  double nyquist = 0.0;
};

// Calls f(k, position of k, position of M - k) for every bin 1 <= k <= M/2,
// walking the transposed layout in memory order.
template <typename F>
void for_each_bin_pair(const FourStepFft& fft, F&& f) {
  const std::size_t m = fft.size();
  const std::size_t rows = fft.rows();
  const std::size_t cols = fft.cols();
  for (std::size_t k1 = 0; k1 < rows; ++k1) {
    for (std::size_t k2 = 0; k2 < cols; ++k2) {
      const std::size_t k = k1 + rows * k2;
      if (k == 0 || 2 * k > m) continue;
      // M - k = (M1 - k1) + M1·(M2 - 1 - k2), or M1·(M2 - k2) when k1 = 0.
      const std::size_t mirror = k1 == 0 ? (cols - k2) : (rows - k1) * cols + (cols - 1 - k2);
      f(k, k1 * cols + k2, mirror);
    }
  }
}

// Spectrum of (x - mean) zero-padded to 2M real samples.
HalfSpectrum real_forward(FourStepFft& fft, const UnitRoots& half_roots, std::span<const float> x,
                          double mean) {
  const std::size_t m = fft.size();
  HalfSpectrum half;
  half.bins.resize(m);
  double* samples = reinterpret_cast<double*>(half.bins.data());
  for (std::size_t i = 0; i < x.size(); ++i) samples[i] = static_cast<double>(x[i]) - mean;
  std::fill(samples + x.size(), samples + 2 * m, 0.0);

  fft.natural_to_transposed(half.bins.data());

  // Z = DFT of z[n] = x[2n] + i·x[2n+1]; split it into the transforms of the
  // even and odd samples and recombine: X[k] = E[k] + w^k·O[k], w = e^(-iπ/M).
  Complex* z = half.bins.data();
  const Complex z0 = z[0];
  z[0] = z0.real() + z0.imag();
  half.nyquist = z0.real() - z0.imag();
  for_each_bin_pair(fft, [&](std::size_t k, std::size_t at, std::size_t mirror) {
    const Complex zk = z[at];
    const Complex zmk = std::conj(z[mirror]);
    const Complex even = (zk + zmk) * 0.5;
    const Complex odd = (zk - zmk) * Complex(0.0, -0.5);
    const Complex t = half_roots(k) * odd;
    z[at] = even + t;
    z[mirror] = std::conj(even - t);
  });
  return half;
}

// Turns a half spectrum into the input whose forward transform (transposed
// order in, natural order out) holds the real signal, up to a positive scale,
// packed two samples per value as x[2n] = Re, x[2n+1] = -Im. The inverse
// transform is the forward transform of the conjugate, conjugated; only
// magnitudes are wanted, so that last conjugation is left out.
void prepare_inverse(const FourStepFft& fft, const UnitRoots& half_roots, HalfSpectrum& half) {
  Complex* c = half.bins.data();
  const double x0 = c[0].real();
  const double xm = half.nyquist;
  const Complex i{0.0, 1.0};
  for_each_bin_pair(fft, [&](std::size_t k, std::size_t at, std::size_t mirror) {
    const Complex a = c[at];
    const Complex b = std::conj(c[mirror]);
    const Complex even = (a + b) * 0.5;
    const Complex odd = (a - b) * 0.5 * std::conj(half_roots(k));
    c[at] = std::conj(even + i * odd);
    c[mirror] = std::conj(std::conj(even) + i * std::conj(odd));
  });
  c[0] = Complex((x0 + xm) * 0.5, -(x0 - xm) * 0.5);
}

double mean_of(std::span<const float> x) {
  double sum = 0.0;
  for (float s : x) sum += s;
  return sum / static_cast<double>(x.size());
}

Complex phase_of(Complex c) { return c / (std::sqrt(std::norm(c)) + PHAT_EPSILON); }

}  // namespace

std::size_t sync_transform_length(std::size_t total) {
  std::size_t n = 2;
  while (n < total) n *= 2;
  return n;
}

namespace {

// GCC-PHAT of the two whole signals in one transform.
WaveSync whole_pair_sync(std::span<const float> cam, std::span<const float> wav, int sr) {
  const std::size_t n = sync_transform_length(cam.size() + wav.size());
  if (n > MAX_LENGTH) {
    throw std::length_error("waveform sync: signals too long for one transform");
  }
  const std::size_t m = n / 2;

  FourStepFft fft(m);
  const UnitRoots half_roots(n, m / 2 + 1);

  // Phase transform: keep only the phase of the cross spectrum B·conj(A).
  HalfSpectrum half = real_forward(fft, half_roots, wav, mean_of(wav));
  {
    const HalfSpectrum cam_spec = real_forward(fft, half_roots, cam, mean_of(cam));
    for (std::size_t k = 0; k < m; ++k) half.bins[k] = phase_of(half.bins[k] * std::conj(cam_spec.bins[k]));
    half.nyquist = phase_of(half.nyquist * cam_spec.nyquist).real();
  }
  prepare_inverse(fft, half_roots, half);
  fft.transposed_to_natural(half.bins.data());

  // cc[i] = |x[i]|: index i means camera sample j lines up with WAV sample
  // j + i (circularly).
  const double* x = reinterpret_cast<const double*>(half.bins.data());
  std::size_t peak_at = 0;
  double peak = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = std::abs(x[i]);
    if (v > peak) {
      peak = v;
      peak_at = i;
    }
  }
  // Nothing correlates (digital silence on one side): no alignment, rather
  // than an "infinitely clear" one at lag 0.
  if (peak == 0.0) return {0.0, 0.0};

  // Runner-up outside the exclusion zone, which wraps around the circle.
  const auto w = static_cast<std::size_t>(std::floor(SYNC_EXCLUDE_S * sr));
  double second = 0.0;
  if (2 * w + 1 < n) {
    std::size_t i = (peak_at + w + 1) % n;
    for (std::size_t left = n - (2 * w + 1); left > 0; --left) {
      second = std::max(second, std::abs(x[i]));
      if (++i == n) i = 0;
    }
  }

  // The index reads as lag i or i - n. Where only one reading lets the two
  // signals overlap (-len(cam) < lag < len(wav)) that one is right: with a
  // long WAV the camera may well start past the transform's midpoint. Where
  // neither overlaps, the shorter lag is taken.
  const auto i = static_cast<std::int64_t>(peak_at);
  const auto len = static_cast<std::int64_t>(n);
  const bool positive_overlaps = i < static_cast<std::int64_t>(wav.size());
  const bool negative_overlaps = i - len > -static_cast<std::int64_t>(cam.size());
  std::int64_t lag = 0;
  if (positive_overlaps) {
    lag = i;
  } else if (negative_overlaps) {
    lag = i - len;
  } else {
    lag = i < len / 2 ? i : i - len;
  }

  const double ratio = second > 0.0 ? peak / second : std::numeric_limits<double>::infinity();
  return {static_cast<double>(lag) / sr, ratio};
}

std::int64_t samples_of(double lag_s, int sr) { return std::llround(lag_s * sr); }

// The coarse look, then the fine one around it (see waveform_sync).
WaveSync coarse_then_fine_sync(std::span<const float> cam, std::span<const float> wav, int sr,
                               double fine_window_s) {
  const std::optional<std::int64_t> found = [&]() -> std::optional<std::int64_t> {
    const std::vector<float> cam_coarse = downsample(cam, sr, SYNC_COARSE_SR);
    const std::vector<float> wav_coarse = downsample(wav, sr, SYNC_COARSE_SR);
    if (cam_coarse.empty() || wav_coarse.empty()) return std::nullopt;
    const WaveSync coarse = whole_pair_sync(cam_coarse, wav_coarse, SYNC_COARSE_SR);
    if (coarse.peak_ratio == 0.0) return std::nullopt;
    return samples_of(coarse.lag_s, sr);
  }();
  // Nothing correlates at the coarse rate: no alignment, as for the whole pair.
  if (!found) return {0.0, 0.0};
  const std::int64_t coarse = *found;

  // The camera's samples that the coarse lag puts over the WAV, and the
  // first fine_window_s of them: a take's head holds its slate, and the
  // rest of a long take may well repeat itself (a loop of music, a machine's
  // cycle) where the whole pair would not.
  const auto cam_size = static_cast<std::int64_t>(cam.size());
  const auto wav_size = static_cast<std::int64_t>(wav.size());
  const std::int64_t over_from = std::max<std::int64_t>(0, -coarse);
  const std::int64_t over_to = std::min(cam_size, wav_size - coarse);
  if (over_to <= over_from) return {static_cast<double>(coarse) / sr, 0.0};
  const std::int64_t cam_from = over_from;
  const std::int64_t piece = std::min(over_to - over_from, samples_of(fine_window_s, sr));
  const std::int64_t margin = samples_of(SYNC_FINE_MARGIN_S, sr);
  const std::int64_t wav_from = std::max<std::int64_t>(0, cam_from + coarse - margin);
  const std::int64_t wav_to = std::min(wav_size, cam_from + coarse + piece + margin);

  const WaveSync fine = whole_pair_sync(
      cam.subspan(static_cast<std::size_t>(cam_from), static_cast<std::size_t>(piece)),
      wav.subspan(static_cast<std::size_t>(wav_from), static_cast<std::size_t>(wav_to - wav_from)), sr);
  const std::int64_t lag = samples_of(fine.lag_s, sr) + wav_from - cam_from;
  const bool agree = static_cast<double>(std::abs(lag - coarse)) <= SYNC_COARSE_AGREE_S * sr;
  return {static_cast<double>(lag) / sr, agree ? fine.peak_ratio : 0.0};
}

}  // namespace

WaveSync waveform_sync(std::span<const float> cam, std::span<const float> wav, int sr,
                       const SyncSearch& search) {
  if (sr <= 0) throw std::invalid_argument("waveform sync: the sample rate must be positive");
  if (cam.empty() || wav.empty()) return {0.0, 0.0};
  const bool whole = sync_transform_length(cam.size() + wav.size()) <= search.whole_take_max;
  if (whole || sr % SYNC_COARSE_SR != 0) return whole_pair_sync(cam, wav, sr);
  return coarse_then_fine_sync(cam, wav, sr, search.fine_window_s);
}

}  // namespace tavel::analysis
