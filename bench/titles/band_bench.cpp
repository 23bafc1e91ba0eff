// Band images and title widths, the per-take work of a build's title step.
// scripts/bench-titles runs this beside bench/titles/band_pillow.py, which
// draws and saves the same 1920 x 1080 RGBA band with Pillow.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tavel/timeline/titles.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavel::timeline;

// The three-line title of the calibration, a typical take's.
const std::vector<std::string> TITLE{"C6 T-1 NG", "トランクを閉める動作、長めの行", "短い行"};

fs::path scratch() {
  const auto dir = fs::temp_directory_path() / "tavel-bench-titles";
  fs::create_directories(dir);
  return dir;
}

void BM_render_band(benchmark::State& state) {
  const auto font = find_font();
  const auto out = scratch() / "band.png";
  for (auto _ : state) benchmark::DoNotOptimize(render_band(TITLE, out, font));
  state.counters["png_bytes"] = static_cast<double>(fs::file_size(out));
  // The band's corner pixels, so that the yardstick draws the same band.
  const Rect r = band_rect(TITLE, font);
  state.counters["x0"] = static_cast<int>(r.x);
  state.counters["y0"] = static_cast<int>(r.y);
  state.counters["x1"] = static_cast<int>(r.x + r.w);
  state.counters["y1"] = static_cast<int>(r.y + r.h);
}
BENCHMARK(BM_render_band)->Unit(benchmark::kMillisecond);

void BM_title_widths(benchmark::State& state) {
  const auto font = find_font();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ink_block_width(TITLE, font));
    benchmark::DoNotOptimize(advance_block_width(TITLE, font));
  }
}
BENCHMARK(BM_title_widths)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
