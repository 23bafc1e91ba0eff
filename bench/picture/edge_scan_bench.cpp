// The edge judge's arithmetic on one hour of material against the ffmpeg read
// that produces the frames, in one run so both see the same machine.
//
// The read is timed on a camera-like clip: TAVEL_BENCH_CLIP if set, else a
// 30 s 1920x1080 25 fps H.264 clip generated here once; its cost per second of
// material is scaled to an hour. The arithmetic runs on a stack of 28,800
// frames of 320x180 (one hour at 8 fps) with every candidate time of an hour
// at the 0.25 s step. The counter `ratio` of BM_ScoresFromFramesHour is the
// arithmetic's time as a share of the hour's read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavel/analysis/picture/edge_motion.hpp"
#include "tavel/media/ffbin.hpp"
#include "tavel/media/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavel::analysis;
using Clock = std::chrono::steady_clock;

constexpr int HOUR_FRAMES = 3600 * SAMPLE_FPS;

struct ReadCost {
  std::string clip;
  double material_s = 0.0;
  double read_s = 0.0;
  double per_hour_s() const { return read_s / material_s * 3600.0; }
};

double probe_duration(const std::string& clip) {
  const auto r = tavel::media::run(
      {tavel::media::ffprobe(), "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", clip});
  if (r.exit_status != 0) throw std::runtime_error("ffprobe failed on " + clip + ": " + r.err);
  return std::stod(r.out);
}

const ReadCost& read_cost() {
  static const ReadCost cost = [] {
    ReadCost c;
    if (const char* env = std::getenv("TAVEL_BENCH_CLIP")) {
      c.clip = env;
    } else {
      const auto path = fs::temp_directory_path() / "tavel-bench-edge-1080p.mp4";
      if (!fs::exists(path)) {
        const auto r = tavel::media::run({tavel::media::ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "testsrc2=size=1920x1080:rate=25:duration=30", "-c:v", "libx264",
                                          "-preset", "veryfast", "-pix_fmt", "yuv420p", path.string()});
        if (r.exit_status != 0) throw std::runtime_error("could not make the bench clip: " + r.err);
      }
      c.clip = path.string();
    }
    c.material_s = probe_duration(c.clip);
    const auto t0 = Clock::now();
    const auto stack = read_gray(c.clip, 0.0, c.material_s);
    c.read_s = std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(stack.pixels.data());
    return c;
  }();
  return cost;
}

// One hour of 320x180 frames: a static picture with a moving block and some
// per-frame noise, so every region sees changes.
const FrameStack& hour_stack() {
  static const FrameStack stack = [] {
    FrameStack s{HOUR_FRAMES, 180, 320, {}};
    s.pixels.resize(static_cast<std::size_t>(HOUR_FRAMES) * 180 * 320);
    std::uint64_t state = 42;
    for (int k = 0; k < HOUR_FRAMES; ++k) {
      std::uint8_t* f = s.pixels.data() + static_cast<std::size_t>(k) * 180 * 320;
      for (int y = 0; y < 180; ++y) {
        for (int x = 0; x < 320; ++x) f[y * 320 + x] = static_cast<std::uint8_t>(x + 2 * y);
      }
      const int bx = (k * 7) % 300;
      for (int y = 40; y < 100; ++y) {
        for (int x = bx; x < bx + 20; ++x) f[y * 320 + x] = 250;
      }
      for (int i = 0; i < 64; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        f[(state >> 33) % (180 * 320)] = static_cast<std::uint8_t>(state >> 56);
      }
    }
    return s;
  }();
  return stack;
}

void BM_FfmpegReadPerHour(benchmark::State& state) {
  for (auto _ : state) {
    const auto& c = read_cost();
    state.SetIterationTime(c.per_hour_s());
  }
  state.counters["material_s"] = read_cost().material_s;
  state.counters["read_s"] = read_cost().read_s;
  state.counters["x_realtime"] = read_cost().material_s / read_cost().read_s;
}
BENCHMARK(BM_FfmpegReadPerHour)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

void BM_BandDiffsHour(benchmark::State& state) {
  const auto& stack = hour_stack();
  for (auto _ : state) {
    auto series = band_diffs(stack.view());
    benchmark::DoNotOptimize(series.center.data());
  }
  state.counters["frames"] = stack.count;
}
BENCHMARK(BM_BandDiffsHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ScoresFromFramesHour(benchmark::State& state) {
  const auto& stack = hour_stack();
  const auto times = scan_times(0.0, 3600.0);
  double elapsed = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto scores = scores_from_frames(stack.view(), 0.0, times);
    elapsed += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(scores.data());
  }
  elapsed /= static_cast<double>(state.iterations());
  state.counters["candidates"] = static_cast<double>(times.size());
  state.counters["read_hour_s"] = read_cost().per_hour_s();
  state.counters["ratio"] = elapsed / read_cost().per_hour_s();
}
BENCHMARK(BM_ScoresFromFramesHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
