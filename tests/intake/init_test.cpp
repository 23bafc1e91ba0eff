/*
 * Exercises init_project against throwaway folders and checks the three things it leaves behind:
 * the log, the files on disk, and the StopError text when it cannot go on. Each test hands in the
 * log callback of a Lines object, so messages are kept in order and can be compared whole or by
 * position. The position matters, because the three folder lines come before the line about the
 * template. The template itself is also read back through the sheet reader, so a generated
 * workbook the intake could not parse fails here.
 */
#include "tavel/intake/init.hpp"

#include <gtest/gtest.h>

#include "support/testing.hpp"
#include "tavel/intake/sheet.hpp"
#include "tavel/util/errors.hpp"

namespace fs = std::filesystem;
using namespace tavel::intake;

namespace {

// The template the build generated (tools/make_template).
const fs::path TEMPLATE = TAVEL_TEMPLATE_FILE;

struct Lines {
  std::vector<std::string> lines;
  // The callback holds a pointer to this object, so the object must outlive every use of it. Each
  // view is copied into a string because the text behind it may be gone after the call.
  tavel::Log log() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

// Builds the closing lines that both kinds of run share. Only the third step differs, so the
// caller supplies it: a command line when the bool given to init_project is false, the app's
// button when it is true.
std::vector<std::string> next_steps(const fs::path& root, const std::string& third) {
  return {"", "次にやること:",
          "  1. カメラ素材を " + (root / "rushes").string() + "/、録音機の WAV を " +
              (root / "audio").string() + "/ に置く",
          "  2. " + (root / "sheet").string() +
              "/ の表に1テイク1行で記入する（必須: クリップ名・カット・テイク・判定。灰色の記入例は消す）",
          third};
}

}  // namespace

TEST(Template, ReadsBackWithEveryColumn) {
  ASSERT_TRUE(fs::is_regular_file(TEMPLATE)) << TEMPLATE;
  const SheetData data = read_sheet(TEMPLATE);
  EXPECT_EQ(data.skipped, "");
  EXPECT_TRUE(data.missing_columns.empty());
  // Without this stop an empty template would pass the loop below with nothing checked.
  ASSERT_FALSE(data.rows.empty());
  for (const auto& row : data.rows) {
    // All nine columns recognised; the template has no カメラ column (one camera is the common shoot).
    EXPECT_EQ(row.values.size(), ALIASES().size() - 1);
    EXPECT_FALSE(row.values.contains("カメラ"));
    EXPECT_TRUE(row.missing.empty());
  }
  const SheetRows merged = read_sheets({TEMPLATE});
  // The streamed front() is evaluated only when the expectation fails, that is, when there is a
  // note to show.
  EXPECT_TRUE(merged.notes.empty()) << merged.notes.front();
  EXPECT_TRUE(missing_required({TEMPLATE}).empty());
  xlsx::Workbook book(TEMPLATE);
  EXPECT_EQ(book.sheet_names(), std::vector<std::string>{"SCRIPT"});
}

TEST(Init, NewProjectThenSecondRunChangesNothing) {
  tavel::testing::TempDir dir;
  const fs::path root = dir / "new" / "Shoot A";  // neither exists yet
  Lines first;
  EXPECT_EQ(init_project(root.string(), first.log(), false, TEMPLATE), root);
  std::vector<std::string> expected = {
      "作成: " + (root / "rushes").string(),
      "作成: " + (root / "audio").string(),
      "作成: " + (root / "sheet").string(),
      "テンプレートをコピー: " + (root / "sheet" / "script_sheet_v3.xlsx").string(),
  };
  // The path is quoted because "Shoot A" contains a space.
  const auto steps = next_steps(root, "  3. orvane-tavel cli run --project '" + root.string() + "'");
  expected.insert(expected.end(), steps.begin(), steps.end());
  EXPECT_EQ(first.lines, expected);
  const fs::path copy = root / "sheet" / "script_sheet_v3.xlsx";
  EXPECT_EQ(tavel::testing::read_file(copy), tavel::testing::read_file(TEMPLATE));
  // The copy must carry the template's modification time too, which a plain rewrite of the bytes
  // would not give it.
  EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(TEMPLATE));

  // The user fills in the sheet; a second init must leave it alone.
  tavel::testing::write_file(copy, "filled in");
  Lines second;
  init_project(root.string(), second.log(), true, TEMPLATE);
  expected = {
      "既存: " + (root / "rushes").string(),
      "既存: " + (root / "audio").string(),
      "既存: " + (root / "sheet").string(),
      "表は既にあるのでコピーしない: script_sheet_v3.xlsx",
  };
  const auto app_steps = next_steps(root, "  3. アプリの「解析して XML を作る / Run」を押す");
  expected.insert(expected.end(), app_steps.begin(), app_steps.end());
  EXPECT_EQ(second.lines, expected);
  EXPECT_EQ(tavel::testing::read_file(copy), "filled in");
}

TEST(Init, WhichFilesCountAsSheets) {
  struct Case {
    std::vector<std::string> files;  // relative to sheet/
    bool copies;
  };
  // Names starting with "~$" or "." do not count, the extension is matched without regard to case,
  // and one real sheet beside an ignored file is enough to prevent the copy.
  const std::vector<Case> cases = {
      {{"~$script.xlsx"}, true},        {{".hidden.xlsx", "._SHOOT.xlsx"}, true},
      {{"notes.csv", "old.xls"}, true}, {{"day1/SHOOT.xlsx"}, true},  // only files directly in sheet/ count
      {{"SHOOT.XLSX"}, false},          {{"~$SHOOT.xlsx", "SHOOT.xlsx"}, false},
  };
  for (const auto& c : cases) {
    tavel::testing::TempDir dir;
    for (const auto& f : c.files) tavel::testing::write_file(dir / "sheet" / f, "x");
    Lines log;
    init_project(dir.path().string(), log.log(), true, TEMPLATE);
    EXPECT_EQ(fs::exists(dir / "sheet" / "script_sheet_v3.xlsx"), c.copies) << c.files.front();
    // Index 3 follows the lines for rushes, audio and sheet, which are logged whether a folder is
    // made or found. rfind with position 0 tests for a prefix.
    EXPECT_EQ(log.lines[3].rfind(c.copies ? "テンプレートをコピー: " : "表は既にあるのでコピーしない: ", 0),
              0u)
        << log.lines[3];
  }
}

TEST(Init, LinkedProjectIsResolvedAndPlainPathsUnquoted) {
  tavel::testing::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  Lines log;
  // Canonical also resolves links above the temporary folder, so the comparison holds where the
  // system's temp path is itself a link.
  const fs::path real = fs::canonical(dir / "real");
  EXPECT_EQ(init_project((dir / "link").string(), log.log(), false, TEMPLATE), real);
  EXPECT_EQ(log.lines[0], "作成: " + (real / "rushes").string());
  EXPECT_TRUE(fs::is_directory(real / "sheet"));
  EXPECT_EQ(log.lines.back(), "  3. orvane-tavel cli run --project " + real.string());
}

TEST(Init, MissingTemplateStopsAfterTheFolders) {
  tavel::testing::TempDir dir;
  Lines log;
  try {
    init_project(dir.path().string(), log.log(), false, dir / "nowhere" / "script_sheet_v3.xlsx");
    ADD_FAILURE() << "no stop";
  } catch (const tavel::StopError& e) {
    EXPECT_EQ(std::string(e.what()),
              "テンプレートが見つかりません: " + (dir / "nowhere" / "script_sheet_v3.xlsx").string());
  }
  EXPECT_TRUE(fs::is_directory(dir / "rushes"));
  EXPECT_TRUE(fs::is_directory(dir / "sheet"));
  // One line for each folder and none for the template: the failure is reported through the
  // exception alone.
  EXPECT_EQ(log.lines.size(), 3u);

  // With a sheet present the template is not needed at all.
  tavel::testing::write_file(dir / "sheet" / "mine.xlsx", "x");
  EXPECT_NO_THROW(init_project(dir.path().string(), log.log(), false, dir / "nowhere.xlsx"));
}

TEST(Init, FileInTheWayStopsWithTheSystemsReason) {
  tavel::testing::TempDir dir;
  tavel::testing::write_file(dir / "audio", "not a folder");
  Lines log;
  try {
    init_project(dir.path().string(), log.log(), false, TEMPLATE);
    ADD_FAILURE() << "no stop";
  } catch (const tavel::StopError& e) {
    // The reason after the colon comes from the system and varies, so only the path in front of it
    // is compared.
    EXPECT_EQ(std::string(e.what()).rfind((dir / "audio").string() + ": ", 0), 0u) << e.what();
  }
  EXPECT_EQ(tavel::testing::read_file(dir / "audio"), "not a folder");
}
