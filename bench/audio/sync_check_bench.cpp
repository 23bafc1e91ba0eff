// The in-process part of checking a sync against the camera sound, for a
// take of 30 s and one of 4 minutes: bringing the camera's 48 kHz read down
// to the sync rate (whole, and only where the check looks), the check when the timecode is right (near search
// only), and when it is 2 s off (near search, then the wide one). The WAV read is a child ffmpeg and is
// measured by scripts/bench-sync-check.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tavel/analysis/sound/sync_check.hpp"

namespace {

using namespace tavel::analysis;

constexpr double HEAD_S = 60.0;

// Noise, with the take starting HEAD_S into a recording that runs 100 s past it.
struct Take {
  std::vector<float> cam;
  std::vector<float> wav;
};

Take take_of(double seconds) {
  std::mt19937 gen(3);
  std::normal_distribution<float> noise(0.0F, 0.1F);
  Take t;
  t.wav.resize(static_cast<std::size_t>((HEAD_S + seconds + 100.0) * SYNC_SR));
  for (float& s : t.wav) s = noise(gen);
  const auto head = static_cast<std::size_t>(HEAD_S * SYNC_SR);
  t.cam.assign(
      t.wav.begin() + static_cast<std::ptrdiff_t>(head),
      t.wav.begin() + static_cast<std::ptrdiff_t>(head + static_cast<std::size_t>(seconds * SYNC_SR)));
  return t;
}

void BM_Downsample48kTo8k(benchmark::State& state) {
  std::mt19937 gen(5);
  std::normal_distribution<float> noise(0.0F, 0.1F);
  std::vector<float> x(static_cast<std::size_t>(state.range(0)) * 48000);
  for (float& s : x) s = noise(gen);
  for (auto _ : state) benchmark::DoNotOptimize(downsample(x, 48000, SYNC_SR));
}
BENCHMARK(BM_Downsample48kTo8k)->Arg(30)->Arg(240)->Unit(benchmark::kMillisecond);

// Only the windows the check looks at, as the analysis does.
void BM_CheckSound48kTo8k(benchmark::State& state) {
  std::mt19937 gen(5);
  std::normal_distribution<float> noise(0.0F, 0.1F);
  std::vector<float> x(static_cast<std::size_t>(state.range(0)) * 48000);
  for (float& s : x) s = noise(gen);
  for (auto _ : state) benchmark::DoNotOptimize(check_sound(x, 48000));
}
BENCHMARK(BM_CheckSound48kTo8k)->Arg(30)->Arg(240)->Unit(benchmark::kMillisecond);

void BM_CheckSync(benchmark::State& state) {
  const Take t = take_of(static_cast<double>(state.range(0)));
  const double tc_error = static_cast<double>(state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(check_sync(t.cam, HEAD_S + tc_error, 1001.0 / 24000.0, stretch_of(t.wav)));
  }
}
// {take seconds, timecode error seconds}
BENCHMARK(BM_CheckSync)
    ->Args({30, 0})
    ->Args({240, 0})
    ->Args({30, 2})
    ->Args({240, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace
