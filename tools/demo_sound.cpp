/*
 * Builds sound in memory as float samples at 48 kHz. A scene starts as noise over the whole
 * recording, and claps and voices are added on top at the clip's own seconds plus the preroll. One
 * generator seeded by the clip feeds all of it, so changing the order of calls changes the sound.
 */
#include "demo_sound.hpp"

#include <algorithm>
#include <cmath>

#include "ltc_signal.hpp"

namespace demo {
namespace {

void add_clap(std::vector<float>& x, std::int64_t at, Rng& rng, double amplitude) {
  // 80 ms of noise that falls by a factor of e every 12 ms. Dividing the clamped draw by 3 keeps
  // what is added within the amplitude.
  const std::int64_t length = SR * 8 / 100;
  for (std::int64_t k = 0; k < length && at + k < static_cast<std::int64_t>(x.size()); ++k) {
    if (at + k < 0) continue;
    const double envelope = std::exp(-static_cast<double>(k) / (0.012 * SR));
    x[at + k] += static_cast<float>(amplitude * envelope * std::clamp(rng.gauss(), -3.0, 3.0) / 3.0);
  }
}

}  // namespace

// Voices with slow attacks, so that nothing but the claps looks like a clap.
void add_voice(std::vector<float>& x, std::int64_t from, std::int64_t to, Rng& rng) {
  // Only `to` bounds the writes, so both ends must lie inside x. An empty span adds nothing and
  // draws no numbers.
  std::int64_t at = from;
  while (at < to) {
    const std::int64_t length = static_cast<std::int64_t>(rng.range(0.6, 1.4) * SR);
    const double f0 = rng.range(110.0, 220.0);
    const double ramp = 0.15 * SR;
    for (std::int64_t k = 0; k < length && at + k < to; ++k) {
      const double t = static_cast<double>(k) / SR;
      // Fades in over the first 0.15 s and out over the last: an edge of 0.5 gives an env of 0.5.
      const double edge = std::min({1.0, k / ramp, (length - k) / ramp});
      const double env = 0.5 - 0.5 * std::cos(M_PI * std::max(0.0, edge));
      const double vibrato = 1.0 + 0.03 * std::sin(2 * M_PI * 5.0 * t);
      const double phase = 2 * M_PI * f0 * vibrato * t;
      const double v = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase);
      x[at + k] += static_cast<float>(0.02 * env * v);
    }
    at += length + static_cast<std::int64_t>(rng.range(0.3, 0.8) * SR);
  }
}

// Room tone: low-passed noise around -45 dBFS (0.0018 / sqrt(1 - 0.95^2)).
std::vector<float> room_tone(std::int64_t samples, Rng& rng) {
  std::vector<float> x(static_cast<std::size_t>(samples));
  double state = 0.0;
  for (auto& v : x) {
    state = 0.95 * state + 0.0018 * rng.gauss();
    v = static_cast<float>(state);
  }
  return x;
}

std::vector<float> scene_sound(const Clip& c) {
  Rng rng(c.sound_seed);
  std::vector<float> x = room_tone(c.wav_samples(), rng);
  // With a preroll of 48000 samples, camera second 2 lands on sample 144000.
  const auto at = [&](double camera_s) { return c.preroll_samples + std::llround(camera_s * SR); };
  if (!c.rung || c.rung->severity.head_slate || c.rung->severity.bang)
    add_clap(x, at(c.head_clap_s), rng, 0.8);
  if (c.second_clap_s) add_clap(x, at(*c.second_clap_s), rng, 0.8);
  if (c.tail_slate) add_clap(x, at(c.tail_clap_s), rng, 0.7);
  // Speech stops 0.6 s before the board starts back in, or 0.3 s before the clip ends if it stays
  // away.
  const double voice_end = c.tail_slate ? c.enter_s - 0.6 : c.duration_s() - 0.3;
  add_voice(x, at(c.leave_s + c.leave_duration_s + 0.8), at(voice_end), rng);
  return x;
}

// LTC from `label` at the first sample, `skip` samples into that frame.
std::vector<float> ltc_sound(const Label& label, double fps, double level_db, std::int64_t skip,
                             std::int64_t n) {
  tavel::tools::LtcSignal signal;
  signal.hours = label.hours;
  signal.minutes = label.minutes;
  signal.seconds = label.seconds;
  signal.frames = label.frames;
  signal.fps = fps;
  signal.drop_frame = label.drop;
  signal.sample_rate = SR;
  signal.level_db = level_db;
  // Made from the start of the label's frame, so the first `skip` samples are cut off again.
  auto x = tavel::tools::ltc_samples(signal, static_cast<std::size_t>(skip + n));
  x.erase(x.begin(), x.begin() + skip);
  return x;
}

}  // namespace demo
