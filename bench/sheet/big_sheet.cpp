/*
 * Fills one worksheet with cells computed from the row number alone, so repeated runs give the
 * same cell contents.
 */
#include "big_sheet.hpp"

#include <xlsxwriter.h>

#include <string>

namespace tavel::bench {

void write_big_sheet(const std::filesystem::path& path) {
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "SCRIPT");
  const char* head[] = {"クリップ名 / Clip",
                        "カット / Cut",
                        "テイク / Take",
                        "判定 / Judge",
                        "音声ファイル / Audio file",
                        "メモ1_内容 / Memo1 Content",
                        "備考 / Notes"};
  // The bound 7 must match the number of headings in `head`; these take row 0, so data starts at
  // row 1.
  for (int c = 0; c < 7; ++c) worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), head[c], nullptr);
  for (int r = 1; r <= BIG_SHEET_ROWS; ++r) {
    const auto row = static_cast<lxw_row_t>(r);
    // Row 1234 gives A12C34; the C between the unpadded numbers keeps each name unique.
    const std::string clip = "A" + std::to_string(r / 100) + "C" + std::to_string(r % 100);
    worksheet_write_string(sheet, row, 0, clip.c_str(), nullptr);
    // Rows 5 to 9 are cut C1, takes 1 to 5; C0 has just rows 1 to 4, takes 2 to 5.
    worksheet_write_string(sheet, row, 1, ("C" + std::to_string(r / 5)).c_str(), nullptr);
    worksheet_write_number(sheet, row, 2, r % 5 + 1, nullptr);
    worksheet_write_string(sheet, row, 3, r % 3 ? "OK" : "NG", nullptr);
    worksheet_write_string(sheet, row, 4, ("T" + std::to_string(r)).c_str(), nullptr);
    worksheet_write_string(sheet, row, 5, "手前の人物がフレームイン、ピン送り", nullptr);
    worksheet_write_string(sheet, row, 6, r % 7 ? "" : "NG 理由はメモ", nullptr);
  }
  // Closing writes the file and frees the workbook with its sheet, so neither pointer may be used
  // afterwards.
  workbook_close(book);
}

}  // namespace tavel::bench
