// Hostile text through the whole pipeline: a generated shoot whose sheet (a
// file named like a formula) holds formulas, markup, a line break and an
// escaped NUL (in the clip-name column too), one clip named like a formula
// and one holding ESC. `cli run` must leave
// report.csv free of formulas a spreadsheet would run, report.md with one
// table line per row and no markup, and no NUL anywhere.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ale_reader.hpp"
#include "build_fixtures.hpp"
#include "support/testing.hpp"
#include "tavel/media/process.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ReportEndToEnd, SheetAndFileNamesCannotInjectFormulasMarkupOrNul) {
  testing::TempDir dir;
  const fs::path project = dir / "Shoot";
  const auto made =
      media::run({MAKE_DEMO_PROJECT, project.string(), "--clips", "3", "--seconds", "8", "--size", "160x90"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const auto truth = nlohmann::json::parse(testing::read_file(project / "truth.json"));
  fs::remove(project / truth["sheet"].get<std::string>());
  const auto& clips = truth["clips"];
  const fs::path first = project / clips[0]["clip"].get<std::string>();
  fs::rename(first, first.parent_path() / "=1+2_A.mov");
  // A clip whose file name holds ESC, named as written in the sheet.
  fs::copy_file(project / clips[1]["clip"].get<std::string>(), first.parent_path() / "B\x1b" "7_1\x1e\v.mov");
  const auto key = [&](int i) { return clips[i]["key"].get<std::string>(); };
  const auto audio = [&](int i) { return clips[i]["sheet_audio"].get<std::string>(); };
  fixtures::write_sheet(
      project / "sheet" / "=HYPERLINK(\"<x>\").xlsx",
      {"クリップ名", "カット", "テイク", "判定", "音声ファイル", "メモ1_内容", "メモ2_違い"},
      {
          {"=1+2", "+C1", "-1+1", "@SUM(A1)", audio(0), "", ""},
          {key(1), "C2", "1", "OK", "_x0000_" + audio(1), "a\tb\u2028" "c\u0085" "d", ""},
          {key(2), "C3", "1", "<b>NG</b>\n& | x", audio(2), "memo", "-3"},
          {"B_x001B_7", "C4", "1", "OK", "", "", ""},
          {"C_x0000_9", "C5", "1", "OK", "", "", ""},
      });

  media::RunOptions options;
  options.cwd = dir.path();
  options.timeout = std::chrono::seconds(300);
  const auto run =
      testing::run_binary({"cli", "run", "--project", project.string(), "--format", "xmeml,ale"}, options);
  ASSERT_EQ(run.exit_status, 0) << run.err << run.out;
  const fs::path out = project / "TAVEL_TOOLS";

  const std::string csv = testing::read_file(out / "report.csv");
  EXPECT_THAT(csv, HasSubstr("\r\n\"'=HYPERLINK(\"\"<x>\"\").xlsx\",2,'=1+2,'+C1,'-1+1,'@SUM(A1),"));
  EXPECT_THAT(csv, HasSubstr("'@SUM(A1),ok,'=1+2_A.mov,"));

  const std::string md = testing::read_file(out / "report.md");
  const std::string html = testing::read_file(out / "report.html");
  for (const auto* text : {&csv, &md, &html}) EXPECT_EQ(text->find('\0'), std::string::npos);
  EXPECT_THAT(csv, HasSubstr("," + audio(1) + ","));
  EXPECT_THAT(csv, HasSubstr("音声ファイル に XML に書けない文字（U+0000）があったため取り除いた"));
  // Clip names: the row finds its file by the name as written, and the
  // reports show the name without the character, with a note.
  EXPECT_THAT(csv, HasSubstr(",5,B7,C4,1,OK,ok;no_wav_covering_tc,B\x1b" "7_1\x1e\v.mov,"));
  EXPECT_THAT(csv, HasSubstr("クリップ名 に XML に書けない文字（U+001B）があったため取り除いた"));
  EXPECT_THAT(csv, HasSubstr(",6,C9,C5,1,OK,media_missing,"));
  EXPECT_THAT(csv, HasSubstr("クリップ名 に XML に書けない文字（U+0000）があったため取り除いた"));
  EXPECT_THAT(html, HasSubstr("data-clip=\"B7\""));
  EXPECT_THAT(md, HasSubstr("| B7 |"));
  EXPECT_THAT(md, HasSubstr(": C\\x009\n"));  // the project's note spells the NUL out

  EXPECT_THAT(md, HasSubstr(": =HYPERLINK(\"&lt;x>\").xlsx\n"));
  EXPECT_THAT(md, Not(HasSubstr("<b>")));
  EXPECT_THAT(md, HasSubstr(" | &lt;b>NG&lt;/b><br>& \\| x | "));
  // The row table: its head, its rule and one line per sheet row.
  std::vector<std::string> lines;
  for (std::size_t at = 0, end = 0; at < md.size(); at = end + 1) {
    end = std::min(md.find('\n', at), md.size());
    lines.push_back(md.substr(at, end - at));
  }
  const auto head = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.starts_with("| sheet | excel_row |"); });
  ASSERT_NE(head, lines.end());
  const auto table_end = std::find(head, lines.end(), std::string());
  EXPECT_EQ(table_end - head, 2 + 5);

  // The ALE: one line per take, every cell in its column, nothing that
  // ends a line to any reader inside a cell.
  const std::string ale = testing::read_file(out / "Shoot.ale");
  for (const std::string_view breaking : {"\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\u0085", "\u2028", "\u2029"})
    EXPECT_EQ(ale.find(breaking), std::string::npos);
  const auto log = testing_ale::read_ale(ale);
  ASSERT_EQ(log.rows.size(), 4u) << ale;
  for (const auto& cells : log.rows) EXPECT_EQ(cells.size(), log.columns.size()) << ale;
  EXPECT_EQ(log.value(1, "Memo1"), "a b c d");
  EXPECT_EQ(log.value(2, "Judgement"), "<b>NG</b> & | x");
  EXPECT_EQ(log.value(3, "Source File"), "B7_1  .mov");
}

}  // namespace
}  // namespace tavel::timeline
