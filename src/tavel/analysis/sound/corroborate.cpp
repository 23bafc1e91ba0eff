/*
 * Scores every sufficiently overlapping lag of two sounds by a normalised cross-correlation, to
 * back up a weak waveform alignment. corroborated_sync runs waveform_sync first and turns to
 * plain_confirms only for a low but positive peak ratio. That takes the best lag and runner-up
 * from plain_alignment and holds them to the thresholds. Centered supplies the energies for the
 * denominators, cross_products the numerators.
 */
#include "tavel/analysis/sound/corroborate.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include <unsupported/Eigen/FFT>

namespace tavel::analysis {

namespace {

// Mean-removed samples and the prefix sums of their squares.
struct Centered {
  std::vector<double> x;
  std::vector<double> energy;  // energy[i] = Σ_{j<i} x[j]²

  // Needs a non-empty span, as the mean divides by its size; plain_alignment turns empty sounds
  // away first.
  explicit Centered(std::span<const float> s) : x(s.size()), energy(s.size() + 1, 0.0) {
    double mean = 0.0;
    for (float v : s) mean += v;
    mean /= static_cast<double>(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      x[i] = static_cast<double>(s[i]) - mean;
      energy[i + 1] = energy[i] + x[i] * x[i];
    }
  }
  // Energy of samples [from, to) without a loop: x = {1, -2, 1} has prefix sums {0, 1, 5, 6}, so
  // (1, 3) gives 6 - 1 = 5.
  double energy_of(std::size_t from, std::size_t to) const { return energy[to] - energy[from]; }
};

// c[d mod n] = Σ_j a[j]·b[j + d] for every lag d, with the frequencies below
// `low_cut_hz` left out; n, the length of the result, is at least a + b.
std::vector<double> cross_products(const std::vector<double>& a, const std::vector<double>& b, int sr,
                                   double low_cut_hz) {
  // Padding to at least both lengths keeps negative lags from wrapping onto positive ones: 3 and 5
  // samples give n = 8, where lags -2 to 4 fit and -2 lands at index 6.
  std::size_t n = 2;
  while (n < a.size() + b.size()) n *= 2;
  Eigen::FFT<double> fft;
  fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
  std::vector<std::complex<double>> fa, fb;
  {
    std::vector<double> padded(n, 0.0);
    std::copy(a.begin(), a.end(), padded.begin());
    fft.fwd(fa, padded);
    std::fill(padded.begin(), padded.end(), 0.0);
    std::copy(b.begin(), b.end(), padded.begin());
    fft.fwd(fb, padded);
  }
  // Bin k stands for k * sr / n Hz; at 8000 Hz, n = 4096 and a 100 Hz cut this is 52, since bin 51
  // lies at 99.6 Hz.
  const auto cut = static_cast<std::size_t>(std::ceil(low_cut_hz * static_cast<double>(n) / sr));
  // Conjugating fa makes the product a correlation instead of a convolution, with positive lags
  // where b runs late.
  for (std::size_t k = 0; k < fb.size(); ++k) fb[k] = k < cut ? 0.0 : fb[k] * std::conj(fa[k]);
  std::vector<double> out;
  fft.inv(out, fb, static_cast<Eigen::Index>(n));
  return out;
}

}  // namespace

std::optional<PlainAlignment> plain_alignment(std::span<const float> cam, std::span<const float> wav, int sr) {
  if (cam.empty() || wav.empty() || sr <= 0) return std::nullopt;
  if (static_cast<double>(cam.size() + wav.size()) > PLAIN_MAX_S * sr) return std::nullopt;
  const Centered a(cam), b(wav);
  const auto na = static_cast<std::int64_t>(cam.size());
  const auto nb = static_cast<std::int64_t>(wav.size());
  const std::int64_t shorter = std::min(na, nb);
  // The outer min lets short sounds qualify at full overlap: a shorter sound of 0.6 s needs 0.6 s,
  // not 1 s, while one of 10 s needs 5 s.
  const auto min_overlap = std::min<std::int64_t>(
      shorter, static_cast<std::int64_t>(std::ceil(
                   std::max(PLAIN_OVERLAP_MIN_S * sr, 0.5 * static_cast<double>(shorter)))));

  const std::vector<double> products = cross_products(a.x, b.x, sr, PLAIN_LOW_CUT_HZ);
  const auto n = static_cast<std::int64_t>(products.size());

  // r(d) for every lag d (camera sample j against WAV sample j + d) whose
  // overlap is long enough and not silent; NaN elsewhere.
  std::vector<double> r(static_cast<std::size_t>(na + nb - 1), std::nan(""));
  for (std::int64_t d = -(na - 1); d < nb; ++d) {
    // The overlap in camera samples: with na = 3, nb = 5 and d = -2 only j = 2 is left, against
    // WAV sample 0.
    const std::int64_t j0 = std::max<std::int64_t>(0, -d);
    const std::int64_t j1 = std::min(na, nb - d);
    const std::int64_t count = j1 - j0;
    if (count < min_overlap) continue;
    const double ea = a.energy_of(static_cast<std::size_t>(j0), static_cast<std::size_t>(j1));
    const double eb = b.energy_of(static_cast<std::size_t>(j0 + d), static_cast<std::size_t>(j1 + d));
    const double floor = 1e-12 * static_cast<double>(count);
    // Written as negations so that a NaN energy is skipped too.
    if (!(ea > floor) || !(eb > floor)) continue;
    // The absolute value lets a sound of inverted polarity match as well.
    r[static_cast<std::size_t>(d + na - 1)] =
        std::abs(products[static_cast<std::size_t>(((d % n) + n) % n)]) / std::sqrt(ea * eb);
  }

  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (!std::isnan(r[i]) && (!best || r[i] > r[*best])) best = i;
  }
  if (!best) return std::nullopt;
  // Lags this close belong to the same peak and must not count as its rival.
  const auto zone = static_cast<std::size_t>(std::floor(SYNC_EXCLUDE_S * sr));
  double runner_up = 0.0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const std::size_t apart = i > *best ? i - *best : *best - i;
    if (apart > zone && !std::isnan(r[i])) runner_up = std::max(runner_up, r[i]);
  }
  const auto lag = static_cast<std::int64_t>(*best) - (na - 1);
  return PlainAlignment{static_cast<double>(lag) / sr, r[*best], runner_up};
}

std::optional<double> plain_confirms(std::span<const float> cam, std::span<const float> wav,
                                     const WaveSync& ws, int sr) {
  const auto plain = plain_alignment(cam, wav, sr);
  if (!plain) return std::nullopt;
  if (std::abs(plain->lag_s - ws.lag_s) > PLAIN_AGREE_S + 1e-9) return std::nullopt;
  // With r = 0.4 a runner-up of 0.3 passes (0.375 needed), but one of 0.33 does not (0.4125).
  if (plain->r < PLAIN_R_MIN || plain->r < PLAIN_RATIO_MIN * plain->runner_up) return std::nullopt;
  return plain->r;
}

CorroboratedSync corroborated_sync(std::span<const float> cam, std::span<const float> wav, int sr) {
  CorroboratedSync out(waveform_sync(cam, wav, sr));
  if (out.sync.peak_ratio < SYNC_PEAK_RATIO_MIN && out.sync.peak_ratio > 0.0)
    out.plain_r = plain_confirms(cam, wav, out.sync, sr);
  return out;
}

}  // namespace tavel::analysis
