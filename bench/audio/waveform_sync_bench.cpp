// Waveform sync of a whole camera take against a whole recorder file at the
// sync rate. The signals come from the raw little-endian float files named by
// TAVEL_BENCH_CAM and TAVEL_BENCH_WAV (scripts/bench-audio writes them, so the
// numpy reference sees the very same data); without them a 10-minute take
// inside a 60-minute noise recording is made here.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavel/analysis/sound/audio.hpp"

namespace {

using tavel::analysis::SYNC_SR;

std::vector<float> read_f32(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  const auto bytes = static_cast<std::size_t>(in.tellg());
  std::vector<float> x(bytes / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  return x;
}

struct Signals {
  std::vector<float> cam;
  std::vector<float> wav;
};

Signals make_signals() {
  const char* cam_path = std::getenv("TAVEL_BENCH_CAM");
  const char* wav_path = std::getenv("TAVEL_BENCH_WAV");
  if (cam_path && wav_path) return {read_f32(cam_path), read_f32(wav_path)};

  Signals s;
  s.wav.resize(std::size_t{60} * 60 * SYNC_SR);
  std::uint64_t state = 1;
  for (float& v : s.wav) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<float>(static_cast<double>(state >> 40) / double(1ull << 24) - 0.5);
  }
  const std::size_t start = std::size_t{37} * 60 * SYNC_SR;
  s.cam.assign(s.wav.begin() + start, s.wav.begin() + start + std::size_t{10} * 60 * SYNC_SR);
  return s;
}

void BM_WaveformSync(benchmark::State& state) {
  static const Signals signals = make_signals();
  tavel::analysis::WaveSync result;
  for (auto _ : state) {
    result = tavel::analysis::waveform_sync(signals.cam, signals.wav);
    benchmark::DoNotOptimize(result);
  }
  state.counters["lag_s"] = result.lag_s;
  state.counters["peak_ratio"] = result.peak_ratio;
  state.counters["samples"] = static_cast<double>(signals.cam.size() + signals.wav.size());
}
BENCHMARK(BM_WaveformSync)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
