// Script sheet reader: reads the script supervisor's xlsx workbooks into one
// list of rows keyed by canonical column names, plus notes for the report.
// Nothing about a sheet stops a run: missing columns read as empty, blank
// rows are counted, unreadable workbooks are skipped with a note.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavel/intake/xlsx.hpp"

namespace tavel::intake {

inline constexpr std::string_view KEY_COLUMN = "クリップ名";
// The required columns, in the order in which missing ones are listed.
inline constexpr std::string_view REQUIRED[] = {"クリップ名", "カット", "テイク", "判定"};
inline constexpr int HEADER_SCAN_ROWS = 10;
inline constexpr std::string_view PREFERRED_WORKSHEET = "SCRIPT";

// Canonical column name -> accepted headings, in canonical column order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& ALIASES();
// Canonical column name -> English label (absent for メモ3).
const std::map<std::string, std::string, std::less<>>& ENGLISH();

// One data row of a sheet.
struct Row {
  std::int64_t excel_row = 0;                              // 1-based row in its worksheet; 0 for made-up rows
  std::map<std::string, std::string, std::less<>> values;  // recognised columns only
  std::vector<std::string> missing;  // required names whose value is empty, in REQUIRED order
  std::string sheet_name;            // file name of the workbook

  friend bool operator==(const Row&, const Row&) = default;
};

// The value of `key`, or empty text when the column is absent.
std::string get(const Row& row, std::string_view key);
// The row's clip name (the key column).
std::string clip(const Row& row);

// What reading one workbook gave.
struct SheetData {
  std::filesystem::path path;
  std::vector<Row> rows;
  std::int64_t blank_rows = 0;
  std::vector<std::string> missing_columns;
  std::string skipped;  // empty, or why the workbook was not read as a sheet
};

// The merged rows of all sheets and the notes for the report.
struct SheetRows {
  std::vector<Row> rows;
  std::vector<std::string> notes;
};

// Text used only to compare headings: NFKC, case folding, and no white space,
// underscores or hyphen-minus ("ＣＬＩＰ　ＮＡＭＥ" -> "clipname").
std::string normalize_header(std::string_view text);

// Canonical name of a heading cell, also of each part of a bilingual heading
// split at "/" or line breaks ("クリップ名 / Clip").
std::optional<std::string> canonical_column(std::string_view header);

// Plain text of a cell value: whole numbers without ".0", other numbers in
// their shortest round-trip form, True/False, "YYYY-MM-DD HH:MM:SS" or
// "HH:MM:SS"; surrounding white space stripped.
std::string cell_text(const xlsx::Value& value);

SheetData read_sheet(const std::filesystem::path& path, std::string_view preferred = PREFERRED_WORKSHEET);

// Reads every sheet (in path order) and merges the rows; the later of two
// rows with the same clip name (letter case ignored) replaces the earlier.
SheetRows read_sheets(const std::vector<std::filesystem::path>& paths);

// Required columns that no sheet's heading row holds; reads heading rows only.
// Empty when no workbook could be read at all.
std::vector<std::string> missing_required(const std::vector<std::filesystem::path>& paths);

// The English label of a canonical name when `lang` is "en" (the name itself
// when it has none), else the canonical name.
std::string column_label(std::string_view name, std::string_view lang);

}  // namespace tavel::intake
