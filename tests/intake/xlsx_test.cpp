/*
 * Tests the xlsx reader from its smallest rules up to whole files. Format classification and
 * serial conversion are called directly; the reader tests then write a workbook into a temporary
 * directory, open it, and compare the delivered rows with typed values. The last test reads real
 * workbooks and checks them cell by cell against CSV files exported by LibreOffice, through a
 * small CSV parser, a tolerant value comparison and a short list of known differences. Most
 * comparisons go through two helpers, one collecting rows and one filling column gaps with empty
 * values.
 */
#include "tavel/intake/xlsx.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "support/testing.hpp"
#include "xlsx_fixtures.hpp"

namespace fs = std::filesystem;
using tavel::intake::xlsx::DateTime;
using tavel::intake::xlsx::ErrorValue;
using tavel::intake::xlsx::FormatKind;
using tavel::intake::xlsx::SheetRow;
using tavel::intake::xlsx::Value;
using tavel::intake::xlsx::Workbook;
namespace xlsx = tavel::intake::xlsx;

namespace {

// Copies each row out of the callback and returns true every time, so the sheet is read to its
// end. An xlsx::Error thrown on the way passes through to the caller.
std::vector<SheetRow> all_rows(const Workbook& book, std::string_view sheet) {
  std::vector<SheetRow> rows;
  book.read_rows(sheet, [&](const SheetRow& row) {
    rows.push_back(row);
    return true;
  });
  return rows;
}

// A row's values from column A up to its last stored cell.
std::vector<Value> dense(const SheetRow& row) {
  // Sizing by the last cell relies on cells being in ascending column order. Cells at columns 0
  // and 2 give three values, with the one at index 1 left empty.
  std::vector<Value> values(row.cells.empty() ? 0 : row.cells.back().column + 1);
  for (const auto& cell : row.cells) values[cell.column] = cell.value;
  return values;
}

DateTime date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return DateTime{true, y, mo, d, h, mi, s};
}
// The leading false marks a value without a date; 1900-01-01 only fills the date fields.
DateTime time_of_day(int h, int mi, int s) { return DateTime{false, 1900, 1, 1, h, mi, s}; }

}  // namespace

// The neighbouring ids 17 and 18, and 31 and 32, pin the places where dates give way to times. A
// format showing both, such as 22, counts as DATE.
TEST(XlsxFormats, BuiltinIds) {
  const std::vector<std::pair<int, FormatKind>> cases = {
      {0, FormatKind::NUMBER}, {2, FormatKind::NUMBER}, {49, FormatKind::NUMBER}, {14, FormatKind::DATE},
      {17, FormatKind::DATE},  {22, FormatKind::DATE},  {18, FormatKind::TIME},   {21, FormatKind::TIME},
      {46, FormatKind::TIME},  {31, FormatKind::DATE},  {32, FormatKind::TIME},   {58, FormatKind::DATE},
  };
  for (const auto& [id, kind] : cases) EXPECT_EQ(xlsx::classify_builtin_format(id), kind) << id;
}

// The letter m is ambiguous: alone it means a month, as in mmm, but beside h or s it means
// minutes, as in mm:ss. A code with both date and time parts is a DATE.
TEST(XlsxFormats, CustomCodes) {
  const std::vector<std::pair<std::string, FormatKind>> cases = {
      {"General", FormatKind::NUMBER},
      {"0.00E+00", FormatKind::NUMBER},
      {"#,##0;[Red]-#,##0", FormatKind::NUMBER},
      {"\"day \"0", FormatKind::NUMBER},       // letters in quotes are literal
      {"0\\d", FormatKind::NUMBER},            // escaped letter
      {"0_m", FormatKind::NUMBER},             // padding takes the next character
      {"[Red][>100]0.0", FormatKind::NUMBER},  // colours and conditions
      {"yyyy-mm-dd", FormatKind::DATE},
      {"YYYY/MM/DD", FormatKind::DATE},
      {"m/d/yy h:mm", FormatKind::DATE},
      {"mmm", FormatKind::DATE},
      {"[$-411]ggge\"年\"m\"月\"d\"日\"", FormatKind::DATE},
      {"h:mm", FormatKind::TIME},
      {"mm:ss", FormatKind::TIME},
      {"[h]:mm:ss", FormatKind::TIME},
      {"[mm]:ss", FormatKind::TIME},
      {"h:mm AM/PM", FormatKind::TIME},
      {"h\"時\"mm\"分\"", FormatKind::TIME},
      {"0.00;yyyy", FormatKind::NUMBER},  // only the first section decides
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(xlsx::classify_format_code(code), kind) << code;
}

TEST(XlsxDates, SerialsInBothSystems) {
  struct Case {
    double serial;
    bool date1904;
    bool time_only;
    DateTime expected;
  };
  // Worked example for the 1904 case: 39705 + 1462 = 41167, which is 2012-09-15 in the 1900
  // system, and the fraction 0.640277… of 24 hours is 15:22. The value 2.99999999 lies less than a
  // millisecond before day 3, so rounding to seconds has to carry into the date.
  const std::vector<Case> cases = {
      {1, false, false, date(1900, 1, 1)},
      {59, false, false, date(1900, 2, 28)},
      {61, false, false, date(1900, 3, 1)},  // after the phantom 1900-02-29
      {45000.5, false, false, date(2023, 3, 15, 12)},
      {44197 + 10.0 / 24 + 10.0 / 1440 + 10.0 / 86400, false, false, date(2021, 1, 1, 10, 10, 10)},
      {2.99999999, false, false, date(1900, 1, 3)},  // rounds up into the next day
      {0, true, false, date(1904, 1, 1)},
      {39705.640277777777, true, false, date(2012, 9, 15, 15, 22)},  // 1904 days are 1462 fewer
      {0.75, false, true, time_of_day(18, 0, 0)},
      {0.5 / 86400, false, true, time_of_day(0, 0, 0)},  // half a second: ties to even
      {1.5 / 86400, false, true, time_of_day(0, 0, 2)},
  };
  for (const auto& c : cases) {
    DateTime got;
    // Fatal on failure, because the converted value means nothing when the function returns false.
    ASSERT_TRUE(xlsx::serial_to_datetime(c.serial, c.date1904, c.time_only, got)) << c.serial;
    EXPECT_EQ(xlsx::to_text(got), xlsx::to_text(c.expected)) << c.serial;
  }
  DateTime unused;
  // Negative serials, serials past the end of year 9999 (3000000 is above 2958465) and NaN are
  // refused through the return value, not by an exception.
  EXPECT_FALSE(xlsx::serial_to_datetime(-1, false, false, unused));
  EXPECT_FALSE(xlsx::serial_to_datetime(3e6, false, false, unused));
  EXPECT_FALSE(xlsx::serial_to_datetime(NAN, false, false, unused));
}

TEST(XlsxReader, CellKindsFromRawParts) {
  tavel::testing::TempDir dir;
  tavel::testing::RawWorkbook book;
  // Covers four rules for shared strings: runs are joined with their spaces kept, phonetic text in
  // rPh is left out, _x000D_ decodes to a carriage return, and _x005F_ decodes to a plain
  // underscore. The last one protects what follows it, so _x005F_x0041_ reads as the literal
  // _x0041_ and not as the letter A.
  book.shared_strings =
      "<si><t>plain</t></si>"
      "<si><r><rPr><b/></rPr><t>rich </t></r><r><t xml:space=\"preserve\">text </t></r></si>"
      "<si><t>秀</t><rPh sb=\"0\" eb=\"1\"><t>シュウ</t></rPh><phoneticPr fontId=\"1\"/></si>"
      "<si><t>line_x000D_break _x005F_x0041_</t></si>";
  // The workbook's own definition of id 14 must win over the built-in date format. That is why the
  // value 14 under style 3 is expected as a number.
  book.num_fmts =
      "<numFmt numFmtId=\"164\" formatCode=\"yyyy/mm/dd\"/><numFmt numFmtId=\"14\" formatCode=\"0.0\"/>";
  // xf 0 General, 1 custom date, 2 built-in time, 3 id 14 overridden as a number format
  book.cell_xfs = "<xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"20\"/><xf numFmtId=\"14\"/>";
  // B3 holds a formula with no stored value and must come out empty, since the reader does not
  // calculate. The cell without a reference follows C5 and therefore lands in D5.
  book.sheets = {{"Data",
                  "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                  "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c></row>"
                  "<row r=\"2\"><c r=\"A2\"><v>12</v></c><c r=\"B2\"><v>12.5</v></c>"
                  "<c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\" t=\"b\"><v>0</v></c>"
                  "<c r=\"E2\" t=\"e\"><v>#DIV/0!</v></c></row>"
                  "<row r=\"3\"><c r=\"A3\" t=\"str\"><f>A1&amp;\"x\"</f><v>plainx</v></c>"
                  "<c r=\"B3\"><f>1/0+A2</f></c><c r=\"C3\"><f>A2*2</f><v>24</v></c>"
                  "<c r=\"D3\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c></row>"
                  // row 4 missing; row 5 has a gap at B and a cell without a reference
                  "<row r=\"5\"><c r=\"A5\" s=\"1\"><v>45000</v></c><c r=\"C5\" s=\"2\"><v>0.25</v></c>"
                  "<c s=\"3\"><v>14</v></c><c r=\"F5\" t=\"d\"><v>2021-01-01T10:10:10</v></c>"
                  "<c r=\"G5\" t=\"d\"><v>10:10:10</v></c><c r=\"H5\" s=\"1\"><v>0.5</v></c></row>"}};
  const auto path = dir / "raw.xlsx";
  tavel::testing::write_raw_workbook(path, book);

  Workbook wb(path);
  EXPECT_EQ(wb.sheet_names(), std::vector<std::string>{"Data"});
  EXPECT_FALSE(wb.date1904());
  const auto rows = all_rows(wb, "Data");
  // Five rows although the XML has four: the absent row 4 is delivered as an empty row, which
  // keeps row numbers consecutive.
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].number, static_cast<std::int64_t>(i + 1));

  const std::vector<Value> row1 = {std::string("plain"), std::string("rich text "), std::string("秀"),
                                   std::string("line\rbreak _x0041_")};
  EXPECT_EQ(dense(rows[0]), row1);
  const std::vector<Value> row2 = {12.0, 12.5, true, false, ErrorValue{"#DIV/0!"}};
  EXPECT_EQ(dense(rows[1]), row2);
  const std::vector<Value> row3 = {std::string("plainx"), std::monostate{}, 24.0, std::string("inline")};
  EXPECT_EQ(dense(rows[2]), row3);
  EXPECT_TRUE(rows[3].cells.empty());
  // H5 has a date format but the serial 0.5. In the 1900 system a serial below 1 carries no day,
  // so the result is the time 12:00 without a date.
  const std::vector<Value> row5 = {date(2023, 3, 15),       std::monostate{},
                                   time_of_day(6, 0, 0),    14.0,
                                   std::monostate{},        date(2021, 1, 1, 10, 10, 10),
                                   time_of_day(10, 10, 10), time_of_day(12, 0, 0)};
  EXPECT_EQ(dense(rows[4]), row5);
}

TEST(XlsxReader, Date1904System) {
  tavel::testing::TempDir dir;
  tavel::testing::RawWorkbook book;
  book.date1904 = true;
  book.cell_xfs = "<xf numFmtId=\"0\"/><xf numFmtId=\"22\"/><xf numFmtId=\"14\"/>";
  // C1 holds the same day number as A1 but no style, so it must stay a plain number: the cell's
  // format decides, not the size of the value.
  book.sheets = {{"S",
                  "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>39705.640277777777</v></c>"
                  "<c r=\"B1\" s=\"2\"><v>0.5</v></c><c r=\"C1\"><v>39705</v></c></row>"}};
  tavel::testing::write_raw_workbook(dir / "b.xlsx", book);
  Workbook wb(dir / "b.xlsx");
  EXPECT_TRUE(wb.date1904());
  const auto rows = all_rows(wb, "S");
  ASSERT_EQ(rows.size(), 1u);
  // In the 1904 system day 0 is a real date, so a fraction stays a date-time.
  const std::vector<Value> expected = {date(2012, 9, 15, 15, 22), date(1904, 1, 1, 12), 39705.0};
  EXPECT_EQ(dense(rows[0]), expected);
}

TEST(XlsxReader, WorkbookOrderRelationshipsAndEarlyStop) {
  tavel::testing::TempDir dir;
  // Sheet parts named out of order; the workbook's <sheets> order decides.
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  std::map<std::string, std::string> parts;
  parts["[Content_Types].xml"] = "<Types/>";
  // The main part sits at an unusual path and is named by an absolute target, so the reader has to
  // follow the relationship type and cannot assume xl/workbook.xml.
  parts["_rels/.rels"] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"a\" Type=\"" +
      rel_ns + "/officeDocument\" Target=\"/book/main.xml\"/></Relationships>";
  // The prefixes x and rr are arbitrary. Elements and the relationship id must be recognised by
  // namespace, and neither sheetId nor the relationship numbers follow the sheet order.
  parts["book/main.xml"] = "<x:workbook xmlns:x=\"" + main_ns + "\" xmlns:rr=\"" + rel_ns +
                           "\"><x:sheets><x:sheet name=\"Zeta\" sheetId=\"9\" rr:id=\"r2\"/>"
                           "<x:sheet name=\"Alpha\" sheetId=\"1\" rr:id=\"r1\"/></x:sheets></x:workbook>";
  // Targets are resolved against the folder of the main part: sheets/one.xml becomes
  // book/sheets/one.xml, and ../book/sheets/two.xml leads back into the same folder.
  parts["book/_rels/main.xml.rels"] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"r1\" Type=\"" +
      rel_ns +
      "/worksheet\" Target=\"sheets/one.xml\"/>"
      "<Relationship Id=\"r2\" Type=\"" +
      rel_ns +
      "/worksheet\" Target=\"../book/sheets/two.xml\"/>"
      "</Relationships>";
  std::string many;
  // Neither rows nor cells carry a reference here, so their positions must be counted: the first
  // row is 1 and its only cell is in column A.
  for (int r = 1; r <= 3000; ++r) {
    many += "<x:row><x:c><x:v>" + std::to_string(r) + "</x:v></x:c></x:row>";
  }
  parts["book/sheets/one.xml"] =
      "<x:worksheet xmlns:x=\"" + main_ns + "\"><x:sheetData>" + many + "</x:sheetData></x:worksheet>";
  // The first stored row is number 3, so two empty rows must be delivered ahead of it, and B3
  // leaves a gap at column A.
  parts["book/sheets/two.xml"] =
      "<worksheet xmlns=\"" + main_ns +
      "\"><sheetData><row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t>z</t></is></c>"
      "</row></sheetData></worksheet>";
  tavel::testing::write_zip(dir / "o.xlsx", parts);

  Workbook wb(dir / "o.xlsx");
  EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"Zeta", "Alpha"}));
  const auto zeta = all_rows(wb, "Zeta");
  ASSERT_EQ(zeta.size(), 3u);
  EXPECT_TRUE(zeta[0].cells.empty());
  EXPECT_EQ(dense(zeta[2]), (std::vector<Value>{std::monostate{}, std::string("z")}));

  std::vector<std::int64_t> seen;
  // Returning false stops the reading after the current row. Row 10 is recorded before its
  // callback returns false, hence ten entries out of 3000 rows.
  wb.read_rows("Alpha", [&](const SheetRow& row) {
    seen.push_back(row.number);
    EXPECT_EQ(dense(row), std::vector<Value>{static_cast<double>(row.number)});
    return row.number < 10;
  });
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_THROW(wb.read_rows("Missing", [](const SheetRow&) { return true; }), xlsx::Error);
  // After close the sheet name is still a valid one, but reading has to fail with an xlsx::Error.
  wb.close();
  EXPECT_THROW(wb.read_rows("Alpha", [](const SheetRow&) { return true; }), xlsx::Error);
}

TEST(XlsxReader, RowsAreHeldSparsely) {
  tavel::testing::TempDir dir;
  // Whole-row formatting leaves a cell in the last column of every row; cells may
  // also come out of order or twice, the later one winning.
  std::string data;
  // Two cells per row span 16384 columns. Stored densely, 2000 such rows would need over 32
  // million values in place of 4000.
  for (int r = 1; r <= 2000; ++r) {
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"XFD" + n +
            "\" t=\"inlineStr\"><is><t>far</t></is></c></row>";
  }
  // C2001 appears twice and out of order, so 4 replaces 3 and A must sort ahead of it. B2001 has a
  // style but no value and must leave no cell behind.
  data +=
      "<row r=\"2001\"><c r=\"C2001\"><v>3</v></c><c r=\"A2001\"><v>1</v></c><c r=\"C2001\"><v>4</v></c>"
      "<c r=\"B2001\" s=\"0\"/></row>";
  tavel::testing::RawWorkbook book;
  book.sheets = {{"S", data}};
  tavel::testing::write_raw_workbook(dir / "wide.xlsx", book);
  // The temporary Workbook lives only until the end of this statement; the checks below work on
  // the copied rows.
  const auto rows = all_rows(Workbook(dir / "wide.xlsx"), "S");
  ASSERT_EQ(rows.size(), 2001u);
  // Columns count from zero, so XFD, the 16384th column, has index 16383.
  const std::vector<xlsx::Cell> first = {{0, 1.0}, {16383, std::string("far")}};
  EXPECT_EQ(rows[0].cells, first);
  // A lookup by column finds the stored cell by its column number, not its position in the vector;
  // a column with no cell yields an empty value.
  EXPECT_EQ(xlsx::cell_at(rows[0], 16383), Value(std::string("far")));
  EXPECT_EQ(xlsx::cell_at(rows[0], 5), Value());
  const std::vector<xlsx::Cell> reordered = {{0, 1.0}, {2, 4.0}};
  EXPECT_EQ(rows[2000].cells, reordered);
}

TEST(XlsxReader, BrokenFilesRaiseNamedErrors) {
  tavel::testing::TempDir dir;
  tavel::testing::write_file(dir / "text.xlsx", "not a workbook\n");
  tavel::testing::write_zip(dir / "empty.xlsx", {{"hello.txt", "hi"}});
  tavel::testing::RawWorkbook bad;
  // The c element is never closed, so the mismatch appears only when the sheet's own XML is
  // parsed.
  bad.sheets = {{"S", "<row><c><v>1</v></row>"}};
  tavel::testing::write_raw_workbook(dir / "badxml.xlsx", bad);

  // The file nothing.xlsx is never created. A file that does not exist and one that is not a zip
  // archive report the same kind, while a readable archive without the workbook parts reports
  // MissingPart.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text.xlsx", "ZipError"}, {"empty.xlsx", "MissingPart"}, {"nothing.xlsx", "ZipError"}};
  for (const auto& [name, kind] : cases) {
    try {
      Workbook wb(dir / name);
      // Reached only if the constructor did not throw. It records the failure without ending the
      // loop, so the remaining files are still checked.
      ADD_FAILURE() << name << " opened";
    } catch (const xlsx::Error& e) {
      EXPECT_EQ(e.kind(), kind) << name << ": " << e.what();
    }
  }
  // Opening sits outside the try block on purpose of the check: the workbook itself must open, and
  // the error must come from reading the sheet.
  Workbook wb(dir / "badxml.xlsx");
  try {
    all_rows(wb, "S");
    ADD_FAILURE() << "bad XML read";
  } catch (const xlsx::Error& e) {
    EXPECT_EQ(e.kind(), "XmlError");
  }
}

TEST(XlsxRead, APartInAnotherEncodingIsReadAndADocumentTypeRefused) {
  tavel::testing::TempDir dir;
  tavel::testing::RawWorkbook book;
  // The single byte E9 is é in ISO-8859-1 but is not valid UTF-8 by itself. The reader must honour
  // the declared encoding and deliver the UTF-8 bytes C3 A9.
  const std::string cafe = "<row r=\"1\"><c t=\"inlineStr\"><is><t>caf\xE9</t></is></c></row>";
  const std::string entity = "<row r=\"1\"><c t=\"inlineStr\"><is><t>&x;</t></is></c></row>";
  // Both sheets share one workbook, which shows that the document type in the second does not
  // prevent opening the file or reading the first.
  book.sheets = {
      {"Latin", cafe, false, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"},
      {"Typed", entity, false, "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY x \"boom\">]>"},
  };
  tavel::testing::write_raw_workbook(dir / "book.xlsx", book);
  Workbook wb(dir / "book.xlsx");
  const auto rows = all_rows(wb, "Latin");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(cell_at(rows[0], 0), Value(std::string("caf\xC3\xA9")));
  try {
    all_rows(wb, "Typed");
    ADD_FAILURE() << "a document type was read";
  } catch (const xlsx::Error& e) {
    EXPECT_EQ(e.kind(), "XmlError");
  }
}

// ---- real workbooks against LibreOffice's reading of them ----

namespace {

// Walks the text one character at a time, with quoted telling whether commas and line breaks are
// data or separators. The line a,"b""c" yields the two fields a and b"c. An empty line yields a
// row with one empty field, so row positions stay aligned with the sheet.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // The doubled quote must be tested before the single one, or the first half of an escaped
      // quote would end the field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
      // Remembers that a field was begun even if it stays empty: a final line holding only "" with
      // no line break would otherwise be lost.
      any = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      any = false;
    } else if (c != '\r') {
      // Carriage returns outside quotes are dropped, so CRLF and LF files parse alike; inside
      // quotes they are kept as data.
      field += c;
      any = true;
    }
  }
  // Adds a last line that has no line break. After a closing line break all three conditions are
  // false and no extra row appears.
  if (any || !field.empty() || !row.empty()) {
    row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

// LibreOffice writes dates as the cell's format shows them (MM/DD/YYYY,
// YYYY-MM-DD, with or without a time); compare the fields it shows.
bool same_date(const DateTime& ours, const std::string& theirs) {
  static const std::regex us(R"(^(\d{2})/(\d{2})/(\d{2}|\d{4})(?: (\d{1,2}):(\d{2})(?::(\d{2}))?)?$)");
  static const std::regex iso(R"(^(\d{4})-(\d{2})-(\d{2})(?: (\d{2}):(\d{2}):(\d{2}))?$)");
  static const std::regex time(R"(^(\d+):(\d{2})(?::(\d{2}))?$)");
  std::smatch m;
  // Reads from the latest match, so it may be called only after a successful one. An optional
  // group that took no part gives an empty string, on which std::stoi throws; hence the matched
  // checks before the time fields.
  auto num = [&](int i) { return std::stoi(m[i].str()); };
  if (std::regex_match(theirs, m, us)) {
    // Two-digit years pivot at 30: 29 becomes 2029 and 30 becomes 1930.
    const int year = m[3].length() == 2 ? 1900 + num(3) + (num(3) < 30 ? 100 : 0) : num(3);
    if (!ours.has_date || ours.month != num(1) || ours.day != num(2) || ours.year != year) return false;
    // Only what the text shows is compared, so a display without seconds accepts any stored
    // second.
    if (m[4].matched && (ours.hour != num(4) || ours.minute != num(5))) return false;
    return !m[6].matched || ours.second == num(6);
  }
  if (std::regex_match(theirs, m, iso)) {
    if (!ours.has_date || ours.year != num(1) || ours.month != num(2) || ours.day != num(3)) return false;
    return !m[4].matched || (ours.hour == num(4) && ours.minute == num(5) && ours.second == num(6));
  }
  if (std::regex_match(theirs, m, time)) {
    // Elapsed-time formats show hours past 24 ([hh]:mm:ss).
    const int days = ours.has_date ? ours.day : 0;
    // Both sides are taken modulo 24, so whole days drop out: a shown 27:15 matches a stored hour
    // 3 and minute 15.
    return (ours.hour + 24 * (ours.has_date ? days : 0)) % 24 == num(1) % 24 && ours.minute == num(2) &&
           (!m[3].matched || ours.second == num(3));
  }
  return false;
}

// The stored type picks the comparison, so text that merely looks alike is not enough: a stored
// number needs a field that parses completely, and an empty cell needs an empty field.
bool same_value(const Value& ours, const std::string& theirs) {
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return theirs.empty();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v == theirs;
        } else if constexpr (std::is_same_v<T, double>) {
          char* end = nullptr;
          const double d = std::strtod(theirs.c_str(), &end);
          // An empty field needs its own test, because strtod would return 0 with end already at
          // the terminator and the field would pass for a zero.
          if (theirs.empty() || *end != '\0') return false;
          // The tolerance is relative above 1 and absolute below it: 45000 may differ by 4.5e-8,
          // while values near zero may differ by 1e-12.
          return std::fabs(d - v) <= 1e-12 * std::max(1.0, std::fabs(v));
        } else if constexpr (std::is_same_v<T, bool>) {
          return theirs == (v ? "TRUE" : "FALSE");
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return same_date(v, theirs);
        } else {
          return v.code == theirs;
        }
      },
      ours);
}

std::string describe(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "(empty)";
        if constexpr (std::is_same_v<T, std::string>) return "text \"" + x + "\"";
        if constexpr (std::is_same_v<T, double>) return "number " + std::to_string(x);
        if constexpr (std::is_same_v<T, bool>) return x ? "bool true" : "bool false";
        if constexpr (std::is_same_v<T, DateTime>) return "date " + xlsx::to_text(x);
        if constexpr (std::is_same_v<T, ErrorValue>) return "error " + x.code;
        // Reached only for a type with no branch above; an alternative added to Value without one
        // would print as nothing.
        return "";
      },
      v);
}

// Where LibreOffice does not show what the workbook stores, the expected value
// and the reason; nothing for an ordinary cell.
struct Exception {
  Value ours;
  std::string why;
};

// Rows and columns count from zero here, as in the calling loop, so row 3 is the sheet's fourth
// row.
std::optional<Exception> libreoffice_differs(const std::string& csv, std::size_t row, std::size_t col) {
  // LibreOffice recalculates these formulas and shows its own results; the
  // workbook stores Excel's.
  if (csv == "calamine_errors-Feuil1.csv" && col == 0 && row >= 3 && row <= 6) {
    // Indexed by row - 3, which the condition keeps between 0 and 3: row 3 expects #NULL! and row
    // 6 expects #N/A.
    const char* stored[] = {"#NULL!", "#REF!", "#NUM!", "#N/A"};
    return Exception{ErrorValue{stored[row - 3]}, "recalculated by LibreOffice"};
  }
  // Truth values in a date-formatted column: LibreOffice shows them as days 1 and 0.
  if ((csv == "calamine_pivots-DataSheet.csv" || csv == "calamine_pivots-DataSheet2.csv") && col == 7 &&
      row >= 1 && row <= 10) {
    // The comparison itself is the expected truth value: true for rows 1 to 5 and false for rows 6
    // to 10.
    return Exception{row <= 5, "truth value shown as a date by LibreOffice"};
  }
  return std::nullopt;
}

// LibreOffice rebuilds pivot tables in its own layout; their stored cells are
// read (and must not fail) but not compared.
bool rebuilt_by_libreoffice(const std::string& csv) {
  return csv.rfind("calamine_pivots-PivotSheet", 0) == 0;
}

// Returns one past the last row with a non-empty field. Empty rows in between count, trailing ones
// do not: text in rows 0 and 2 of five gives 3.
std::size_t rows_with_text(const std::vector<std::vector<std::string>>& rows) {
  std::size_t n = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const auto& f : rows[r]) {
      if (!f.empty()) n = r + 1;
    }
  }
  return n;
}

}  // namespace

TEST(XlsxRealData, EveryWorkbookMatchesLibreOffice) {
  TAVEL_REQUIRE_REALDATA(realdata);
  const fs::path expected_dir = tavel::testing::source_dir() / "tests/intake/data/libreoffice";
  ASSERT_TRUE(fs::is_directory(expected_dir));

  std::vector<fs::path> books;
  for (const auto& e : fs::recursive_directory_iterator(realdata / "xlsx")) {
    if (e.path().extension() == ".xlsx") books.push_back(e.path());
  }
  // Directory iteration has no defined order; sorting makes the order of comparisons and failures
  // repeatable.
  std::sort(books.begin(), books.end());
  // Guards against a nearly empty data folder, with which the loop below would pass without
  // checking much.
  ASSERT_GE(books.size(), 14u);
  std::size_t compared = 0;
  for (const auto& path : books) {
    SCOPED_TRACE(path.filename().string());
    Workbook wb(path);
    for (const auto& sheet : wb.sheet_names()) {
      // Joins the workbook's stem and the sheet name, for example calamine_errors-Feuil1.csv. The
      // exception lists above match on these names, so renaming a file means changing them too.
      const std::string csv_name = path.stem().string() + "-" + sheet + ".csv";
      const fs::path csv_path = expected_dir / csv_name;
      ASSERT_TRUE(fs::exists(csv_path)) << csv_name;
      const auto expected = parse_csv(tavel::testing::read_file(csv_path));
      const auto rows = all_rows(wb, sheet);
      // Must stay after the read above, so that an error in a pivot sheet still fails the test.
      if (rebuilt_by_libreoffice(csv_name)) continue;
      // LibreOffice drops trailing empty rows; we may deliver styled empty rows.
      std::size_t rows_with_values = 0;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!rows[r].cells.empty()) rows_with_values = r + 1;
      }
      EXPECT_EQ(rows_with_values, rows_with_text(expected)) << csv_name;
      // Runs to the longer of the two sides, and the width below does the same for columns. A
      // position that one side lacks counts as empty, so surplus content on either side is
      // reported.
      for (std::size_t r = 0; r < std::max(rows.size(), expected.size()); ++r) {
        const std::vector<Value> values = r < rows.size() ? dense(rows[r]) : std::vector<Value>{};
        const std::size_t width = std::max(values.size(), r < expected.size() ? expected[r].size() : 0);
        for (std::size_t c = 0; c < width; ++c) {
          const Value ours = c < values.size() ? values[c] : Value{};
          const std::string theirs = r < expected.size() && c < expected[r].size() ? expected[r][c] : "";
          // A listed exception replaces the ordinary comparison and demands exactly the stored
          // value, so these cells are still checked.
          if (const auto k = libreoffice_differs(csv_name, r, c)) {
            EXPECT_EQ(ours, k->ours) << csv_name << " R" << r + 1 << "C" << c + 1 << " (" << k->why << ")";
          } else {
            EXPECT_TRUE(same_value(ours, theirs)) << csv_name << " R" << r + 1 << "C" << c + 1 << ": ours "
                                                  << describe(ours) << ", LibreOffice \"" << theirs << "\"";
          }
          ++compared;
        }
      }
    }
  }
  // Keeps the test from passing on almost no data. The count includes empty cells and listed
  // exceptions, but no pivot sheets.
  EXPECT_GT(compared, 1000u);
}
