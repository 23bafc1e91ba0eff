// Decoding a recorder file to mono floats through ffmpeg: how much our side
// (pipe draining, sample assembly) adds to ffmpeg's own work. The file is
// TAVEL_BENCH_WAV, or a 10-minute 48 kHz 24-bit stereo WAV made here;
// read_mono_numpy.py times the obvious Python reading of the same file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tavel/media/ffbin.hpp"
#include "tavel/media/probe.hpp"
#include "tavel/media/process.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& bench_wav() {
  static const fs::path path = [] {
    if (const char* given = std::getenv("TAVEL_BENCH_WAV")) return fs::path(given);
    const fs::path made = fs::temp_directory_path() / "tavel-bench-read-mono.wav";
    if (!fs::exists(made)) {
      const auto r = tavel::media::run({tavel::media::ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "anoisesrc=sample_rate=48000:duration=600", "-ac", "2", "-c:a",
                                        "pcm_s24le", made.string()});
      if (r.exit_status != 0) throw std::runtime_error("could not make the bench file: " + r.err);
    }
    return made;
  }();
  return path;
}

void BM_read_mono(benchmark::State& state) {
  const int sr = static_cast<int>(state.range(0));
  std::size_t samples = 0;
  for (auto _ : state) {
    auto x = tavel::media::read_mono(bench_wav(), sr);
    samples = x.size();
    benchmark::DoNotOptimize(x.data());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_read_mono)->Arg(48000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_probe_wav(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tavel::media::probe_wav(bench_wav()));
}
BENCHMARK(BM_probe_wav)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
