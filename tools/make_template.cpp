// Writes the script sheet template that `init` copies into a new project and
// the window exports: one worksheet SCRIPT whose first row carries the nine
// column headings in Japanese and English, and grey example rows for the user
// to delete. The build runs this tool, so the template always matches the
// headings the sheet reader accepts.
//
//   make_template <output.xlsx>
//
// The output is reproducible: fixed document dates, no clock readings.
#include <xlsxwriter.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Column {
  const char* heading;
  double width;
};

// Each heading holds the canonical Japanese name and the English heading,
// so one sheet serves both languages.
const std::vector<Column> COLUMNS = {
    {"クリップ名 / Clip", 22},
    {"カット / Cut", 10},
    {"テイク / Take", 10},
    {"判定 / Judge", 10},
    {"音声ファイル / Audio file", 18},
    {"メモ1_内容 / Memo1 Content", 30},
    {"メモ2_違い / Memo2 Difference", 30},
    {"メモ3 / Memo3", 20},
    {"備考 / Notes", 30},
};

// Example rows, shown in grey; the last column says they are examples.
const std::vector<std::vector<const char*>> EXAMPLES = {
    {"A001C001", "C1", "1", "NG", "T001", "セリフ噛み", "", "", "記入例（消してください）/ Example, delete"},
    {"A001C002", "C1", "2", "OK", "T002", "本番 OK", "T1 より間を詰めた", "",
     "記入例（消してください）/ Example, delete"},
    {"A002C001", "C2", "1", "OK", "", "寄り", "", "", "記入例（消してください）/ Example, delete"},
};

// 2024-01-01 00:00:00 UTC: the template's fixed creation date.
constexpr std::time_t CREATED = 1704067200;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_template <output.xlsx>\n");
    return 2;
  }
  const std::string out = argv[1];
  lxw_workbook* workbook = workbook_new(out.c_str());
  if (!workbook) {
    std::fprintf(stderr, "make_template: cannot create %s\n", out.c_str());
    return 1;
  }

  // The properties record takes mutable strings.
  static char title[] = "Tavel Tools script sheet v3";
  static char subject[] = "スクリプト表 / Script sheet";
  static char author[] = "Tavel Tools";
  lxw_doc_properties properties = {};
  properties.title = title;
  properties.subject = subject;
  properties.author = author;
  properties.created = CREATED;
  workbook_set_properties(workbook, &properties);

  // Every column is text: clip names and takes such as 001 keep their zeros.
  lxw_format* text = workbook_add_format(workbook);
  format_set_num_format(text, "@");
  format_set_text_wrap(text);
  format_set_align(text, LXW_ALIGN_VERTICAL_TOP);

  lxw_format* heading = workbook_add_format(workbook);
  format_set_bold(heading);
  format_set_num_format(heading, "@");
  format_set_text_wrap(heading);
  format_set_align(heading, LXW_ALIGN_VERTICAL_CENTER);
  format_set_bg_color(heading, 0xDDEBF7);
  format_set_border(heading, LXW_BORDER_THIN);

  lxw_format* example = workbook_add_format(workbook);
  format_set_num_format(example, "@");
  format_set_font_color(example, 0x9A9A9A);
  format_set_italic(example);
  format_set_align(example, LXW_ALIGN_VERTICAL_TOP);

  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "SCRIPT");
  for (std::size_t c = 0; c < COLUMNS.size(); ++c) {
    const auto col = static_cast<lxw_col_t>(c);
    worksheet_set_column(sheet, col, col, COLUMNS[c].width, text);
    worksheet_write_string(sheet, 0, col, COLUMNS[c].heading, heading);
  }
  worksheet_set_row(sheet, 0, 32, nullptr);
  worksheet_freeze_panes(sheet, 1, 1);
  for (std::size_t r = 0; r < EXAMPLES.size(); ++r) {
    for (std::size_t c = 0; c < EXAMPLES[r].size(); ++c) {
      const char* value = EXAMPLES[r][c];
      const auto row = static_cast<lxw_row_t>(r + 1);
      const auto col = static_cast<lxw_col_t>(c);
      if (*value) {
        worksheet_write_string(sheet, row, col, value, example);
      } else {
        worksheet_write_blank(sheet, row, col, example);
      }
    }
  }

  const lxw_error result = workbook_close(workbook);
  if (result != LXW_NO_ERROR) {
    std::fprintf(stderr, "make_template: cannot write %s: %s\n", out.c_str(), lxw_strerror(result));
    return 1;
  }
  return 0;
}
