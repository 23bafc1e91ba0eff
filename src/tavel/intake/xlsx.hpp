// A small read-only xlsx workbook reader: worksheet names in workbook order,
// and the rows of one worksheet streamed from the archive one at a time, with
// the values the spreadsheet program stored (cached formula results, never
// the formulas). Dates are recognised through each cell's number format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavel::intake::xlsx {

// Broken-down calendar time. `has_date` false means a time of day only.
struct DateTime {
  bool has_date = true;
  int year = 1900;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// A cell's error value as stored ("#DIV/0!", "#N/A", ...).
struct ErrorValue {
  std::string code;
  friend bool operator==(const ErrorValue&, const ErrorValue&) = default;
};

// Empty, text, number, truth value, date/time or error. Numbers are doubles as
// stored; deciding whether one is whole is the caller's business.
using Value = std::variant<std::monostate, std::string, double, bool, DateTime, ErrorValue>;

// Why a workbook could not be read. `kind` is a short fixed name
// ("ZipError", "MissingPart", "XmlError", "IoError", "TooLarge", "DamagedSheet",
// "CellTooLong") fit for a user-facing note.
class Error : public std::runtime_error {
 public:
  Error(std::string kind, const std::string& detail)
      : std::runtime_error(kind + ": " + detail), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }

 private:
  std::string kind_;
};

// One stored cell of a row: its 0-based column (A is 0) and its value.
struct Cell {
  std::size_t column = 0;
  Value value;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// One row as handed to the row callback: its 1-based number and its non-empty
// cells in column order, each column once. Rows are held sparsely because
// whole-row formatting leaves cells far to the right of the data.
struct SheetRow {
  std::int64_t number = 0;
  std::vector<Cell> cells;
};

// The value in `column` of `row`, empty when the row stores none there.
const Value& cell_at(const SheetRow& row, std::size_t column);

// Return false to stop reading the worksheet early.
using RowCallback = std::function<bool(const SheetRow&)>;

// The grid of a worksheet: columns A..XFD and rows 1..1048576. A row number or
// cell reference outside it means a damaged worksheet (error kind "DamagedSheet").
inline constexpr std::size_t MAX_COLUMNS = 16384;
inline constexpr std::int64_t MAX_ROWS = 1048576;

// The most characters one cell can hold; a longer text means a damaged or
// hostile workbook (error kind "CellTooLong").
inline constexpr std::size_t MAX_CELL_CHARS = 32767;

class Workbook {
 public:
  // Opens the archive and reads the small parts (workbook, relationships,
  // styles, shared strings). Throws Error.
  explicit Workbook(const std::filesystem::path& path);
  ~Workbook();
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // All sheet names in workbook order (chart sheets included; they have no rows).
  const std::vector<std::string>& sheet_names() const;
  bool date1904() const;

  // Streams the rows of the sheet `name` from row 1: rows missing between
  // stored rows come as empty rows; reading ends after the last stored row,
  // or when `on_row` returns false. Throws Error (also for an unknown name).
  void read_rows(std::string_view name, const RowCallback& on_row) const;

  // Closes the archive; later calls throw. Also done by the destructor.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Number format classification used for dates (exposed for tests).
enum class FormatKind { NUMBER, DATE, TIME };
FormatKind classify_builtin_format(int id);
FormatKind classify_format_code(std::string_view code);

// Serial day number to calendar time in the 1900 (Excel's, with its phantom
// 1900-02-29) or 1904 date system. `time_only` asks for a time of day. Returns
// false for serials outside 0001..9999 or non-finite values.
bool serial_to_datetime(double serial, bool date1904, bool time_only, DateTime& out);

// "YYYY-MM-DD HH:MM:SS", or "HH:MM:SS" for a time of day.
std::string to_text(const DateTime& value);

}  // namespace tavel::intake::xlsx
