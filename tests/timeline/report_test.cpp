/*
 * Checks how analysed takes are turned into report.csv, report.md and report.html. Small builders
 * make in-memory results: one judged by edge motion, one never analysed, one judged by a vision
 * model, and variants with sync checks or LTC. The tests pass these to the row, section and page
 * functions and compare the text with exact strings, a golden file or picked lines. Later tests
 * write real files into a temporary folder and read them back. Wording depends on a process-wide
 * language setting, so tests that compare translated text run in a fixture that sets and restores
 * it.
 */
#include "tavel/timeline/report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "build_fixtures.hpp"
#include "support/testing.hpp"
#include "tavel/i18n/messages.hpp"
#include "tavel/intake/match.hpp"
#include "tavel/timeline/report_html.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using fixtures::row;
using ::testing::HasSubstr;
using ::testing::Not;

// The frame rate behind the expected numbers. Seconds are frames divided by it, so frame 48 is
// 2.002 s and frame 240 is 10.01 s, while timecode counts 24 frames to the second, so the same 48
// frames add exactly 00:00:02:00.
const timing::Rate RATE = timing::from_fps(23.976);

// The language is global state shared by the whole test program. A test that compares Japanese
// wording has to use this fixture, and a test that switches to English halfway relies on TearDown
// to stop the change leaking into the next one.
class Report : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_language("ja"); }
  void TearDown() override { i18n::set_language("auto"); }
};

// Either end may be empty, which stands for a detector that found no motion there; the edge table
// then prints its cells without numbers.
analysis::EdgeRecord edge(std::optional<analysis::EdgePoint> head, std::optional<analysis::EdgePoint> tail) {
  analysis::EdgeRecord e;
  e.head = std::move(head);
  e.tail = std::move(tail);
  return e;
}

// A usable take judged by the edge detector, with a timecode-synced WAV.
Result edge_take() {
  // In 48 and out 240 give a duration of 192 frames. The WAV is synced by timecode at offset
  // 86400, which is one hour of 3600 s at 24 frames, so that the number is easy to recognise in
  // the columns.
  auto s = fixtures::slate(48, 240);
  s.candidates = 3;
  s.edge = edge(analysis::EdgePoint{2.5, 0.91, "right", 3.2}, analysis::EdgePoint{9.75, 0.7, "left", 2.0});
  // The sheet's audio cell is left empty on purpose: the expected audio_file, T001.WAV, can then
  // come from nowhere but the synced WAV.
  Result r = fixtures::usable(row({{"クリップ名", "A001C002"},
                                   {"カット", "C6"},
                                   {"テイク", "3"},
                                   {"判定", "OK"},
                                   {"音声ファイル", ""}},
                                  5),
                              fixtures::video("/shoot/A001C002_0921.mov"), s,
                              fixtures::wav("/shoot/T001.WAV"), {"tc", 86400, "TC 01:00:00:00, exact"});
  // Lists are joined with " / " in one cell. The comma in the notes forces CSV quoting, and the
  // pipes must pass through the CSV unchanged but be escaped in a Markdown table cell.
  r.title_lines = {"C6 3 OK", "A|B"};
  r.notes = {"one, two", "pipe | note"};
  return r;
}

Result not_analyzed() {
  // No record, slate or media is set, just the sheet row, a status and notes. Columns that need an
  // analysis must therefore come out empty, while audio_file falls back to the name in the sheet,
  // T009.
  Result r;
  r.row = row({{"クリップ名", "A009C001"}, {"カット", "C7"}, {"テイク", "1"}, {"音声ファイル", "T009"}}, 6);
  r.status = {"not_analyzed"};
  r.notes = {"cache なし", "he said \"x\""};
  return r;
}

// A take judged by a vision model that has no price.
Result vision_take() {
  auto s = fixtures::slate(0, 100, "vision");
  s.in_method = "head_fallback";
  s.vision_calls = 2;
  s.input_tokens = 1500;
  s.output_tokens = 60;
  analysis::Judgment head;
  head.kind = "head";
  head.times = {12.3, 12.6, 12.9};
  // Times, flags and places are parallel lists, printed as a, b and c. A flag has three states:
  // true prints T, false prints f and an empty one prints a dash. The place "None visible" is
  // dropped from the report, and "a|b" tests pipe escaping inside a joined cell.
  head.flags = {true, false, std::nullopt};
  head.wheres = {"right edge", "None visible", "a|b"};
  head.verdict = false;
  analysis::Judgment tail;
  tail.kind = "tail";
  tail.times = {40.0};
  // The failed judgement has no flag, no place and no verdict, only an error. Its table row must
  // keep those cells empty and show the error in the last one.
  tail.flags = {std::nullopt};
  tail.wheres = {""};
  tail.error = "stop_reason=max_tokens";
  s.judgments = {head, tail};
  Result r = fixtures::usable(row({{"クリップ名", "B001C001"}, {"カット", "C8"}, {"テイク", "2"}}, 7),
                              fixtures::video("/shoot/B001C001.mov", 100, 2, std::nullopt), s);
  r.data->analyzer = "api:mystery-model";
  return r;
}

TEST_F(Report, CsvBytesWithBomCrLfAndMinimalQuoting) {
  const std::string csv = csv_text({edge_take(), not_analyzed()}, RATE);
  const std::string header =
      "sheet,excel_row,clip,cut,take,judge,status,media_file,in_frame,out_frame,in_tc,out_tc,duration_frames,"
      "in_method,out_method,in_frames,out_frames,onset_candidates,analyzer,analyzed_at,vision_calls,"
      "vision_input_tokens,vision_output_tokens,vision_cost_usd,audio_file,sync_method,sync_offset_frames,"
      "sync_detail,title_text,notes,drift_ppm,drift_end_ms,sync_check,sync_check_offset_frames,"
      "camera_tc_source,ltc_channel";
  const std::string first =
      "shoot.xlsx,5,A001C002,C6,3,OK,ok,A001C002_0921.mov,48,240,01:00:02:00,01:00:10:00,192,edge,edge,,,3,"
      "edge:0.565:1:1,2026-09-21T14:03:12+09:00,0,0,0,,T001.WAV,tc,86400,\"TC 01:00:00:00, exact\","
      "C6 3 OK / A|B,\"one, two / pipe | note\",,,,,container,";
  // Status is column 6 counting from 0, so 17 commas open the empty columns 7 to 23 and the next
  // one starts audio_file at 24. Notes follow at 29 and six more commas close the row at column
  // 35. Adding a column shifts these counts.
  const std::string second = "shoot.xlsx,6,A009C001,C7,1,,not_analyzed" + std::string(17, ',') +
                             ",T009,,,,,\"cache なし / he said \"\"x\"\"\",,,,,,";
  EXPECT_EQ(csv, "\xEF\xBB\xBF" + header + "\r\n" + first + "\r\n" + second + "\r\n");
}

// A take whose timecode placement the camera sound contradicted, and one
// whose recorder clock drifts.
std::vector<Result> checked_takes() {
  // The placed offset is moved to the sound's position along with the check record. The two
  // offsets, 86448 and 86400, differ by 48 frames, which is the difference the section reports.
  Result mismatch = edge_take();
  mismatch.data->sync.offset_frames = 86448;
  analysis::SyncCheckRecord m;
  m.status = "mismatch";
  m.offset_frames = 86448;
  m.tc_offset_frames = 86400;
  m.trust = "waveform";
  m.windows = 3;
  m.agreeing = 3;
  mismatch.data->sync_check = m;
  mismatch.status = {"ok", "tc_waveform_mismatch"};

  Result drifting = edge_take();
  drifting.row = row({{"クリップ名", "A001C003"}, {"カット", "C6"}, {"テイク", "4"}}, 7);
  analysis::SyncCheckRecord d;
  d.status = "verified";
  d.offset_frames = 86400;
  d.tc_offset_frames = 86400;
  d.windows = 8;
  d.agreeing = 8;
  // Both values have more digits than the report prints. 201.37 becomes 201.4, and -48.25, which
  // is an exact tie in binary, rounds to the even digit and becomes -48.2.
  d.drift_ppm = 201.37;
  d.drift_end_ms = -48.25;
  drifting.data->sync_check = d;
  drifting.status = {"ok", "drift"};

  Result quiet = edge_take();
  quiet.row = row({{"クリップ名", "A001C004"}, {"カット", "C6"}, {"テイク", "5"}}, 8);
  // No offset is set here, so sync_check_offset_frames stays empty although the status is filled.
  // The reason appears in the section's count as "unchecked (quiet)" and not in the CSV column.
  analysis::SyncCheckRecord q;
  q.status = "unchecked";
  q.reason = "quiet";
  quiet.data->sync_check = q;
  return {mismatch, drifting, quiet};
}

TEST_F(Report, SyncCheckColumnsFollowTheOriginalThirtyInOrder) {
  // Columns are addressed by position here and in the other tests, so a new one belongs at the
  // end. Indexes 30 to 33 hold the sync check, and 34 and 35 the timecode source and LTC channel.
  ASSERT_EQ(COLUMNS.size(), 36u);
  EXPECT_EQ(COLUMNS[29], "notes");
  EXPECT_EQ(
      std::vector<std::string_view>(COLUMNS.begin() + 30, COLUMNS.begin() + 34),
      (std::vector<std::string_view>{"drift_ppm", "drift_end_ms", "sync_check", "sync_check_offset_frames"}));
  const auto takes = checked_takes();
  auto tail = [](const ReportRow& r) { return std::vector<std::string>(r.begin() + 30, r.begin() + 34); };
  EXPECT_EQ(tail(report_row(takes[0], RATE)), (std::vector<std::string>{"", "", "mismatch", "86448"}));
  // Column 26 is the offset the WAV was really placed at, while column 33 is what the check
  // measured. They agree for this take because the sound's position was taken.
  EXPECT_EQ(report_row(takes[0], RATE)[26], "86448") << "the placed offset";
  EXPECT_EQ(tail(report_row(takes[1], RATE)),
            (std::vector<std::string>{"201.4", "-48.2", "verified", "86400"}));
  EXPECT_EQ(tail(report_row(takes[2], RATE)), (std::vector<std::string>{"", "", "unchecked", ""}));
  EXPECT_EQ(tail(report_row(edge_take(), RATE)), (std::vector<std::string>{"", "", "", ""}))
      << "an entry from before the check";
}

TEST_F(Report, SyncCheckSectionListsCountsMismatchesAndDrift) {
  // With no check record in any take the section is empty, heading included, so a report on older
  // entries gains nothing.
  EXPECT_TRUE(sync_check_section({edge_take(), not_analyzed()}).empty());
  EXPECT_EQ(sync_check_section(checked_takes()),
            (std::vector<std::string>{
                "## 同期チェック（カメラ音声で確かめた WAV の位置）",
                "",
                "- 件数: mismatch=1, unchecked (quiet)=1, verified=1",
                "- A001C002: TC と波形が食い違う。TC 86400f / 波形 86448f（差 48f）、波形の位置に置いた",
                "- A001C003: 録音機の時計のずれ +201.4 ppm、クリップの終わりで -48.2 ms",
                "",
            }));
  i18n::set_language("en");
  auto takes = checked_takes();
  // Only the placed offset changes; the record's trust field still says "waveform". The sentence
  // nevertheless switches to "left where the timecode says", so the wording follows where the WAV
  // was put. The takes are rebuilt after the language switch, but the text is made when the
  // section is called.
  takes[0].data->sync.offset_frames = 86400;  // trusted the timecode
  const auto en = sync_check_section(takes);
  EXPECT_EQ(en[3],
            "- A001C002: timecode and sound disagree. Timecode 86400f / sound 86448f (difference 48f); left "
            "where the "
            "timecode says");
  const std::string md = md_text(takes, ReportContext{.rate = RATE});
  EXPECT_THAT(md, HasSubstr("\n## Sync check (WAV placement checked against the camera sound)\n"));
  // The section's list ends with an empty string to part it from what follows. When it comes last,
  // the whole report must still end in a single line break.
  EXPECT_FALSE(md.ends_with("\n\n"));
}

// Takes whose camera sound carries LTC: the clip's only timecode, one that
// agrees with the container's, and one three frames off it.
std::vector<Result> ltc_takes() {
  // One record is changed step by step and copied into each take, so the order of the assignments
  // matters: a field set for one take carries over to the later ones unless it is overwritten.
  analysis::CameraLtc ltc;
  ltc.channel = 2;
  ltc.timecode = "01:00:00:00";
  ltc.fps = 24000.0 / 1001;
  ltc.level_db = -40.04;
  ltc.starts_s = 1.5;
  Result used = edge_take();
  // This flag decides the source column. The clip is the same one that reports "container" in the
  // plain edge take, yet with the flag set it reports "ltc".
  ltc.used = true;
  used.data->ltc = ltc;
  Result agrees = edge_take();
  agrees.row = row({{"クリップ名", "A001C003"}, {"カット", "C6"}, {"テイク", "4"}}, 6);
  ltc.used = false;
  ltc.starts_s = 0.0;
  // A difference of one frame still counts as agreement and prints no number; the next take's
  // three frames are reported as a conflict, with the container's timecode kept.
  ltc.container_diff_frames = 1;
  agrees.data->ltc = ltc;
  Result off = agrees;
  off.row = row({{"クリップ名", "A001C004"}, {"カット", "C6"}, {"テイク", "5"}}, 7);
  off.data->ltc->channel = 1;
  off.data->ltc->timecode = "01:00:00:03";
  // Drop frame shows up as "DF" after the rate, so 30000/1001 prints as "29.970 DF fps".
  off.data->ltc->drop_frame = true;
  off.data->ltc->fps = 30000.0 / 1001;
  off.data->ltc->container_diff_frames = 3;
  return {used, agrees, off};
}

TEST_F(Report, LtcColumnsAndSection) {
  const auto takes = ltc_takes();
  auto tail = [](const ReportRow& r) { return std::vector<std::string>(r.begin() + 34, r.end()); };
  EXPECT_EQ(tail(report_row(takes[0], RATE)), (std::vector<std::string>{"ltc", "2"}));
  EXPECT_EQ(tail(report_row(takes[2], RATE)), (std::vector<std::string>{"container", "1"}));
  EXPECT_EQ(tail(report_row(not_analyzed(), RATE)), (std::vector<std::string>{"", ""}));
  // A clip without a timecode and without LTC has no source at all, so both cells stay empty even
  // though the take was analysed.
  auto no_tc = vision_take();
  EXPECT_EQ(tail(report_row(no_tc, RATE)), (std::vector<std::string>{"", ""}));

  EXPECT_TRUE(ltc_section({edge_take(), not_analyzed()}).empty());
  EXPECT_EQ(ltc_section(takes),
            (std::vector<std::string>{
                "## LTC（カメラ音声のタイムコード）",
                "",
                "- A001C002: ch2 01:00:00:00（23.976 fps、-40.0 dBFS、1.50s から）。コンテナに TC "
                "が無いのでクリップの TC に使った",
                "- A001C003: ch2 01:00:00:00（23.976 fps、-40.0 dBFS、0.00s から）。コンテナの TC と合う",
                "- A001C004: ch1 01:00:00:03（29.970 DF fps、-40.0 dBFS、0.00s から）。コンテナの TC "
                "01:00:00:00 と "
                "3f 食い違う（コンテナの TC を使った）",
                "",
            }));
  const std::string md = md_text(takes, ReportContext{.rate = RATE});
  EXPECT_THAT(md, HasSubstr("\n## LTC（カメラ音声のタイムコード）\n"));
  EXPECT_FALSE(md.ends_with("\n\n"));
  EXPECT_THAT(md_text({edge_take()}, ReportContext{.rate = RATE}), Not(HasSubstr("LTC")));
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string in, out;
  };
  // A comma, a double quote, a line feed or a carriage return leads to quoting, and inner quotes
  // are doubled. Semicolons and pipes do not. Formula handling is a separate step, so none of
  // these cases gets an apostrophe.
  for (const auto& [in, out] : std::vector<Case>{{"plain", "plain"},
                                                 {"", ""},
                                                 {"a,b", "\"a,b\""},
                                                 {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                                 {"two\nlines", "\"two\nlines\""},
                                                 {"cr\r", "\"cr\r\""},
                                                 {"semi;colon | pipe", "semi;colon | pipe"}}) {
    EXPECT_EQ(csv_field(in), out) << in;
  }
}

// The triggers of spreadsheet formulas; a plain number, signed or not, is no
// formula and stays a number.
TEST(FormulaSafe, EveryTriggerGetsAnApostropheAndNothingElseChanges) {
  struct Case {
    std::string in, out;
  };
  // Only the first character can trigger. After a leading sign the rest must be a full number with
  // digits on both sides of any point: -48.25 stays, but "-1." and "+.5" get the apostrophe. Text
  // that already starts with an apostrophe does not get a second one.
  for (const auto& [in, out] : std::vector<Case>{{"=1+2", "'=1+2"},
                                                 {"+SUM(A1)", "'+SUM(A1)"},
                                                 {"-2+3", "'-2+3"},
                                                 {"@SUM(A1)", "'@SUM(A1)"},
                                                 {"\t=1", "'\t=1"},
                                                 {"\r=1", "'\r=1"},
                                                 {"=HYPERLINK(\"x\").xlsx", "'=HYPERLINK(\"x\").xlsx"},
                                                 {"-", "'-"},
                                                 {"-1.", "'-1."},
                                                 {"+.5", "'+.5"},
                                                 {"-3", "-3"},
                                                 {"+12", "+12"},
                                                 {"-48.25", "-48.25"},
                                                 {"17", "17"},
                                                 {"C6 =1", "C6 =1"},
                                                 {"a@b", "a@b"},
                                                 {"'=1", "'=1"},
                                                 {"", ""}}) {
    EXPECT_EQ(formula_safe(in), out) << in;
  }
}

// Sheet cells and file names are made formula-safe in report.csv; the numbers
// and texts the report itself writes are not, and report_row (which the
// Markdown and HTML reports show) keeps every value as it is.
TEST_F(Report, CsvMakesOnlyOutsideTextFormulaSafe) {
  // Every text that comes from the sheet or from a file name begins with a trigger here, including
  // the picture names, so a column that skips the protection shows up in the expected row. The
  // frames and the sync offset are plain numbers.
  auto s = fixtures::slate(48, 240);
  s.in_frames = {"=K_t2.00_full.png"};
  s.out_frames = {"=K_t10.00_full.png"};
  Result r = fixtures::usable(row({{"クリップ名", "=K"},
                                   {"カット", "+C6"},
                                   {"テイク", "-1+1"},
                                   {"判定", "@OK"},
                                   {"音声ファイル", ""}},
                                  5, "=HYPERLINK(\"x\").xlsx"),
                              fixtures::video("/shoot/=K_0921.mov"), s, fixtures::wav("/shoot/@T1.WAV"),
                              {"waveform", -3, "peak_ratio=9.0 (min 5.0)"});
  r.title_lines = {"-memo"};
  r.notes = {"=note"};
  analysis::SyncCheckRecord c;
  c.status = "verified";
  c.offset_frames = -3;
  // Negative numbers written by the report itself must stay numbers: -12.04 prints as -12.0 and
  // the offset as -3, both without an apostrophe.
  c.drift_ppm = -12.04;
  c.drift_end_ms = -0.5;
  r.data->sync_check = c;
  Result missing;
  missing.row = row({{"クリップ名", "=M"}, {"音声ファイル", "+T9"}}, 6);
  missing.status = {"media_missing"};

  const std::string csv = csv_text({r, missing}, RATE);
  // The apostrophe stands inside the quotes in the first cell, so a field is made formula-safe
  // before it is quoted. The other way round the quote would come first and the trigger would no
  // longer be seen.
  const std::string first =
      "\"'=HYPERLINK(\"\"x\"\").xlsx\",5,'=K,'+C6,'-1+1,'@OK,ok,'=K_0921.mov,48,240,01:00:02:00,"
      "01:00:10:00,192,edge,edge,'=K_t2.00_full.png,'=K_t10.00_full.png,0,edge:0.565:1:1,"
      "2026-09-21T14:03:12+09:00,0,0,0,,'@T1.WAV,waveform,-3,peak_ratio=9.0 (min "
      "5.0),'-memo,'=note,-12.0,-0.5,"
      "verified,-3,container,";
  // The row has no cut, so the cell reads カット不明 (cut unknown). The 18 commas lead from status at
  // column 6 to audio_file at column 24, and 11 more fill the row up to column 35.
  const std::string second =
      "shoot.xlsx,6,'=M,カット不明,,,media_missing" + std::string(18, ',') + "'+T9" + std::string(11, ',');
  EXPECT_THAT(csv, HasSubstr("\r\n" + first + "\r\n" + second + "\r\n"));
  const ReportRow shown = report_row(r, RATE);
  EXPECT_EQ(shown[0], "=HYPERLINK(\"x\").xlsx");
  EXPECT_EQ(shown[2], "=K");
  EXPECT_EQ(shown[7], "=K_0921.mov");
}

TEST(MarkdownEscape, MarkupAndLineBreaksInLinesAndPipesInCells) {
  struct Case {
    std::string in, line, cell;
  };
  // "<" is escaped where a letter, "/", "!" or "?" follows, and "&" where a letter or "#" follows,
  // so comparisons such as "a <= b" and a lone "&&" stay readable. CR LF counts as one break,
  // giving one <br>, while two line feeds give two. The line and cell forms differ only in the
  // pipe.
  for (const auto& [in, line, cell] : std::vector<Case>{
           {"plain C6", "plain C6", "plain C6"},
           {"", "", ""},
           {"<b>x</b>", "&lt;b>x&lt;/b>", "&lt;b>x&lt;/b>"},
           {"<!-- c -->", "&lt;!-- c -->", "&lt;!-- c -->"},
           {"<?php", "&lt;?php", "&lt;?php"},
           {"<https://x.test>", "&lt;https://x.test>", "&lt;https://x.test>"},
           {"&lt; &#60; &#x3C;", "&amp;lt; &amp;#60; &amp;#x3C;", "&amp;lt; &amp;#60; &amp;#x3C;"},
           {"0.061 < θ 0.565", "0.061 < θ 0.565", "0.061 < θ 0.565"},
           {"a <= b > c && d", "a <= b > c && d", "a <= b > c && d"},
           {"x<", "x<", "x<"},
           {"R&D", "R&amp;D", "R&amp;D"},
           {"a|b", "a|b", "a\\|b"},
           {"one\ntwo", "one<br>two", "one<br>two"},
           {"one\r\ntwo", "one<br>two", "one<br>two"},
           {"one\rtwo\n\n", "one<br>two<br><br>", "one<br>two<br><br>"},
           {"トランク | 長め", "トランク | 長め", "トランク \\| 長め"}}) {
    EXPECT_EQ(md_inline(in), line) << in;
    EXPECT_EQ(md_cell(in), cell) << in;
  }
}

TEST_F(Report, RowColumnsOfSpecialRows) {
  // A clip that no sheet lists.
  Result unknown;
  unknown.row = intake::unknown_row("A010C001");
  unknown.status = {"not_analyzed"};
  // The row has no sheet behind it, so file name and row number are empty, not 0, and the cut gets
  // the placeholder text.
  const auto u = report_row(unknown, RATE);
  EXPECT_EQ(u[0], "");
  EXPECT_EQ(u[1], "");
  EXPECT_EQ(u[3], "カット不明");

  // Start timecode 01:00:00:00 at 24 fps and in frame 48.
  auto r = edge_take();
  // The result at 24 fps equals the one at 23.976 in the CSV test, because the timecode counts 24
  // frames per second at both rates.
  const auto at24 = report_row(r, timing::from_fps(24));
  EXPECT_EQ(at24[10], "01:00:02:00");

  const auto v = report_row(vision_take(), RATE);
  EXPECT_EQ(v[10], "00:00:00:00");  // no timecode: counted from 0
  // "unknown" marks calls that were made with a model missing from the price table. A take with no
  // calls leaves the cost empty instead, as the edge take's CSV row shows.
  EXPECT_EQ(v[23], "unknown");
  auto priced = vision_take();
  priced.data->analyzer = "vision:claude-sonnet-5";
  // 1500 × 2 + 60 × 10 dollars per million tokens.
  EXPECT_EQ(report_row(priced, RATE)[23], "0.0036");
}

TEST(VisionModel, FromTheAnalyzerLabel) {
  struct Case {
    std::string analyzer;
    std::optional<std::string> model;
  };
  // The label is split at its first colon only, so "vision:m:x" keeps "m:x" as the model. Both
  // "api" and "vision" count as prefixes; an edge label has colons too but names no model. A
  // result without a record gives no model either.
  for (const auto& [analyzer, model] : std::vector<Case>{{"api:claude-sonnet-5", "claude-sonnet-5"},
                                                         {"vision:m:x", "m:x"},
                                                         {"edge:0.565:1:1", std::nullopt},
                                                         {"none", std::nullopt}}) {
    Result r;
    r.data = analysis::Record{};
    r.data->analyzer = analyzer;
    EXPECT_EQ(vision_model(r), model) << analyzer;
  }
  EXPECT_EQ(vision_model(Result{}), std::nullopt);
}

TEST(ReadTruth, OnlyAnObjectOfNumbersCounts) {
  testing::TempDir dir;
  const fs::path file = dir / "truth.json";
  struct Case {
    std::string text;
    bool used;
  };
  // An empty object is a valid truth file with no entries, which differs from having no truth
  // file. Numbers in quotes and booleans are refused, not converted.
  for (const auto& [text, used] : std::vector<Case>{{R"({"A": 12, "B": 3.5})", true},
                                                    {"{}", true},
                                                    {"not json", false},
                                                    {"[1, 2]", false},
                                                    {R"({"A": "12"})", false},
                                                    {R"({"A": true})", false}}) {
    testing::write_file(file, text);
    EXPECT_EQ(read_truth(file).has_value(), used) << text;
  }
  testing::write_file(file, R"({"A": 12, "B": 3.5})");
  EXPECT_EQ(read_truth(file), (std::map<std::string, double>{{"A", 12.0}, {"B", 3.5}}));
  EXPECT_EQ(read_truth(dir / "missing.json"), std::nullopt);
}

std::vector<Result> md_fixture() {
  // Each variant starts from a fresh take and changes only what its row needs. Frame 300 is
  // 12.5125 s, printed as 12.51, and the out point at the clip's end prints as a word, 末尾, instead
  // of a time. Clearing the edge record makes the detector cells empty.
  auto late = edge_take();
  late.row.values["クリップ名"] = "A001C003";
  late.slate->in_frame = 300;   // 12.51 s
  late.slate->out_frame = 480;  // the clip's end
  late.slate->edge = edge(std::nullopt, std::nullopt);
  late.notes.clear();
  auto first = edge_take();
  first.row.values["クリップ名"] = "A001C004";
  first.slate->in_frame = 0;
  first.notes.clear();
  return {edge_take(), not_analyzed(), late, first, vision_take()};
}

ReportContext md_context(const std::vector<Timeline>& seqs) {
  ReportContext c;
  c.rate = RATE;
  c.sheets = {"/shoot/sheet/day1.xlsx", "/shoot/sheet/day2.xlsx"};
  c.global_notes = {"global | note"};
  // The context stores a bare pointer, so the caller's vector must outlive the context. Passing a
  // temporary would compile and leave the pointer dangling.
  c.sequences = &seqs;
  c.gap = 500;
  c.generated = "2026-09-26 14:05 JST";
  // 2.80 − 2.00 = +0.80 (OK), 12.0 − 12.51 (NG), 1.5 − 0 exactly 1.5 (OK).
  c.truth = std::map<std::string, double>{{"A001C002", 2.8}, {"A001C003", 12.0}, {"A001C004", 1.5}};
  return c;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  // Blank lines are kept as empty strings, which the table checks use to find a table's end. The
  // final line break adds no extra element.
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(Report, MarkdownInJapaneseAgainstTheGoldenFile) {
  const auto results = md_fixture();
  // A sequence with markers shows their number as its cut count, here 2 for DAY1; one without
  // markers shows just its name.
  std::vector<Timeline> seqs{Timeline{.name = "DAY1", .markers = {Marker{"C6"}, Marker{"C7"}}},
                             Timeline{.name = "C6", .markers = {}}};
  const std::string md = md_text(results, md_context(seqs));
  const fs::path golden = testing::source_dir() / "tests/timeline/reports/report_ja.md";
  // Setting the variable to exactly 1 rewrites the golden file first, so the comparison below then
  // passes by itself. The picked lines further down still guard the content. The fixed generation
  // time in the context keeps the text the same on each run.
  if (const char* update = std::getenv("TAVEL_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    testing::write_file(golden, md);
  }
  EXPECT_EQ(md, testing::read_file(golden));
  EXPECT_TRUE(md.ends_with("\n"));
  EXPECT_FALSE(md.ends_with("\n\n"));

  const auto lines = lines_of(md);
  EXPECT_THAT(lines, ::testing::Contains("- シーケンス: DAY1（2 カット）, C6 / カット間の空き 500f"));
  EXPECT_THAT(lines, ::testing::Contains("- スクリプト表: day1.xlsx、day2.xlsx"));
  EXPECT_THAT(lines, ::testing::Contains("- 状態の件数: not_analyzed=1, ok=4"));
  EXPECT_THAT(lines, ::testing::Contains("- 正解ファイル: eval/slate_truth.json を使用"));
  // The time 2.00s is 48 frames at 23.976 fps, or 2.002 s, and 10.01s is frame 240. The difference
  // is 2.8 - 2.002 = 0.798, printed as +0.80s.
  EXPECT_THAT(
      lines,
      ::testing::Contains(
          "| A001C002 | 2.5s（right） | 0.91 | 2.00s（edge） | 2.80s | +0.80s | OK | 0.7（9.75s, left） | "
          "10.01s（edge） |"));
  EXPECT_THAT(
      lines, ::testing::Contains(
                 "| A001C003 | s（） |  | 12.51s（edge） | 12.00s | -0.51s | NG | （s, ） | 末尾（edge） |"));
  EXPECT_THAT(lines,
              ::testing::Contains(HasSubstr("| A001C004 | 2.5s（right） | 0.91 | 0.00s（edge） | 1.50s | "
                                            "+1.50s | OK |")));
  // The second place is missing because "None visible" is left out, while a and c keep their
  // letters. A false verdict prints as 無し, and the pipe in "a|b" is escaped since this is a table
  // cell.
  EXPECT_THAT(lines, ::testing::Contains(
                         "| head | a=12.30 / b=12.60 / c=12.90 | a:T b:f c:- | 無し | a: right edge / "
                         "c: a\\|b |  |"));
  EXPECT_THAT(lines, ::testing::Contains("| tail | a=40.00 | a:- |  |  | stop_reason=max_tokens |"));
  EXPECT_THAT(lines, ::testing::Contains("### B001C001（C8 2）"));
  EXPECT_THAT(
      lines,
      ::testing::Contains(
          "- API 呼び出し（cache に記録された解析時の合計）: 2 回 / 入力 1500 tokens / 出力 60 tokens / "
          "概算コスト 不明（単価表に無いモデルを含む）"));
  // "|" is escaped in the row table, never in the CSV.
  EXPECT_THAT(md, HasSubstr("one, two / pipe \\| note |"));
  EXPECT_THAT(md, Not(HasSubstr("A|B")));
  EXPECT_THAT(md, HasSubstr("- global | note"));
}

// A line break or markup in a cell, a name or a note never splits a table
// row or a list item and is never rendered as markup, in any section.
TEST_F(Report, MarkdownKeepsEveryRowOnOneLineAndShowsMarkupAsText) {
  // One string holds a tag, a line break and a pipe, and is put into every clip name, cut and
  // note, so any place that forgets one of the three escapes breaks a check below.
  const std::string hostile = "<b>x</b>\nnext|y";
  auto results = md_fixture();
  for (auto& r : results) {
    r.row.values["クリップ名"] = hostile;
    r.row.values["カット"] = hostile;
    r.notes = {hostile};
  }
  // The last result is the vision take, whose judgements add two more tables' cells: the place
  // text and the error text.
  results.back().slate->judgments.front().wheres = {hostile, "", ""};
  results.back().slate->judgments.back().error = "stop_reason=" + hostile;
  std::vector<Timeline> seqs{Timeline{.name = hostile}};
  auto context = md_context(seqs);
  context.sheets = {"/shoot/<i>.xlsx"};
  context.global_notes = {hostile};
  const std::string md = md_text(results, context);

  EXPECT_THAT(md, Not(HasSubstr("<b>")));
  EXPECT_THAT(md, Not(HasSubstr("<i>")));
  EXPECT_THAT(md, Not(HasSubstr("\nnext")));
  const std::string shown = "&lt;b>x&lt;/b><br>next";
  const auto lines = lines_of(md);
  // List items and headings keep the pipe as it is; only table cells escape it, as the two checks
  // on the judgement table show.
  EXPECT_THAT(lines, ::testing::Contains("- " + shown + "|y"));
  EXPECT_THAT(lines, ::testing::Contains("- スクリプト表: &lt;i>.xlsx"));
  EXPECT_THAT(lines, ::testing::Contains("### " + shown + "|y（" + shown + "|y 2）"));
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("| a: " + shown + "\\|y |  |")));
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("| stop_reason=" + shown + "\\|y |")));
  // The row table and the edge table: each row one line of its own columns.
  for (const auto& [head, columns] : std::vector<std::pair<std::string, std::size_t>>{
           {"| sheet | excel_row |", MD_COLUMNS.size()}, {"| クリップ | t_exit", 9}}) {
    SCOPED_TRACE(head);
    auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(head); });
    ASSERT_NE(line, lines.end());
    // Skips the heading row and the rule below it, leaving the data rows up to the first blank
    // line.
    line += 2;
    std::size_t rows = 0;
    for (; line != lines.end() && !line->empty(); ++line, ++rows) {
      EXPECT_THAT(*line, HasSubstr("| " + shown + "\\|y |"));
      std::size_t bars = 0;  // the unescaped ones
      for (std::size_t i = 0; i < line->size(); ++i) {
        if ((*line)[i] == '|' && (i == 0 || (*line)[i - 1] != '\\')) ++bars;
      }
      // A Markdown row of n cells has n + 1 bars, so the edge table's nine columns need ten. A raw
      // pipe from the hostile text would raise the count, and a raw line break would lower it.
      EXPECT_EQ(bars, columns + 1) << *line;
    }
    // The row table lists all results, the edge table only the three takes judged by edge motion;
    // the unanalysed and the vision take are left out.
    EXPECT_EQ(rows, head.starts_with("| sheet") ? results.size() : 3u);
  }
}

TEST_F(Report, EdgeOnlyReportHasNoApiRulesOrJudgements) {
  i18n::set_language("en");
  const std::vector<Result> results{edge_take()};
  std::vector<Timeline> seqs{Timeline{.name = "Main"}};
  auto context = md_context(seqs);
  context.sheets.clear();
  // Without a truth map the three comparison columns remain in the table but stay empty, so the
  // column count does not depend on the truth file.
  context.truth.reset();
  const std::string md = md_text(results, context);
  const auto lines = lines_of(md);
  EXPECT_EQ(lines.at(0), "# Tavel Tools report");
  EXPECT_THAT(lines, ::testing::Contains("- Script sheet: none (every clip was grouped as cut unknown)"));
  EXPECT_THAT(lines, ::testing::Contains("- Sequences: Main / gap between cuts 500f"));
  EXPECT_THAT(lines, ::testing::Contains("- Analyzer (from the cache): edge:0.565:1:1"));
  EXPECT_THAT(lines, ::testing::Contains("- Truth file: none (the difference column is left empty)"));
  EXPECT_THAT(
      lines,
      ::testing::Contains(
          "| A001C002 | 2.5s (right) | 0.91 | 2.00s (edge) |  |  |  | 0.7 (9.75s, left) | 10.01s (edge) |"));
  EXPECT_THAT(md, Not(HasSubstr("API calls")));
  EXPECT_THAT(md, Not(HasSubstr("- Rules:")));
  EXPECT_THAT(md, Not(HasSubstr("## Judgements per candidate")));
  EXPECT_THAT(md, HasSubstr("## Edge motion (--judge edge)"));
}

TEST_F(Report, WriteReportsReadsTheTruthBesideTheOutputFolder) {
  testing::TempDir dir;
  const fs::path out = dir / "Shoot/TAVEL_TOOLS";
  fs::create_directories(out);
  // The truth file is looked up in eval next to the output folder, that is in the parent of
  // TAVEL_TOOLS, not inside it.
  testing::write_file(dir / "Shoot/eval/slate_truth.json", R"({"A001C002": 2.8})");
  std::vector<Timeline> seqs{Timeline{.name = "Shoot"}};
  write_reports({edge_take()}, out, RATE, {}, {}, seqs, 500);
  const std::string md = testing::read_file(out / "report.md");
  EXPECT_THAT(md, HasSubstr("- 正解ファイル: eval/slate_truth.json を使用"));
  EXPECT_THAT(md, HasSubstr("| 2.80s | +0.80s | OK |"));
  EXPECT_TRUE(testing::read_file(out / "report.csv").starts_with("\xEF\xBB\xBFsheet,"));
  // "- 生成: YYYY-MM-DD HH:MM JST"
  const auto lines = lines_of(md);
  ASSERT_GE(lines.size(), 3u);
  // The clock differs on each run, so only the byte length and the zone label are compared. The
  // length is constant because every date and time field is zero-padded.
  EXPECT_EQ(lines[2].size(), std::string("- 生成: 2026-09-26 14:05 JST").size()) << lines[2];
  EXPECT_TRUE(lines[2].ends_with(" JST"));

  // A truth file that cannot be parsed must not stop the reports: the second run overwrites the
  // first one's files and says that there is no truth.
  testing::write_file(dir / "Shoot/eval/slate_truth.json", "{broken");
  write_reports({edge_take()}, out, RATE, {}, {}, seqs, 500);
  EXPECT_THAT(testing::read_file(out / "report.md"), HasSubstr("- 正解ファイル: なし（正解との差は空欄）"));
}

// The page from results alone: names are text, never markup; the problem list
// links every row with a status other than ok or with notes; pictures come
// from the cache entry's evidence and each missing piece says why.
TEST_F(Report, HtmlPageEscapesNamesListsProblemsAndSaysWhatIsMissing) {
  testing::TempDir dir;
  // The page title comes from the name of the folder above the output folder, so the markup is put
  // there. The sequence is named plain "Shoot", which shows that the title does not use it.
  const fs::path out = dir / "Shoot <b>" / "TAVEL_TOOLS";
  fs::create_directories(out);
  Result with_pictures = edge_take();
  with_pictures.row = row({{"クリップ名", "A<001>"}, {"カット", "C6"}, {"テイク", "3"}}, 5);
  with_pictures.notes.clear();
  analysis::Evidence e;
  // The third field marks a picture that stands in for the real frame and becomes the "fallback"
  // class. The last field is written to the picture file byte for byte, so short text is enough
  // for the test.
  e.thumbnails = {{"in", 1.0, true, "jpeg-in"}, {"out", 9.5, false, "jpeg-out"}};
  e.theta = 0.565;
  // Only the head has a series, so the page must draw exactly one strip; no tail series and no
  // sound picture exist for this take.
  e.head = analysis::ScanSeries{{0.0, 0.25}, {0.1, 0.9}, std::nullopt};
  e.sound_absent = std::string(analysis::SOUND_UNSYNCED);
  with_pictures.data->evidence = e;
  Result old_entry = edge_take();  // analysed before pictures were kept
  old_entry.row = row({{"クリップ名", "A002"}, {"カット", "C1"}, {"テイク", "1"}}, 6);
  const std::vector<Result> results{with_pictures, not_analyzed(), old_entry};
  std::vector<Timeline> seqs{Timeline{.name = "Shoot"}};
  write_reports(results, out, RATE, {}, {"WAV を読めないため使わない: X<1>&.WAV（壊れています）", "表に無い素材 1 本"},
                seqs, 500);

  const std::string html = testing::read_file(out / "report.html");
  EXPECT_THAT(html, HasSubstr("<title>Tavel Tools レポート — Shoot &lt;b&gt;</title>"));
  // The project's notes, escaped, after the problems and before the takes.
  EXPECT_THAT(html, HasSubstr("<h2 id=\"project-notes-title\">プロジェクトのメモ（2）</h2><ul class=\"notes "
                              "project-notes\"><li>WAV を読めないため使わない: X&lt;1&gt;&amp;.WAV（壊れています）"
                              "</li><li>表に無い素材 1 本</li></ul></header>"));
  EXPECT_LT(html.find("problems-title"), html.find("project-notes-title"));
  EXPECT_THAT(html, Not(HasSubstr("A<001>")));
  EXPECT_THAT(html, HasSubstr("data-clip=\"A&lt;001&gt;\""));
  // Timeline order: cut C1 before C6; the row that is not on it comes last.
  const auto at = [&](const std::string& id) { return html.find("<section class=\"block" + id); };
  // Ids number the results in the order they were passed in, starting at 1, while the sections are
  // sorted by timeline. That is why take-3 (cut C1) comes before take-1 (cut C6), and links stay
  // tied to the result, not to its place on the page.
  EXPECT_LT(at(" take\" id=\"take-3\""), at(" take\" id=\"take-1\""));
  EXPECT_LT(at(" take\" id=\"take-1\""), at(" off\" id=\"take-2\""));
  // Problems: the unanalysed row and the old entry (it has notes); not the clean take.
  EXPECT_THAT(html, HasSubstr("<h2 id=\"problems-title\">問題（2）</h2>"));
  EXPECT_THAT(html, HasSubstr("<a href=\"#take-2\">A009C001</a> <span class=\"status\">not_analyzed</span>"));
  EXPECT_THAT(html, HasSubstr("<a href=\"#take-3\">A002</a>"));
  EXPECT_THAT(html, Not(HasSubstr("<a href=\"#take-1\">")));
  // The first frame stands in for the in point, marked; no board picture; the files are written.
  EXPECT_THAT(
      html, HasSubstr("<figure class=\"thumb fallback\" data-kind=\"in\"><img src=\"report/take-1_in.jpg\""));
  EXPECT_THAT(html, Not(HasSubstr("data-kind=\"board\"")));
  // Pictures are separate files in a report folder beside the page, named after the take's id and
  // the picture's kind, and the page links to them by relative path.
  EXPECT_EQ(testing::read_file(out / "report/take-1_out.jpg"), "jpeg-out");
  EXPECT_THAT(html,
              HasSubstr("<p class=\"absent sound-absent\">WAV が置けなかったため同期の図はありません</p>"));
  EXPECT_THAT(html, HasSubstr("θ に届かず"));
  const auto first_strip = html.find("<svg class=\"strip\"");
  ASSERT_NE(first_strip, std::string::npos);
  EXPECT_EQ(html.find("<svg class=\"strip\"", first_strip + 1), std::string::npos)
      << "the head's series only";
  EXPECT_THAT(html, HasSubstr("この cache は画像を残す前の解析です"));

  // A later build without pictures leaves none of the earlier ones behind.
  write_reports({not_analyzed()}, out, RATE, {}, {}, seqs, 500);
  EXPECT_FALSE(fs::exists(out / "report/take-1_out.jpg"));
  const std::string later = testing::read_file(out / "report.html");
  EXPECT_THAT(later, HasSubstr("問題（1）"));
  EXPECT_THAT(later, Not(HasSubstr("project-notes")));
}

}  // namespace
}  // namespace tavel::timeline
