/*
 * Checks how script workbooks become rows: headings are normalised and mapped to fixed Japanese
 * column names, cell values are turned into text, one worksheet is chosen per workbook, and
 * several workbooks are merged with notes on what happened. Tests write .xlsx files into a scratch
 * folder, using Grid for ordinary tables and RawWorkbook where the exact XML matters, and then
 * read them back. An unusable workbook is reported as text in skipped or in a note rather than as
 * an exception, so the others can still be read.
 */
#include "tavel/intake/sheet.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/language.hpp"
#include "support/testing.hpp"
#include "tavel/i18n/messages.hpp"
#include "tavel/intake/xlsx.hpp"
#include "tavel/util/xml_reader.hpp"
#include "xlsx_fixtures.hpp"

namespace fs = std::filesystem;
using namespace tavel::intake;
using tavel::testing::blank;
using tavel::testing::Grid;
using tavel::testing::Language;
using tavel::testing::number;
using tavel::testing::text;
using tavel::testing::write_workbook;

namespace {

// Makes text cells throughout, so "1" from here is a string. Rows that need a real number or an
// empty cell use number() and blank() instead.
std::vector<tavel::testing::Cell> cells(std::initializer_list<const char*> texts) {
  std::vector<tavel::testing::Cell> out;
  for (const char* t : texts) out.push_back(text(t));
  return out;
}

// The first four are the required columns. "メモ1" is optional and is read back under its canonical
// name "メモ1_内容".
const std::vector<tavel::testing::Cell> HEAD = cells({"クリップ名", "カット", "テイク", "判定", "メモ1"});

// Converts to std::string so that comparisons look at the characters and not at the addresses of
// the literals.
std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

}  // namespace

TEST(SheetHeadings, Normalize) {
  // Full-width letters and spaces fold to their ASCII forms, case is dropped ("ß" becomes "ss"),
  // and spaces, underscores and hyphens vanish. That is how "Memo__1 -- Content" ends up as
  // "memo1content".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Clip name", "clipname"},
      {"CLIP_NAME", "clipname"},
      {"clip-name", "clipname"},
      {"ＣＬＩＰ　ＮＡＭＥ", "clipname"},
      {" Clip \t name\n", "clipname"},
      {"メモ１", "メモ1"},
      {"Memo__1 -- Content", "memo1content"},
      {"Straße", "strasse"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_header(in), out) << in;
}

TEST(SheetHeadings, CanonicalColumn) {
  // A heading may hold two names separated by a slash of either width or by line breaks. The
  // pieces are tried in turn, so "Unknown / Take" still finds テイク. "/" has nothing but empty
  // pieces and gives no column. "Memo 1" maps to a name with a suffix, while "memo3" maps to plain
  // "メモ3".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"クリップ名", "クリップ名"},
      {"Clip", "クリップ名"},
      {"ｃｌｉｐ＿ｎａｍｅ", "クリップ名"},
      {"クリップ名 / Clip", "クリップ名"},
      {"Clip／クリップ名", "クリップ名"},  // full-width slash
      {"Cut\nカット", "カット"},
      {"Cut\r\n\r\nカット", "カット"},
      {"  Take  ", "テイク"},
      {"JUDGE", "判定"},
      {"Audio", "音声ファイル"},
      {"Audio File", "音声ファイル"},
      {"Memo 1", "メモ1_内容"},
      {"メモ１", "メモ1_内容"},
      {"メモ1_内容", "メモ1_内容"},
      {"Memo2 Difference", "メモ2_違い"},
      {"memo3", "メモ3"},
      {"Note", "備考"},
      {"備考 / Notes", "備考"},
      {"Unknown / Take", "テイク"},  // the first piece that is known
      {"Scene", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonical_column(in), out) << in;
}

TEST(SheetHeadings, EveryAliasMapsToItsOwnColumn) {
  // canonical_column() returns a single name, so a heading listed under two columns would fail for
  // one of them. The loop therefore also guards against aliases that collide after normalising.
  for (const auto& [canonical, headings] : ALIASES()) {
    for (const auto& h : headings) EXPECT_EQ(canonical_column(h), canonical) << h;
  }
  // Pins the number of columns, so adding or removing one has to be repeated here.
  EXPECT_EQ(ALIASES().size(), 10u);
  EXPECT_EQ(canonical_column("カメラ / Camera"), "カメラ");
}

TEST(SheetCells, TextOfEveryKind) {
  using tavel::intake::xlsx::DateTime;
  using tavel::intake::xlsx::Value;
  // Whole numbers lose their fraction and negative zero its sign; other values keep enough digits
  // to read back exactly, as 0.1 + 0.2 shows. Text is trimmed at both ends, including the
  // ideographic space U+3000, but inner line breaks stay. A DateTime whose first member is false
  // is written as a time alone, and its date fields are ignored.
  const std::vector<std::pair<Value, std::string>> cases = {
      {std::monostate{}, ""},
      {12.0, "12"},
      {12.5, "12.5"},
      {-3.0, "-3"},
      {-0.0, "0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {1e-05, "1e-05"},
      {123456.789, "123456.789"},
      {true, "True"},
      {false, "False"},
      {std::string("  A001 "), "A001"},
      {std::string("\u3000A001\u3000\n"), "A001"},
      {std::string("two\nlines"), "two\nlines"},
      {DateTime{true, 2023, 3, 15, 0, 0, 0}, "2023-03-15 00:00:00"},
      {DateTime{false, 1900, 1, 1, 6, 5, 4}, "06:05:04"},
      {tavel::intake::xlsx::ErrorValue{"#N/A"}, "#N/A"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(cell_text(value), expected) << expected;
}

TEST(SheetReader, HeadingBelowTitleRows) {
  tavel::testing::TempDir dir;
  // The title is in row 1, row 2 is empty and the heading is in row 3, so the first data row is
  // row 4 as Excel counts them.
  write_workbook(
      dir / "day1.xlsx",
      {{"SCRIPT", Grid{cells({"撮影 1日目"}),
                       {},
                       HEAD,
                       {text("A001C002"), text("C6"), number(3.0), text("OK")},
                       {text(" A001C003 "), text("C6"), number(12.5), text("NG"), text("ピン甘")}}}});
  const SheetData data = read_sheet(dir / "day1.xlsx");
  EXPECT_EQ(data.skipped, "");
  EXPECT_TRUE(data.missing_columns.empty());
  // The empty row 2 lies above the heading and is not counted; blank rows count from below the
  // heading.
  EXPECT_EQ(data.blank_rows, 0);
  ASSERT_EQ(data.rows.size(), 2u);
  const Row& first = data.rows[0];
  EXPECT_EQ(first.excel_row, 4);
  // Despite its name, sheet_name holds the file name of the workbook and not the worksheet name
  // "SCRIPT".
  EXPECT_EQ(first.sheet_name, "day1.xlsx");
  EXPECT_EQ(clip(first), "A001C002");
  EXPECT_EQ(get(first, "テイク"), "3");
  EXPECT_EQ(get(first, "メモ1_内容"), "");  // recognised column, empty cell
  EXPECT_EQ(first.values.count("メモ1_内容"), 1u);
  EXPECT_EQ(first.values.count("備考"), 0u);  // no such heading
  // The absent 備考 column is not reported, because missing deals with required columns.
  EXPECT_TRUE(first.missing.empty());
  EXPECT_EQ(data.rows[1].excel_row, 5);
  EXPECT_EQ(clip(data.rows[1]), "A001C003");
  EXPECT_EQ(get(data.rows[1], "テイク"), "12.5");
  EXPECT_EQ(get(data.rows[1], "メモ1_内容"), "ピン甘");
}

TEST(SheetReader, RowsColumnsAndBlanks) {
  tavel::testing::TempDir dir;
  write_workbook(dir / "s.xlsx",
                 {{"SCRIPT", Grid{cells({"Clip", "Cut", "Take", "Scene", "Memo1", "メモ１"}),
                                  {text("A1"), text("C1"), text("1"), blank(), text("left"), text("right")},
                                  {text("A2"), text("C1"), text("2"), blank(), text("left only")},
                                  {blank(), blank(), blank(), text("only unrecognised")},
                                  {},
                                  {blank(), blank(), blank(), blank(), blank(), text("memo only")},
                                  {text("A3")}}}});
  const SheetData data = read_sheet(dir / "s.xlsx");
  EXPECT_EQ(data.missing_columns, names({"判定"}));
  // These are rows 4 and 5. Row 4 does hold text, but under "Scene", which is not a known heading,
  // so it counts as blank just like the empty row 5.
  EXPECT_EQ(data.blank_rows, 2);
  ASSERT_EQ(data.rows.size(), 4u);
  // Two headings for one column: the rightmost gives the value, even when empty.
  EXPECT_EQ(get(data.rows[0], "メモ1_内容"), "right");
  // "left only" stands under the left-hand memo heading. The right-hand one wins although it has
  // no cell in this row, so the text is not used as a fallback.
  EXPECT_EQ(get(data.rows[1], "メモ1_内容"), "");
  EXPECT_EQ(data.rows[0].missing, names({"判定"}));
  EXPECT_EQ(data.rows[2].excel_row, 6);
  // A row's missing list covers empty required cells as well as absent columns. This row has
  // nothing but a memo, so all four are listed, and it is still kept as a row.
  EXPECT_EQ(data.rows[2].missing, names({"クリップ名", "カット", "テイク", "判定"}));
  EXPECT_EQ(data.rows[3].excel_row, 7);
  EXPECT_EQ(data.rows[3].missing, names({"カット", "テイク", "判定"}));
}

TEST(SheetReader, WorksheetChoice) {
  tavel::testing::TempDir dir;
  const Grid with_clip{HEAD, {text("A1"), text("C1"), text("1"), text("OK")}};
  const Grid without{cells({"Scene", "Shot"}), cells({"1", "2"})};
  // Ten empty rows push the heading to row 11 and the data to row 12.
  Grid late_heading(10);
  late_heading.push_back(HEAD);
  late_heading.push_back({text("A1"), text("C1"), text("1"), text("OK")});
  write_workbook(dir / "takes.xlsx", {{"Info", without}, {"Takes", with_clip}});
  write_workbook(dir / "none.xlsx", {{"Info", without}, {"Other", late_heading}});
  write_workbook(dir / "script11.xlsx", {{"Takes", with_clip}, {"SCRIPT", late_heading}});
  write_workbook(dir / "lower.xlsx", {{"Info", without}, {"script", with_clip}});
  write_workbook(dir / "empty.xlsx", {{"Takes", with_clip}, {"SCRIPT", Grid{}}});

  // No worksheet is called SCRIPT here, so the one with a clip-name heading is chosen even though
  // it comes second.
  const SheetData takes = read_sheet(dir / "takes.xlsx");
  EXPECT_EQ(takes.skipped, "");
  ASSERT_EQ(takes.rows.size(), 1u);
  EXPECT_EQ(takes.rows[0].excel_row, 2);

  // The heading in row 11 is beyond the search: a sheet named otherwise is not chosen.
  EXPECT_EQ(read_sheet(dir / "none.xlsx").skipped,
            "シート 'SCRIPT' も「クリップ名」の列も無い（シート: Info, Other）");

  // SCRIPT is taken by name; row 1 becomes the heading row and holds nothing known.
  const SheetData script11 = read_sheet(dir / "script11.xlsx");
  EXPECT_EQ(script11.skipped, "");
  EXPECT_EQ(script11.missing_columns, names({"クリップ名", "カット", "テイク", "判定"}));
  EXPECT_TRUE(script11.rows.empty());
  // Rows 2 to 12 make eleven. Rows 11 and 12 do contain text, but row 1 was taken as the heading
  // row and gave no known column, so nothing below it can count as filled.
  EXPECT_EQ(script11.blank_rows, 11);

  // This worksheet also has a clip heading in row 1, so the case shows that a lower-case name does
  // no harm, not which rule picked it.
  const SheetData lower = read_sheet(dir / "lower.xlsx");
  EXPECT_EQ(lower.skipped, "");
  EXPECT_EQ(lower.rows.size(), 1u);

  // The name SCRIPT wins even when that worksheet is empty; the filled "Takes" beside it is not
  // used instead.
  EXPECT_EQ(read_sheet(dir / "empty.xlsx").skipped, "空の表");
  // A worksheet named by the caller is used even without a single known heading. The result then
  // shows up as missing columns.
  EXPECT_EQ(read_sheet(dir / "takes.xlsx", "Info").missing_columns,
            names({"クリップ名", "カット", "テイク", "判定"}));
}

TEST(SheetReader, OnlySurvivingColumnsDecideBlankRows) {
  tavel::testing::TempDir dir;
  // Memo1 is overwritten by the メモ１ heading further right; text under it alone
  // does not make a row.
  write_workbook(dir / "s.xlsx", {{"SCRIPT", Grid{cells({"Clip", "Memo1", "メモ１"}),
                                                  {blank(), text("overwritten")},
                                                  {blank(), text("overwritten"), text("kept")}}}});
  const SheetData data = read_sheet(dir / "s.xlsx");
  // Row 2 has text only under the overwritten heading and is dropped as blank. Row 3 has text
  // under the surviving one as well, so it is the one row left.
  EXPECT_EQ(data.blank_rows, 1);
  ASSERT_EQ(data.rows.size(), 1u);
  EXPECT_EQ(data.rows[0].excel_row, 3);
  EXPECT_EQ(get(data.rows[0], "メモ1_内容"), "kept");
}

// Workbooks built to hang or exhaust the reader: each is refused with a note that
// names it, and the workbook beside it is still read.
TEST(SheetReader, HostileWorkbooksAreRefusedAlone) {
  Language ja("ja");
  const std::string head = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Clip</t></is></c></row>";
  // One character more than a cell may hold, for the cases just over the limit.
  const std::string too_long(tavel::intake::xlsx::MAX_CELL_CHARS + 1, 'x');
  std::string escaped_at_limit;
  // "_x0041_" is the workbook format's escape for the letter A, seven characters for one. The
  // decoded text is exactly at the limit while the stored text is seven times as long, so the
  // limit has to be applied to the decoded length.
  for (std::size_t i = 0; i < tavel::intake::xlsx::MAX_CELL_CHARS; ++i) escaped_at_limit += "_x0041_";
  struct Case {
    const char* name;
    std::string sheet_data;
    std::string shared_strings;
    const char* kind;            // empty: read normally
    const char* memo = nullptr;  // the memo read from the first row, where it matters
  };
  // Well-formed, but deeper than the reader goes.
  std::string nested = "<t>x</t>";
  // MAX_DEPTH elements are wrapped round the text, and the cell's own enclosing elements come on
  // top, so the cap is passed before the innermost <t> is reached.
  for (int i = 0; i < tavel::util::xml::MAX_DEPTH; ++i) nested = "<r>" + nested + "</r>";
  const std::string memo_head =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Clip</t></is></c>"
      "<c r=\"B1\" t=\"inlineStr\"><is><t>Memo1</t></is></c></row>";
  // The grid ends at row 1048576 and column XFD, and the cases sit on both sides of that edge. A
  // cell without a reference takes the place after the previous one, so the cell following XFD2
  // falls outside. The long attribute makes a single tag of about 3 MiB. XML reads CR LF and a
  // lone CR as one line feed, which gives the memo its three plain lines.
  const std::vector<Case> cases = {
      {"row far beyond the grid", head + "<row r=\"9000000000000\"><c><v>1</v></c></row>", "",
       "DamagedSheet"},
      {"row just beyond the grid", head + "<row r=\"1048577\"><c><v>1</v></c></row>", "", "DamagedSheet"},
      {"row number that is no number", head + "<row r=\"1e99\"><c><v>1</v></c></row>", "", "DamagedSheet"},
      {"cell beyond column XFD", head + "<row r=\"2\"><c r=\"XFE2\"><v>1</v></c></row>", "", "DamagedSheet"},
      {"unnumbered cells past XFD", head + "<row r=\"2\"><c r=\"XFD2\"><v>1</v></c><c><v>2</v></c></row>", "",
       "DamagedSheet"},
      {"inline text over the cell limit",
       head + "<row r=\"2\"><c t=\"inlineStr\"><is><t>" + too_long + "</t></is></c></row>", "",
       "CellTooLong"},
      {"stored formula text over the cell limit",
       head + "<row r=\"2\"><c t=\"str\"><f>x</f><v>" + too_long + "</v></c></row>", "", "CellTooLong"},
      {"shared string far over the cell limit", head, "<si><t>" + std::string(300000, 'y') + "</t></si>",
       "CellTooLong"},
      {"last row and column of the grid",
       head + "<row r=\"1048576\"><c r=\"A1048576\" t=\"inlineStr\"><is><t>edge</t></is></c>"
              "<c r=\"XFD1048576\"><v>1</v></c></row>",
       "", ""},
      {"escaped text at the cell limit",
       head + "<row r=\"2\"><c t=\"inlineStr\"><is><t>" + escaped_at_limit + "</t></is></c></row>", "", ""},
      {"elements nested past the cap inside a cell",
       head + "<row r=\"2\"><c t=\"inlineStr\"><is>" + nested + "</is></c></row>", "", "XmlError"},
      {"a tag cut across many pieces",
       head + "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\" x=\"" + std::string(3 << 20, 'y') +
           "\"><is><t>A002</t></is></c></row>",
       "", ""},
      {"CR LF in a memo",
       memo_head + "<row r=\"2\"><c t=\"inlineStr\"><is><t>A002</t></is></c>"
                   "<c t=\"inlineStr\"><is><t>first\r\nsecond\rthird</t></is></c></row>",
       "", "", "first\nsecond\nthird"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tavel::testing::TempDir dir;
    tavel::testing::RawWorkbook hostile;
    hostile.sheets = {{"SCRIPT", c.sheet_data}};
    hostile.shared_strings = c.shared_strings;
    tavel::testing::write_raw_workbook(dir / "a_hostile.xlsx", hostile);
    // The prefixes fix the order of the merge: paths are sorted, so rows from a_hostile.xlsx come
    // first and the row of b_good.xlsx is last. The checks on rows.back() and rows.front() depend
    // on this.
    write_workbook(dir / "b_good.xlsx", {{"SCRIPT", Grid{cells({"Clip"}), {text("A001")}}}});

    const SheetRows merged = read_sheets({dir / "a_hostile.xlsx", dir / "b_good.xlsx"});
    ASSERT_FALSE(merged.rows.empty());
    EXPECT_EQ(clip(merged.rows.back()), "A001");
    std::vector<std::string> skipped;
    for (const auto& note : merged.notes) {
      // Other notes are expected too, since these sheets have few of the required columns. Only
      // the refusals are collected for comparison.
      if (note.starts_with("表として読まなかった")) skipped.push_back(note);
    }
    // An empty kind starts with the terminating null, so this is false for the workbooks that
    // should be read normally.
    if (*c.kind) {
      EXPECT_EQ(merged.rows.size(), 1u);
      EXPECT_EQ(skipped, std::vector<std::string>{std::string("表として読まなかったファイル a_hostile.xlsx: "
                                                              "表として読めません（") +
                                                  c.kind + "）"});
    } else {
      EXPECT_EQ(merged.rows.size(), 2u);
      // front() on an empty vector would be undefined, but a streamed message is evaluated only
      // when the check fails, and then skipped has an entry.
      EXPECT_TRUE(skipped.empty()) << skipped.front();
      if (c.memo) {
        EXPECT_EQ(get(merged.rows.front(), "メモ1_内容"), c.memo);
      }
    }
  }
}

TEST(SheetReader, UnreadableFilesAreSkipped) {
  tavel::testing::TempDir dir;
  tavel::testing::write_file(dir / "notes.xlsx", "just text\n");
  // An old binary workbook starts with the compound-file signature.
  tavel::testing::write_file(dir / "old.xlsx",
                             std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  // An .xlsx file is a ZIP archive. Plain text, an old binary workbook and a file that does not
  // exist all fail at opening the archive, so they share one note.
  EXPECT_EQ(read_sheet(dir / "notes.xlsx").skipped, "表として読めません（ZipError）");
  EXPECT_EQ(read_sheet(dir / "old.xlsx").skipped, "表として読めません（ZipError）");
  EXPECT_EQ(read_sheet(dir / "absent.xlsx").skipped, "表として読めません（ZipError）");
}

TEST(SheetReader, DamagedWorksheetBesideTheScript) {
  tavel::testing::TempDir dir;
  tavel::testing::RawWorkbook book;
  // The damaged worksheet comes first, so the search for a clip heading meets it before it reaches
  // "Takes" and has to carry on.
  book.sheets = {{"Broken", "", true},
                 {"Takes",
                  "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Clip</t></is></c></row>"
                  "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>A1</t></is></c></row>"}};
  tavel::testing::write_raw_workbook(dir / "b.xlsx", book);
  const SheetData data = read_sheet(dir / "b.xlsx");
  EXPECT_EQ(data.skipped, "");
  ASSERT_EQ(data.rows.size(), 1u);
  EXPECT_EQ(clip(data.rows[0]), "A1");

  // The damaged worksheet itself, chosen by name, makes the workbook unreadable.
  EXPECT_EQ(read_sheet(dir / "b.xlsx", "Broken").skipped, "表として読めません（XmlError）");
}

TEST(SheetReader, DatesAndStoredFormulaResults) {
  tavel::testing::TempDir dir;
  tavel::testing::RawWorkbook book;
  // A cell's s attribute is an index into this list, counted from 0. Formats 14 and 20 are the
  // built-in date and time formats, so s="1" marks a date and s="2" a time.
  book.cell_xfs = "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"20\"/>";
  book.sheets = {{"SCRIPT",
                  "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Clip</t></is></c>"
                  "<c r=\"B1\" t=\"inlineStr\"><is><t>Take</t></is></c>"
                  "<c r=\"C1\" t=\"inlineStr\"><is><t>Notes</t></is></c>"
                  "<c r=\"D1\" t=\"inlineStr\"><is><t>Memo1</t></is></c></row>"
                  "<row r=\"2\"><c r=\"A2\" t=\"str\"><f>\"A\"&amp;\"1\"</f><v>A1</v></c>"
                  "<c r=\"B2\"><f>1+1</f></c><c r=\"C2\" s=\"1\"><v>45000</v></c>"
                  "<c r=\"D2\" s=\"2\"><v>0.5</v></c></row>"}};
  tavel::testing::write_raw_workbook(dir / "f.xlsx", book);
  const SheetData data = read_sheet(dir / "f.xlsx");
  ASSERT_EQ(data.rows.size(), 1u);
  EXPECT_EQ(clip(data.rows[0]), "A1");
  EXPECT_EQ(get(data.rows[0], "テイク"), "");  // formula without a stored result
  // A date is stored as a day count, and day 45000 is 15 March 2023. A whole number means
  // midnight, which is written out.
  EXPECT_EQ(get(data.rows[0], "備考"), "2023-03-15 00:00:00");
  // Half a day is noon. The value has no whole days, so the text is a time without a date.
  EXPECT_EQ(get(data.rows[0], "メモ1_内容"), "12:00:00");
}

TEST(SheetMerge, NotesAndDuplicates) {
  Language ja("ja");
  tavel::testing::TempDir dir;
  // "A003" in row 6 and "a003" in row 7 differ only in case and must count as the same clip. Row 4
  // has no clip name and row 5 is entirely empty, two situations that are treated differently.
  write_workbook(dir / "a" / "day1.xlsx",
                 {{"SCRIPT", Grid{HEAD,
                                  {text("A001"), text("C1"), text("1"), text("OK")},
                                  {text("A002"), text("C1"), text("2"), text("OK")},
                                  {blank(), text("C9"), text("1"), text("OK")},
                                  {},
                                  {text("A003"), text("C2"), text("1"), text("NG")},
                                  {text("a003"), text("C2"), text("2"), text("OK")}}}});
  write_workbook(dir / "a-b" / "day2.xlsx", {{"SCRIPT", Grid{cells({"Clip", "Cut", "Take"}),
                                                             {text("a001"), text("C1"), text("5")},
                                                             {blank(), text("C9"), text("2")},
                                                             {text("A004"), text("C3"), text("1")}}}});
  tavel::testing::write_file(dir / "a" / "broken.xlsx", "x");

  // Given in reverse: the reader sorts the paths itself (folder "a" before "a-b").
  const SheetRows merged =
      read_sheets({dir / "a-b" / "day2.xlsx", dir / "a" / "day1.xlsx", dir / "a" / "broken.xlsx"});
  // Notes follow the sorted paths: broken.xlsx, then day1.xlsx, both in "a", then day2.xlsx in
  // "a-b". For day1.xlsx the blank-row note precedes the duplicate, and for day2.xlsx the missing
  // column does. The duplicate notes use the later spelling of the clip name and give both places.
  const std::vector<std::string> expected_notes = {
      "表として読まなかったファイル broken.xlsx: 表として読めません（ZipError）",
      "day1.xlsx: 全列が空の行 1 行は無視した",
      "クリップ名 a003 が重複しています（day1.xlsx 6行目 と day1.xlsx 7行目）。後の day1.xlsx を使いました",
      "day2.xlsx: 必須列 判定 がヘッダにありません。その列は空欄として続けました",
      "クリップ名 a001 が重複しています（day1.xlsx 2行目 と day2.xlsx 2行目）。後の day2.xlsx を使いました",
  };
  EXPECT_EQ(merged.notes, expected_notes);
  std::vector<std::string> order;
  for (const auto& row : merged.rows) order.push_back(clip(row) + "/" + get(row, "テイク"));
  // A later duplicate replaces the earlier row but keeps its position, so "a001/5" from day2.xlsx
  // stands first, where A001 was. Rows without a clip name are not duplicates of each other: "/1"
  // and "/2" both remain.
  EXPECT_EQ(order, names({"a001/5", "A002/2", "/1", "a003/2", "/2", "A004/1"}));
  EXPECT_EQ(merged.rows[0].sheet_name, "day2.xlsx");
  // The replacement is complete, with no fields mixed in from the old row. The judgement "OK" from
  // day1.xlsx is gone, and 判定 is listed as missing because day2.xlsx has no such column.
  EXPECT_EQ(merged.rows[0].missing, names({"判定"}));
}

TEST(SheetMerge, BlankRowNoteFollowsLanguage) {
  Language en("en");
  tavel::testing::TempDir dir;
  // One workbook has a single blank row and the other has two, so that both the singular and the
  // plural wording are checked.
  write_workbook(dir / "one.xlsx", {{"SCRIPT", Grid{HEAD, {}, {text("A1")}}}});
  write_workbook(dir / "two.xlsx", {{"SCRIPT", Grid{HEAD, {}, {}, {text("A2")}}}});
  const SheetRows merged = read_sheets({dir / "one.xlsx", dir / "two.xlsx"});
  EXPECT_EQ(merged.notes, names({"one.xlsx: ignored 1 row with every column empty",
                                 "two.xlsx: ignored 2 rows with every column empty"}));
}

TEST(SheetMerge, NoSheetsAndOnlySkippedSheets) {
  Language ja("ja");
  // An empty list is not an error: it gives no rows and a note explaining what happens to the
  // clips.
  const SheetRows none = read_sheets({});
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.notes,
            names({"表が1枚もありません。全クリップを「カット不明」として1本のシーケンスにします"}));

  tavel::testing::TempDir dir;
  tavel::testing::write_file(dir / "bad.xlsx", "x");
  const SheetRows skipped = read_sheets({dir / "bad.xlsx"});
  // The note about having no sheets does not appear here. A sheet was given, even though it could
  // not be read, and the skip note stands alone.
  EXPECT_EQ(skipped.notes, names({"表として読まなかったファイル bad.xlsx: 表として読めません（ZipError）"}));
}

TEST(SheetMissingRequired, HeadingRowsOfAllSheetsTogether) {
  tavel::testing::TempDir dir;
  // These workbooks have headings and no data rows, so the answer has to come from the heading row
  // alone.
  write_workbook(dir / "clip_cut.xlsx", {{"SCRIPT", Grid{cells({"Clip", "Cut"})}}});
  write_workbook(dir / "take.xlsx", {{"Takes", Grid{{}, cells({"Take", "Clip"})}}});
  write_workbook(dir / "judge.xlsx", {{"SCRIPT", Grid{cells({"Judge"})}}});
  write_workbook(dir / "nothing.xlsx", {{"Info", Grid{cells({"Judge"})}}});
  tavel::testing::write_file(dir / "bad.xlsx", "x");

  EXPECT_EQ(missing_required({dir / "clip_cut.xlsx"}), names({"テイク", "判定"}));
  // The headings of both workbooks are pooled: クリップ名 and カット come from the first, テイク from the
  // second, and only 判定 is left over.
  EXPECT_EQ(missing_required({dir / "clip_cut.xlsx", dir / "take.xlsx"}), names({"判定"}));
  EXPECT_TRUE(missing_required({dir / "clip_cut.xlsx", dir / "take.xlsx", dir / "judge.xlsx"}).empty());
  // Workbooks without a usable worksheet, and unreadable ones, do not count.
  EXPECT_EQ(missing_required({dir / "nothing.xlsx", dir / "take.xlsx"}), names({"カット", "判定"}));
  // With no usable workbook the result is empty rather than all four names. An empty result
  // therefore does not prove that the required columns exist.
  EXPECT_TRUE(missing_required({dir / "bad.xlsx", dir / "nothing.xlsx"}).empty());
  EXPECT_TRUE(missing_required({}).empty());
}

TEST(SheetLabels, ColumnLabel) {
  // A column without an English label, such as "メモ3", keeps its own name in English too, and an
  // unknown name comes back unchanged.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"クリップ名", "en", "Clip"},       {"メモ1_内容", "en", "Memo1 Content"},
      {"メモ3", "en", "メモ3"},           {"備考", "en", "Notes"},
      {"クリップ名", "ja", "クリップ名"}, {"音声ファイル", "auto", "音声ファイル"},
      {"unknown", "en", "unknown"},
  };
  for (const auto& [name, lang, label] : cases) EXPECT_EQ(column_label(name, lang), label) << name << lang;
}

TEST(SheetRealData, EveryRealWorkbookReadsWithoutStopping) {
  // The macro introduces the variable realdata, the folder that the search below starts from.
  TAVEL_REQUIRE_REALDATA(realdata);
  std::vector<fs::path> books;
  for (const auto& e : fs::recursive_directory_iterator(realdata / "xlsx")) {
    // The comparison is exact, so a workbook ending in ".XLSX" would not be collected.
    if (e.path().extension() == ".xlsx") books.push_back(e.path());
  }
  // None of them is a script sheet: each is skipped with the note naming its worksheets.
  const SheetRows merged = read_sheets(books);
  // Each workbook must give exactly one note. If none were found the check would fail, because an
  // empty list produces a note of its own.
  EXPECT_EQ(merged.notes.size(), books.size());
  for (const auto& note : merged.notes) {
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // without scanning the whole note.
    EXPECT_EQ(note.rfind("表として読まなかったファイル ", 0), 0u) << note;
    // Matches the fixed middle part of the note, because the worksheet names after it differ from
    // workbook to workbook.
    EXPECT_NE(note.find("も「クリップ名」の列も無い（シート: "), std::string::npos) << note;
  }
}
