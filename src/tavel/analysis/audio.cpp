#include "tavel/analysis/audio.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>

#include <unsupported/Eigen/FFT>

#include "tavel/util/numbers.hpp"

namespace tavel::analysis {

std::vector<double> rms_envelope(std::span<const float> x, int sr, double win_s) {
  const auto hop = static_cast<std::size_t>(std::max<std::int64_t>(1, util::round_half_even(sr * win_s)));
  const std::size_t n = x.size() / hop;
  std::vector<double> env(n);
  for (std::size_t k = 0; k < n; ++k) {
    double sum = 0.0;
    for (float s : x.subspan(k * hop, hop)) sum += static_cast<double>(s) * s;
    env[k] = std::sqrt(sum / static_cast<double>(hop));
  }
  return env;
}

std::vector<Onset> find_onsets(std::span<const float> x, int sr) {
  const std::vector<double> env = rms_envelope(x, sr, ENV_WIN_S);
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

// The transform itself is one complex FFT of half the length, wrapped so the
// real signals are packed two samples per complex value. Its plan is the
// largest allocation after the three signal buffers, so it is kept to one.
constexpr std::size_t MAX_HALF_LENGTH = std::size_t{1} << 30;
constexpr std::size_t MIN_HALF_LENGTH = 8;

bool is_5_smooth(std::size_t m) {
  for (std::size_t p : {2, 3, 5}) {
    while (m % p == 0) m /= p;
  }
  return m == 1;
}

// e^(-iπk/M) for 0 <= k <= M/2, from two tables of about sqrt(M/2) entries
// each instead of one of M/2: the product of two accurately computed unit
// numbers is accurate to a few ulp.
class HalfTwiddles {
 public:
  explicit HalfTwiddles(std::size_t m) : m_(m) {
    const std::size_t half = m / 2;
    step_ = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(half + 1))));
    fine_.resize(step_);
    coarse_.resize(half / step_ + 1);
    for (std::size_t b = 0; b < fine_.size(); ++b) fine_[b] = angle(b);
    for (std::size_t a = 0; a < coarse_.size(); ++a) coarse_[a] = angle(a * step_);
  }

  // Calls f(k, w^k) for k = 1 .. M/2 in order.
  template <typename F>
  void for_each(F&& f) const {
    const std::size_t half = m_ / 2;
    std::size_t k = 0;
    for (std::size_t a = 0; a < coarse_.size(); ++a) {
      for (std::size_t b = 0; b < step_; ++b, ++k) {
        if (k == 0) continue;
        if (k > half) return;
        f(k, coarse_[a] * fine_[b]);
      }
    }
  }

 private:
  Complex angle(std::size_t k) const {
    return std::polar(1.0, -std::numbers::pi * static_cast<double>(k) / static_cast<double>(m_));
  }

  std::size_t m_;
  std::size_t step_ = 1;
  std::vector<Complex> fine_;
  std::vector<Complex> coarse_;
};

// Spectrum bins 0 .. M of (x - mean) zero-padded to 2M real samples, into
// `out` (M + 1 values). `packed` (M values) is scratch for the packed input.
void real_forward(Eigen::FFT<double>& fft, const HalfTwiddles& tw, std::span<const float> x, double mean,
                  std::vector<Complex>& packed, std::vector<Complex>& out) {
  const std::size_t m = packed.size();
  double* samples = reinterpret_cast<double*>(packed.data());
  for (std::size_t i = 0; i < x.size(); ++i) samples[i] = static_cast<double>(x[i]) - mean;
  std::fill(samples + x.size(), samples + 2 * m, 0.0);

  fft.fwd(out.data(), packed.data(), static_cast<Eigen::Index>(m));

  // Z = DFT of z[n] = x[2n] + i·x[2n+1]; split it into the transforms of the
  // even and odd samples and recombine: X[k] = E[k] + w^k·O[k].
  const Complex z0 = out[0];
  out[0] = z0.real() + z0.imag();
  out[m] = z0.real() - z0.imag();
  tw.for_each([&](std::size_t k, Complex w) {
    const Complex zk = out[k];
    const Complex zmk = std::conj(out[m - k]);
    const Complex even = (zk + zmk) * 0.5;
    const Complex odd = (zk - zmk) * Complex(0.0, -0.5);
    const Complex t = w * odd;
    out[k] = even + t;
    out[m - k] = std::conj(even - t);
  });
}

// Turns the half spectrum `spec` (M + 1 bins of a real signal of 2M samples)
// into the input whose forward transform holds that signal, up to a positive
// scale, packed two samples per value: x[2n] = Re, x[2n+1] = -Im. (The inverse
// transform is the forward transform of the conjugate, conjugated; only the
// magnitudes are wanted, so the last conjugation is skipped.)
void prepare_inverse(const HalfTwiddles& tw, std::vector<Complex>& spec) {
  const std::size_t m = spec.size() - 1;
  const double x0 = spec[0].real();
  const double xm = spec[m].real();
  tw.for_each([&](std::size_t k, Complex w) {
    const Complex a = spec[k];
    const Complex b = std::conj(spec[m - k]);
    const Complex even = (a + b) * 0.5;
    const Complex odd = (a - b) * 0.5 * std::conj(w);
    const Complex i{0.0, 1.0};
    spec[k] = std::conj(even + i * odd);
    spec[m - k] = std::conj(std::conj(even) + i * std::conj(odd));
  });
  spec[0] = Complex((x0 + xm) * 0.5, -(x0 - xm) * 0.5);
}

double mean_of(std::span<const float> x) {
  double sum = 0.0;
  for (float s : x) sum += s;
  return sum / static_cast<double>(x.size());
}

template <typename T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

}  // namespace

std::size_t sync_transform_length(std::size_t total) {
  std::size_t m = std::max(MIN_HALF_LENGTH, total / 2 + total % 2);
  while (!is_5_smooth(m)) ++m;
  return 2 * m;
}

WaveSync waveform_sync(std::span<const float> cam, std::span<const float> wav, int sr) {
  if (cam.empty() || wav.empty()) return {0.0, 0.0};

  const std::size_t n = sync_transform_length(cam.size() + wav.size());
  const std::size_t m = n / 2;
  if (m > MAX_HALF_LENGTH) {
    throw std::length_error("waveform sync: signals too long for one transform");
  }

  Eigen::FFT<double> fft;
  const HalfTwiddles tw(m);
  std::vector<Complex> packed(m);
  std::vector<Complex> cam_spec(m + 1);
  std::vector<Complex> spec(m + 1);

  real_forward(fft, tw, cam, mean_of(cam), packed, cam_spec);
  real_forward(fft, tw, wav, mean_of(wav), packed, spec);

  // Phase transform: keep only the phase of the cross spectrum B·conj(A).
  for (std::size_t k = 0; k <= m; ++k) {
    const Complex c = spec[k] * std::conj(cam_spec[k]);
    spec[k] = c / (std::sqrt(std::norm(c)) + PHAT_EPSILON);
  }
  release(cam_spec);

  prepare_inverse(tw, spec);
  fft.fwd(packed.data(), spec.data(), static_cast<Eigen::Index>(m));
  release(spec);

  // cc[i] = |x[i]|: index i means camera sample j lines up with WAV sample j + i
  // (circularly).
  const double* x = reinterpret_cast<const double*>(packed.data());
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

}  // namespace tavel::analysis
