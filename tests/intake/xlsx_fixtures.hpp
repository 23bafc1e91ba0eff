// Small xlsx workbooks built by the tests themselves: either from raw XML parts
// (to reach corners a writer library never produces, such as formulas without a
// stored value or phonetic runs) or with libxlsxwriter (real-looking sheets).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tavel::testing {

// Writes a zip archive holding exactly these parts (name -> content).
void write_zip(const std::filesystem::path& path, const std::map<std::string, std::string>& parts);

struct RawSheet {
  std::string name;
  std::string sheet_data;                          // the inside of <sheetData>
  bool damaged = false;                            // named by the workbook, but its part is not valid XML
  std::string prolog = "<?xml version=\"1.0\"?>";  // what comes before <worksheet>
};

struct RawWorkbook {
  std::vector<RawSheet> sheets;
  std::string shared_strings;  // the inside of <sst>, or empty for no part
  std::string num_fmts;        // the inside of <numFmts>
  std::string cell_xfs;        // the inside of <cellXfs>; default one General xf
  bool date1904 = false;
};

// A minimal but complete workbook package around the given parts.
void write_raw_workbook(const std::filesystem::path& path, const RawWorkbook& book);

// One cell of a sheet written with libxlsxwriter: a text, or a number when
// `text` is empty and `number` is set.
struct Cell {
  enum class Kind { TEXT, NUMBER, BOOLEAN, BLANK } kind = Kind::TEXT;
  std::string text;
  double number = 0;
  bool boolean = false;
};
Cell text(std::string value);
Cell number(double value);
Cell boolean(bool value);
Cell blank();

using Grid = std::vector<std::vector<Cell>>;

// Worksheets in order: name and rows from row 1.
void write_workbook(const std::filesystem::path& path,
                    const std::vector<std::pair<std::string, Grid>>& sheets);

}  // namespace tavel::testing
