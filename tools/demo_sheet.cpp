/*
 * Lays the plan out as one workbook: the columns are fixed first, then the clips are walked in
 * plan order, with the orphan row slipped in after the clip it follows. One row can stand for
 * several clips, and the two cell helpers decide what it says then. Cells go to a running row
 * number that the row writer moves on, and closing the workbook is what writes the file.
 */
#include "demo_sheet.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace demo {

// An unset row_of never equals an index, so clips with rows of their own add nothing here. The
// joined keys follow plan order.
std::string clip_cell(const Plan& plan, const Clip& c) {
  std::string cell = c.key;
  for (const Clip& other : plan.clips) {
    if (other.row_of == c.index) cell += "/" + other.key;
  }
  return cell;
}

std::string camera_cell(const Plan& plan, const Clip& c) {
  const bool shared = std::any_of(plan.clips.begin(), plan.clips.end(),
                                  [&](const Clip& other) { return other.row_of == c.index; });
  return shared ? "" : c.camera;
}

void write_sheet(const Plan& plan, const fs::path& root) {
  const fs::path path = root / plan.sheet_path;
  lxw_workbook* book = workbook_new(path.string().c_str());
  if (!book) throw std::runtime_error("cannot create the sheet " + path.string());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "SCRIPT");

  lxw_format* title = workbook_add_format(book);
  format_set_bold(title);
  format_set_font_size(title, 14);
  lxw_format* head = workbook_add_format(book);
  format_set_bold(head);
  format_set_text_wrap(head);
  format_set_bg_color(head, 0xDDE5F0);
  format_set_border(head, LXW_BORDER_THIN);
  format_set_align(head, LXW_ALIGN_CENTER);
  format_set_align(head, LXW_ALIGN_VERTICAL_CENTER);
  lxw_format* cell = workbook_add_format(book);
  format_set_border(cell, LXW_BORDER_THIN);
  format_set_text_wrap(cell);

  // A title and a date line above the headings, as real sheets have.
  worksheet_write_string(sheet, 0, 0, "DEMO 撮影 スクリプト表", title);
  worksheet_write_string(sheet, 1, 0, fmt::format("撮影日 {} / {}", date_text(1), date_text(2)).c_str(),
                         nullptr);

  const char* const headings[] = {
      "クリップ名 / Clip",  "カット / Cut",       "テイク / Take", "判定 / Judge", "音声ファイル\nAudio file",
      "メモ1_内容 / Memo1", "メモ2_違い / Memo2", "メモ3 / Memo3", "備考 / Notes"};
  const double widths[] = {18, 8, 8, 8, 12, 30, 24, 20, 26};
  // A shoot of several cameras has a camera column after the clip's.
  const bool cameras = plan.options.multicam;
  // With a camera column, everything after the clip's column moves one to the right: heading 1
  // lands in column 2 and heading 8 in column 9, which leaves column 1 free.
  const auto column = [&](lxw_col_t col) -> lxw_col_t { return cameras && col > 0 ? col + 1 : col; };
  const lxw_row_t head_row = 2;
  for (lxw_col_t col = 0; col < std::size(headings); ++col) {
    check_xlsx(worksheet_write_string(sheet, head_row, column(col), headings[col], head), "heading");
    worksheet_set_column(sheet, column(col), column(col), widths[col], nullptr);
  }
  if (cameras) {
    check_xlsx(worksheet_write_string(sheet, head_row, 1, "カメラ / Camera", head), "heading");
    worksheet_set_column(sheet, 1, 1, 8, nullptr);
  }
  worksheet_set_row(sheet, head_row, 32, nullptr);

  lxw_row_t row = head_row + 1;
  const auto write_text = [&](lxw_col_t col, const std::string& text) {
    // A blank cell still carries the format, so empty fields keep their border.
    if (text.empty()) {
      worksheet_write_blank(sheet, row, col, cell);
    } else {
      check_xlsx(worksheet_write_string(sheet, row, col, text.c_str(), cell), "cell");
    }
  };
  const auto write_row = [&](const std::string& key, const Take& t, const std::string& audio) {
    // Same order as the headings. The empty string at index 2 only holds the place of the take,
    // which is written as a number.
    const std::string texts[] = {key, t.cut, "", t.judge, audio, t.memo1, t.memo2, t.memo3, t.notes};
    for (lxw_col_t col = 0; col < std::size(texts); ++col) {
      if (col == 2) {
        check_xlsx(worksheet_write_number(sheet, row, column(col), t.number, cell), "take");
      } else {
        write_text(column(col), texts[col]);
      }
    }
    ++row;
  };
  for (const Clip& c : plan.clips) {
    if (c.in_sheet && !c.row_of) {
      // Has to come before write_row, which moves on to the next row.
      if (cameras) write_text(1, camera_cell(plan, c));
      write_row(clip_cell(plan, c), c.take, c.sheet_names_wav ? c.wav_key : "");
    }
    // Tested outside the condition above, so the orphan row is written even after a clip that has
    // no row.
    if (c.index == plan.orphan.after_clip) {
      write_row(plan.orphan.key, plan.orphan.take, "");
    }
  }
  worksheet_freeze_panes(sheet, head_row + 1, 1);

  lxw_worksheet* other = workbook_add_worksheet(book, "連絡事項");
  worksheet_write_string(
      other, 0, 0, cameras ? "A・Bカメ。C1 T1のみCカメ追加。" : "2日目は午後から。Bカメ無し。", nullptr);

  check_xlsx(workbook_close(book), path.string());
}

}  // namespace demo
