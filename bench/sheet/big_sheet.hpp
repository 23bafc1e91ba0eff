// The 20,000-row script sheet of the sheet benchmarks (far beyond a real
// shoot): a SCRIPT worksheet with bilingual headings and seven columns of
// text and numbers, as libxlsxwriter writes it (shared strings).
#pragma once

#include <filesystem>

namespace tavel::bench {

inline constexpr int BIG_SHEET_ROWS = 20000;

void write_big_sheet(const std::filesystem::path& path);

}  // namespace tavel::bench
