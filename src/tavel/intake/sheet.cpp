/*
 * Finds the script worksheet in a workbook, maps its headings to canonical column names and merges
 * the data rows of several workbooks by clip name. read_sheets sorts the paths and calls
 * read_sheet for each one; that picks a worksheet, streams its rows through a HeadingSplitter and
 * fills a SheetData, which read_sheets turns into merged rows and notes. missing_required takes
 * the same route but stops at the heading row. Headings are compared by canonical_column, which
 * looks up normalised text in a table built once from ALIASES.
 */
#include "tavel/intake/sheet.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "tavel/i18n/messages.hpp"
#include "tavel/intake/scan.hpp"
#include "tavel/intake/text.hpp"
#include "tavel/util/numbers.hpp"
#include "tavel/util/strings.hpp"

namespace tavel::intake {
namespace {

namespace fs = std::filesystem;

// Maps each normalised heading to its canonical name, so "Clip name" is stored as "clipname". The
// table is built on the first call and shared afterwards. emplace keeps the first entry when two
// headings normalise to the same text, so the order of ALIASES decides such a tie.
const std::map<std::string, std::string, std::less<>>& header_lookup() {
  static const auto table = [] {
    std::map<std::string, std::string, std::less<>> t;
    for (const auto& [canonical, headings] : ALIASES()) {
      for (const auto& h : headings) t.emplace(normalize_header(h), canonical);
    }
    return t;
  }();
  return table;
}

// Splits at runs of "/", CR and LF.
std::vector<std::string> split_heading(const std::string& s) {
  std::vector<std::string> pieces;
  std::string current;
  bool in_sep = false;
  for (const char c : s) {
    if (c == '/' || c == '\r' || c == '\n') {
      // Only the first separator of a run closes a piece, so "A / \nB" gives "A ", " " and "B",
      // while "A//B" gives just "A" and "B". A leading separator yields an empty first piece.
      if (!in_sep) pieces.push_back(std::move(current));
      current.clear();
      in_sep = true;
    } else {
      current += c;
      in_sep = false;
    }
  }
  pieces.push_back(std::move(current));
  return pieces;
}

// The non-empty cell texts of one row with their 0-based columns, in column order.
using CellTexts = std::vector<std::pair<std::size_t, std::string>>;

// The result keeps the order of row.cells, which the worksheet reader delivers sorted by column;
// take_text relies on that order for its binary search.
CellTexts texts_of(const xlsx::SheetRow& row) {
  CellTexts out;
  out.reserve(row.cells.size());
  for (const auto& cell : row.cells) {
    std::string text = cell_text(cell.value);
    if (!text.empty()) out.emplace_back(cell.column, std::move(text));
  }
  return out;
}

// The text in `column`, moved out of `texts` (empty when there is none).
std::string take_text(CellTexts& texts, std::size_t column) {
  // The entry stays in the list after its text is moved out, so a column should be taken only
  // once.
  const auto it = std::lower_bound(texts.begin(), texts.end(), column,
                                   [](const auto& cell, std::size_t col) { return cell.first < col; });
  return it != texts.end() && it->first == column ? std::move(it->second) : std::string();
}

bool holds_key_heading(const CellTexts& texts) {
  return std::any_of(texts.begin(), texts.end(), [](const auto& cell) {
    const auto c = canonical_column(cell.second);
    return c && *c == KEY_COLUMN;
  });
}

// True when one of the first HEADER_SCAN_ROWS rows of `sheet` has a clip-name heading.
bool has_key_heading(const xlsx::Workbook& book, const std::string& sheet) {
  bool found = false;
  int seen = 0;
  book.read_rows(sheet, [&](const xlsx::SheetRow& row) {
    // found is overwritten for each row, and the callback returns false as soon as it is true, so
    // the last value seen is the answer. The counter stops the search after HEADER_SCAN_ROWS rows,
    // and empty rows count too.
    found = holds_key_heading(texts_of(row));
    return !found && ++seen < HEADER_SCAN_ROWS;
  });
  return found;
}

// A worksheet with the preferred name wins on its exact name alone, without a look at its
// headings. Otherwise the first one in workbook order with a clip-name heading is taken, and
// nullopt means there is none.
std::optional<std::string> pick_worksheet(const xlsx::Workbook& book, std::string_view preferred) {
  const auto& names = book.sheet_names();
  if (std::find(names.begin(), names.end(), preferred) != names.end()) return std::string(preferred);
  for (const auto& name : names) {
    // A damaged worksheet that is not the script does not spoil the workbook.
    try {
      if (has_key_heading(book, name)) return name;
    } catch (const xlsx::Error&) {
    }
  }
  return std::nullopt;
}

// Feeds a worksheet's rows to `on_head` (once, with the heading row's texts and
// number) and then to `on_data` for every later row, holding back only the
// rows searched for the heading. Returns false for a worksheet without rows.
class HeadingSplitter {
 public:
  using HeadFn = std::function<bool(const CellTexts&, std::int64_t)>;
  // Data rows are handed over to be taken apart.
  using DataFn = std::function<void(CellTexts&, std::int64_t)>;

  HeadingSplitter(HeadFn on_head, DataFn on_data)
      : on_head_(std::move(on_head)), on_data_(std::move(on_data)) {}

  // Returns false to stop reading.
  bool feed(CellTexts texts) {
    // read_rows fills gaps in the numbering with empty rows, so for rows in ascending order this
    // count equals the row number shown in the spreadsheet.
    ++count_;
    if (decided_) {
      on_data_(texts, count_);
      return true;
    }
    held_.push_back(std::move(texts));
    // Rows are held until HEADER_SCAN_ROWS of them have arrived, because the heading may stand in
    // any of them. Later rows go straight to on_data_ without being stored.
    if (count_ < HEADER_SCAN_ROWS) return true;
    return decide();
  }

  // Call after the last row; returns false when the worksheet had no rows.
  bool finish() {
    // A worksheet with fewer rows than HEADER_SCAN_ROWS ends before feed can decide, so the held
    // rows are dealt with here.
    if (!decided_ && !held_.empty()) decide();
    return count_ > 0;
  }

 private:
  bool decide() {
    // Set before on_head_ runs, so that finish does not decide a second time after on_head_ has
    // asked to stop.
    decided_ = true;
    // Without a clip-name heading the first row serves as the heading row. With one in row 3, head
    // is 2, on_head_ gets row number 3, rows 1 and 2 are dropped, and the data starts with row 4.
    std::size_t head = 0;
    for (std::size_t i = 0; i < held_.size(); ++i) {
      if (holds_key_heading(held_[i])) {
        head = i;
        break;
      }
    }
    if (!on_head_(held_[head], static_cast<std::int64_t>(head + 1))) return false;
    for (std::size_t i = head + 1; i < held_.size(); ++i)
      on_data_(held_[i], static_cast<std::int64_t>(i + 1));
    held_.clear();
    return true;
  }

  HeadFn on_head_;
  DataFn on_data_;
  std::vector<CellTexts> held_;
  std::int64_t count_ = 0;
  bool decided_ = false;
};

// Only the kind goes into the note for the user, not the full message; exceptions of other types
// share the word "Error".
std::string error_kind(const std::exception& e) {
  if (const auto* x = dynamic_cast<const xlsx::Error*>(&e)) return x->kind();
  return "Error";
}

}  // namespace

// The canonical name stands first among its own accepted headings, so it is recognised as well. A
// new spelling needs an entry here only if it still differs after normalize_header: "clip-name"
// already matches "Clip name".
const std::vector<std::pair<std::string, std::vector<std::string>>>& ALIASES() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> aliases = {
      {"クリップ名", {"クリップ名", "Clip", "Clip name"}},
      {"カット", {"カット", "Cut"}},
      {"テイク", {"テイク", "Take"}},
      {"判定", {"判定", "Judge"}},
      {"音声ファイル", {"音声ファイル", "Audio file", "Audio"}},
      {"メモ1_内容", {"メモ1_内容", "メモ1", "Memo1 Content", "Memo1"}},
      {"メモ2_違い", {"メモ2_違い", "メモ2", "Memo2 Difference", "Memo2"}},
      {"メモ3", {"メモ3", "Memo3"}},
      {"備考", {"備考", "Notes", "Note"}},
      {"カメラ", {"カメラ", "Camera"}},
  };
  return aliases;
}

const std::map<std::string, std::string, std::less<>>& ENGLISH() {
  static const std::map<std::string, std::string, std::less<>> english = {
      {"クリップ名", "Clip"},
      {"カット", "Cut"},
      {"テイク", "Take"},
      {"判定", "Judge"},
      {"音声ファイル", "Audio file"},
      {"メモ1_内容", "Memo1 Content"},
      {"メモ2_違い", "Memo2 Difference"},
      {"備考", "Notes"},
      {"カメラ", "Camera"},
  };
  return english;
}

std::string get(const Row& row, std::string_view key) {
  const auto it = row.values.find(key);
  return it == row.values.end() ? std::string() : it->second;
}

std::string clip(const Row& row) { return get(row, KEY_COLUMN); }

std::string normalize_header(std::string_view s) {
  // NFKC comes first, so that full-width letters, and the ideographic space, take their plain
  // forms before case folding and the comparisons below.
  const std::string folded = text::casefold(text::nfkc(s));
  std::string out;
  out.reserve(folded.size());
  // Deleting single characters deletes every run of them.
  std::size_t i = 0;
  while (i < folded.size()) {
    const auto lead = static_cast<unsigned char>(folded[i]);
    // The lead byte gives the length of the UTF-8 character, and the min below keeps a sequence
    // cut off at the end of the text within bounds.
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view piece(folded.data() + i, std::min(len, folded.size() - i));
    const std::string stripped = text::strip(piece);
    // A character that strip reduces to nothing is white space, so the test covers Unicode spaces
    // as well as ASCII ones.
    const bool drop = piece == "_" || piece == "-" || stripped.empty();
    if (!drop) out += piece;
    i += piece.size();
  }
  return out;
}

std::optional<std::string> canonical_column(std::string_view header) {
  if (header.empty()) return std::nullopt;
  // Normalising before the split turns a full-width slash into "/", so bilingual headings typed
  // with either one are divided.
  const std::string whole = text::nfkc(header);
  std::vector<std::string> candidates{whole};
  const auto pieces = split_heading(whole);
  // The whole heading is tried first, then its parts from left to right. "クリップ名 / Clip" is not in
  // the table as a whole, but its first part is once stripped. A single piece equals the whole and
  // is not tried twice.
  if (pieces.size() > 1) candidates.insert(candidates.end(), pieces.begin(), pieces.end());
  const auto& lookup = header_lookup();
  for (const auto& candidate : candidates) {
    const auto it = lookup.find(normalize_header(text::strip(candidate)));
    if (it != lookup.end()) return it->second;
  }
  return std::nullopt;
}

std::string cell_text(const xlsx::Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return text::strip(v);
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isfinite(v) && v == std::trunc(v)) {
            // Whole numbers print as integers, also beyond 64 bits (exact digits).
            char buffer[400];
            // Negative zero is replaced by 0.0, which would otherwise print as "-0". The buffer is
            // large enough for the largest double, which has 309 digits.
            std::snprintf(buffer, sizeof buffer, "%.0f", v == 0 ? 0.0 : v);
            return buffer;
          }
          return util::shortest(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "True" : "False";
        } else if constexpr (std::is_same_v<T, xlsx::DateTime>) {
          return xlsx::to_text(v);
        } else {
          return text::strip(v.code);
        }
      },
      value);
}

SheetData read_sheet(const fs::path& path, std::string_view preferred) {
  SheetData data;
  data.path = path;
  const std::string file_name = path.filename().string();
  try {
    xlsx::Workbook book(path);
    // The heading test inside pick_worksheet reads the worksheet from its start, and read_rows
    // below starts over, so no row is lost to the search.
    const auto sheet = pick_worksheet(book, preferred);
    if (!sheet) {
      data.skipped = "シート '" + std::string(preferred) +
                     "' も「クリップ名」の列も無い（シート: " + util::join(book.sheet_names(), ", ") + "）";
      return data;
    }
    // Heading position -> canonical name, for the recognised positions only.
    std::vector<std::pair<std::size_t, std::string>> columns;
    HeadingSplitter splitter(
        [&](const CellTexts& head, std::int64_t) {
          std::set<std::string> present;
          for (const auto& [column, heading] : head) {
            if (auto c = canonical_column(heading)) {
              // Headings that are not recognised get no entry here, so their cells never reach
              // row.values.
              columns.emplace_back(column, *c);
              present.insert(*c);
            }
          }
          for (const auto r : REQUIRED) {
            if (!present.count(std::string(r))) data.missing_columns.emplace_back(r);
          }
          // True lets the reading go on to the data rows; missing required columns are only
          // recorded.
          return true;
        },
        [&](CellTexts& cells, std::int64_t number) {
          Row row;
          row.excel_row = number;
          // The rightmost of two headings with one canonical name wins, even if empty.
          for (const auto& [pos, name] : columns) row.values[name] = take_text(cells, pos);
          // Only the values that survive decide whether the row is blank.
          const bool any = std::any_of(row.values.begin(), row.values.end(),
                                       [](const auto& value) { return !value.second.empty(); });
          // A row whose only text stands under unrecognised headings counts as blank too.
          if (!any) {
            ++data.blank_rows;
            return;
          }
          for (const auto r : REQUIRED) {
            if (get(row, r).empty()) row.missing.emplace_back(r);
          }
          row.sheet_name = file_name;
          data.rows.push_back(std::move(row));
        });
    book.read_rows(*sheet, [&](const xlsx::SheetRow& row) { return splitter.feed(texts_of(row)); });
    // finish must run after read_rows, since it also handles the held rows of a short worksheet. A
    // chart sheet delivers no rows and therefore ends up with this note as well.
    if (!splitter.finish()) data.skipped = "空の表";
  } catch (const std::exception& e) {
    // The exception may come in the middle of a worksheet, so rows and counts gathered so far are
    // thrown away; a workbook is taken whole or not at all.
    data = SheetData{};
    data.path = path;
    data.skipped = "表として読めません（" + error_kind(e) + "）";
  }
  return data;
}

SheetRows read_sheets(const std::vector<fs::path>& paths) {
  SheetRows out;
  std::vector<fs::path> sorted = paths;
  // Path order settles which workbook counts as the later one when a clip name occurs twice,
  // whatever order the caller passed.
  std::sort(sorted.begin(), sorted.end(), path_less);
  std::unordered_map<std::string, std::size_t> by_clip;  // upper-cased clip name -> index in out.rows
  for (const auto& path : sorted) {
    SheetData data = read_sheet(path, PREFERRED_WORKSHEET);
    const std::string name = path.filename().string();
    if (!data.skipped.empty()) {
      out.notes.push_back("表として読まなかったファイル " + name + ": " + data.skipped);
      continue;
    }
    if (!data.missing_columns.empty()) {
      out.notes.push_back(name + ": 必須列 " + util::join(data.missing_columns, "・") +
                          " がヘッダにありません。その列は空欄として続けました");
    }
    if (data.blank_rows > 0) {
      out.notes.push_back(
          i18n::t("note_blank_rows", {{"sheet", name}, {"n", i18n::n("blank_row", data.blank_rows)}}));
    }
    for (auto& row : data.rows) {
      const std::string clip_name = clip(row);
      if (clip_name.empty()) {
        // Rows without a clip name have no key to compare, so they are all kept and never replace
        // one another.
        out.rows.push_back(std::move(row));
        continue;
      }
      const std::string key = text::upper(clip_name);
      const auto found = by_clip.find(key);
      if (found == by_clip.end()) {
        // An index is stored rather than a pointer, because out.rows may move its elements as it
        // grows.
        by_clip.emplace(key, out.rows.size());
        out.rows.push_back(std::move(row));
        continue;
      }
      Row& earlier = out.rows[found->second];
      // The note is built before the move below, while both rows still hold their sheet names.
      // "a001" after "A001" has the same key and ends up here, also when both rows come from one
      // workbook.
      out.notes.push_back("クリップ名 " + clip_name + " が重複しています（" + earlier.sheet_name + " " +
                          std::to_string(earlier.excel_row) + "行目 と " + row.sheet_name + " " +
                          std::to_string(row.excel_row) + "行目）。後の " + row.sheet_name + " を使いました");
      // The later row takes the place of the earlier one, so its position in the list is that of
      // the first occurrence and the indexes in by_clip stay valid.
      earlier = std::move(row);
    }
  }
  if (paths.empty()) {
    out.notes.emplace_back("表が1枚もありません。全クリップを「カット不明」として1本のシーケンスにします");
  }
  return out;
}

std::vector<std::string> missing_required(const std::vector<fs::path>& paths) {
  std::vector<fs::path> sorted = paths;
  std::sort(sorted.begin(), sorted.end(), path_less);
  std::set<std::string> present;
  bool any = false;
  for (const auto& path : sorted) {
    try {
      xlsx::Workbook book(path);
      const auto sheet = pick_worksheet(book, PREFERRED_WORKSHEET);
      if (!sheet) continue;
      CellTexts heading;
      HeadingSplitter splitter(
          [&](const CellTexts& head, std::int64_t) {
            heading = head;
            // Returning false makes feed return false, which stops read_rows; the heading row has
            // been copied, so nothing more is needed.
            return false;
          },
          [](CellTexts&, std::int64_t) {});
      book.read_rows(*sheet, [&](const xlsx::SheetRow& row) { return splitter.feed(texts_of(row)); });
      // For a short worksheet finish is what calls the heading callback, so heading may be read
      // only after this line.
      if (!splitter.finish()) continue;
      any = true;
      for (const auto& [column, h] : heading) {
        // Names are gathered over all workbooks, so a column counts as present when a single sheet
        // has it.
        if (auto c = canonical_column(h)) present.insert(*c);
      }
    } catch (const std::exception&) {
      continue;
    }
  }
  std::vector<std::string> missing;
  // With no readable heading row there is nothing to judge, and listing all required columns would
  // mislead.
  if (!any) return missing;
  for (const auto r : REQUIRED) {
    if (!present.count(std::string(r))) missing.emplace_back(r);
  }
  return missing;
}

std::string column_label(std::string_view name, std::string_view lang) {
  if (lang == "en") {
    const auto it = ENGLISH().find(name);
    if (it != ENGLISH().end()) return it->second;
  }
  // Reached for other languages and for names without an English label, such as メモ3.
  return std::string(name);
}

}  // namespace tavel::intake
