// Reading script sheets: a 20,000-row sheet (far beyond a real shoot) read
// whole, and the heading-only check the window runs when a folder is chosen.
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <string>

#include "tavel/intake/sheet.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int ROWS = 20000;

const fs::path& big_sheet() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / ("tavel-sheet-bench-" + std::to_string(ROWS) + ".xlsx");
    lxw_workbook* book = workbook_new(p.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "SCRIPT");
    const char* head[] = {"クリップ名 / Clip",
                          "カット / Cut",
                          "テイク / Take",
                          "判定 / Judge",
                          "音声ファイル / Audio file",
                          "メモ1_内容 / Memo1 Content",
                          "備考 / Notes"};
    for (int c = 0; c < 7; ++c) worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), head[c], nullptr);
    for (int r = 1; r <= ROWS; ++r) {
      const auto row = static_cast<lxw_row_t>(r);
      const std::string clip = "A" + std::to_string(r / 100) + "C" + std::to_string(r % 100);
      worksheet_write_string(sheet, row, 0, clip.c_str(), nullptr);
      worksheet_write_string(sheet, row, 1, ("C" + std::to_string(r / 5)).c_str(), nullptr);
      worksheet_write_number(sheet, row, 2, r % 5 + 1, nullptr);
      worksheet_write_string(sheet, row, 3, r % 3 ? "OK" : "NG", nullptr);
      worksheet_write_string(sheet, row, 4, ("T" + std::to_string(r)).c_str(), nullptr);
      worksheet_write_string(sheet, row, 5, "手前の人物がフレームイン、ピン送り", nullptr);
      worksheet_write_string(sheet, row, 6, r % 7 ? "" : "NG 理由はメモ", nullptr);
    }
    workbook_close(book);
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
