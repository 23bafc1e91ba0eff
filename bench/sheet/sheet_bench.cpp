// Reading script sheets: a 20,000-row sheet (far beyond a real shoot) read
// whole, and the heading-only check the window runs when a folder is chosen.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "big_sheet.hpp"
#include "tavel/intake/sheet.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int ROWS = tavel::bench::BIG_SHEET_ROWS;

const fs::path& big_sheet() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / ("tavel-sheet-bench-" + std::to_string(ROWS) + ".xlsx");
    tavel::bench::write_big_sheet(p);
    return p;
  }();
  return path;
}

void BM_read_sheet(benchmark::State& state) {
  const fs::path& path = big_sheet();
  for (auto _ : state) {
    const auto data = tavel::intake::read_sheet(path);
    benchmark::DoNotOptimize(data.rows.size());
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_read_sheet)->Unit(benchmark::kMillisecond);

void BM_missing_required(benchmark::State& state) {
  const fs::path& path = big_sheet();
  for (auto _ : state) benchmark::DoNotOptimize(tavel::intake::missing_required({path}));
}
BENCHMARK(BM_missing_required)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
