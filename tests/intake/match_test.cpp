/*
 * Checks how names written in a script sheet are tied to video and WAV files. Key functions reduce
 * a path to a short key, index_videos and index_wavs map keys to paths and describe collisions in
 * notes, and video_for and wav_for look a row up in those maps. match() runs the whole chain from
 * Sources to rows and notes, adding a made-up row for each clip no sheet row reaches. Rows and
 * notes are compared in order, so a change in sorting or in the sequence of the steps shows up
 * here as well as a wrong key.
 */
#include "tavel/intake/match.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "support/testing.hpp"
#include "tavel/i18n/messages.hpp"
#include "support/language.hpp"
#include "xlsx_fixtures.hpp"

namespace fs = std::filesystem;
using namespace tavel::intake;
using tavel::testing::blank;
using tavel::testing::Language;
using tavel::testing::Grid;
using tavel::testing::text;
using tavel::testing::write_workbook;

namespace {


// The audio value is set even when it is empty, so this differs from a default Row, which has no
// such value at all. Both must lead to no WAV.
Row sheet_row(const std::string& clip_name, const std::string& audio = "") {
  Row row;
  row.excel_row = 2;
  row.values["クリップ名"] = clip_name;
  row.values["音声ファイル"] = audio;
  return row;
}

// Makes text cells only; a row with an empty cell has to be written out with blank().
std::vector<tavel::testing::Cell> line(std::initializer_list<const char*> texts) {
  std::vector<tavel::testing::Cell> out;
  for (const char* t : texts) out.push_back(text(t));
  return out;
}

}  // namespace

// A clip key is the file name up to its first underscore, in upper case. With no underscore the
// whole name counts, extension included, so A001C002.mov gives A001C002.MOV, and a leading
// underscore gives an empty key. WAV keys work differently: lower case, with only the last
// extension removed, so Sc1.T2.bwf gives sc1.t2.
TEST(MatchKeys, ClipAndWavKeys) {
  const std::vector<std::pair<std::string, std::string>> clips = {
      {"/p/A001C002_250921_R1AB.mov", "A001C002"},
      {"/p/A001C002.mov", "A001C002.MOV"},
      {"/p/a001c002_x.MP4", "A001C002"},
      {"/p/_lead.mov", ""},
  };
  for (const auto& [path, key] : clips) EXPECT_EQ(video_key(path), key) << path;
  EXPECT_EQ(qualified_key("/p/Day2/a001c002_y.mov"), "DAY2/A001C002");
  EXPECT_EQ(wav_key("/a/T001.WAV"), "t001");
  EXPECT_EQ(wav_key("/a/Sc1.T2.bwf"), "sc1.t2");
}

// A run of unsuitable characters becomes one underscore, then underscores at the ends are dropped:
// "C6 / T3" gives C6_T3 and "(OK)" gives OK. Underscores already inside the text are not merged,
// so a__b stays. When nothing is left the result is "x", never an empty string.
TEST(MatchKeys, Safe) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A001 C-2", "A001_C-2"},
      {"カット", "x"},
      {"...", "..."},
      {"___", "x"},
      {"", "x"},
      {"_a_", "a"},
      {"C6 / T3", "C6_T3"},
      {"a日本b", "a_b"},
      {"S1_2", "S1_2"},
      {"a__b", "a__b"},
      {"(OK)", "OK"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe(in), out) << in;
}

// The first run of digits decides, so "3-2" is take 3. Full-width digits count as digits even when
// mixed with plain ones, and a number too large for 64 bits is held at the maximum instead of
// wrapping.
TEST(MatchKeys, TakeNumber) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"T3", 3},
      {"12A", 12},
      {"3-2", 3},
      {"", NO_TAKE_NUMBER},
      {"take", NO_TAKE_NUMBER},
      {"テイク５", 5},  // full-width digit
      {"T０1２", 12},
      {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(take_number(in), out) << in;
  // The marker is an ordinary integer, so a take number can equal or exceed it; the clamped value
  // above does.
  EXPECT_EQ(NO_TAKE_NUMBER, 1000000000);
}

TEST(MatchKeys, NaturalOrder) {
  // Plain string order would put C10 before C2 and 10 before 2; here runs of digits compare by
  // value, and numbers come before letters.
  std::vector<std::string> cuts = {"C10", "S1", "2", "C2", "10", "1"};
  std::sort(cuts.begin(), cuts.end(),
            [](const std::string& a, const std::string& b) { return natural_key(a) < natural_key(b); });
  EXPECT_EQ(cuts, (std::vector<std::string>{"1", "2", "10", "C2", "C10", "S1"}));

  // The last pair has values beyond 64 bits. A key that clamped them the way take_number does
  // would call the two equal and fail.
  const std::vector<std::pair<std::string, std::string>> less = {
      {"C10", "c11"}, {"C", "C2"}, {"C2", "C10"},   {"10", "A"},
      {"c2a", "C2B"}, {"", "0"},   {"C9", "C１０"}, {"99999999999999999999", "100000000000000000000"},
  };
  for (const auto& [a, b] : less) {
    EXPECT_LT(natural_key(a), natural_key(b)) << a << " < " << b;
    // Checking the reverse as well guards the strict ordering that std::sort requires.
    EXPECT_FALSE(natural_key(b) < natural_key(a)) << a << " < " << b;
  }
  // Equal keys do not mean equal text: leading zeros, letter case and the width of digits are all
  // ignored.
  EXPECT_EQ(natural_key("C02"), natural_key("c2"));
  EXPECT_EQ(natural_key("Ｃ１０"), natural_key("Ｃ10"));
}

TEST(MatchIndex, CollidingClipKeys) {
  // Day2 is passed first on purpose. The plain key still goes to Day1, because clips are ranked by
  // path and not by the order given.
  const VideoIndex index = index_videos({"/p/Day2/A001C002_y.mov", "/p/Day1/A001C002_x.mov", "/p/B1.mov"});
  EXPECT_EQ(index.keys.at("A001C002"), fs::path("/p/Day1/A001C002_x.mov"));
  EXPECT_EQ(index.keys.at("DAY1/A001C002"), fs::path("/p/Day1/A001C002_x.mov"));
  EXPECT_EQ(index.keys.at("DAY2/A001C002"), fs::path("/p/Day2/A001C002_y.mov"));
  EXPECT_EQ(index.keys.at("B1.MOV"), fs::path("/p/B1.mov"));
  // The four are the plain key, one qualified key for each of the two colliding clips, and B1.MOV.
  // A clip that collides with nothing gets no qualified key.
  EXPECT_EQ(index.keys.size(), 4u);
  // The display map holds the key to show for a clip: the plain one for the clip that owns it, the
  // qualified one for the other.
  EXPECT_EQ(index.display.at("/p/Day1/A001C002_x.mov"), "A001C002");
  EXPECT_EQ(index.display.at("/p/Day2/A001C002_y.mov"), "DAY2/A001C002");
  ASSERT_EQ(index.notes.size(), 1u);
  EXPECT_EQ(
      index.notes[0],
      "突合キー A001C002 が 2 本の素材で重複したので、親フォルダ名を含めて区別しました: "
      "Day1/A001C002_x.mov、Day2/A001C002_y.mov（表の A001C002 の行には Day1/A001C002_x.mov を使います。"
      "表で選ぶときは「DAY2/A001C002」のように親フォルダ名を付けて書いてください）");

  // Same parent folder name too: the later clip in path order owns the qualified key.
  const VideoIndex twice = index_videos({"/p/1/Day/A_1.mov", "/p/2/Day/A_2.mov", "/p/3/Day/A_3.mov"});
  EXPECT_EQ(twice.keys.at("A"), fs::path("/p/1/Day/A_1.mov"));
  EXPECT_EQ(twice.keys.at("DAY/A"), fs::path("/p/3/Day/A_3.mov"));
}

// Keys that still collide with the parent folder's name: each clip keeps a
// key of its own that reaches it alone, and the note says which.
TEST(MatchIndex, FolderNamesThatCollideTooAreToldApartByTheWholeFileName) {
  // The clips of each case are listed in path order. The first takes the plain key and the last
  // takes the key with the folder, so a clip between them falls back to its whole file name: S_2
  // becomes DUP/S_2.MOV. In the case that differs only in letter case even that name is taken,
  // DUP/S.MOV belonging to s.mov, so s.Mov gets "#2" added. An empty note means that only the
  // number of notes is checked.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> shown;  // clip -> the key shown for it
    std::string note;
  } cases[] = {
      {"three in one folder",
       {{"/p/Dup/S_1.mov", "S"}, {"/p/Dup/S_2.mov", "DUP/S_2.MOV"}, {"/p/Dup/S_3.mov", "DUP/S"}},
       "突合キー S が 3 本の素材で重複し、親フォルダ名を含めても重なったので、ファイル名全体で区別しました: "
       "Dup/S_1.mov → S、Dup/S_2.mov → DUP/S_2.MOV、Dup/S_3.mov → DUP/S"
       "（表で選ぶときは → の右のキーをクリップ名に書いてください）"},
      {"two of three in one folder",
       {{"/p/Day1/S_1.mov", "S"}, {"/p/Dup/S_2.mov", "DUP/S_2.MOV"}, {"/p/Dup/S_3.mov", "DUP/S"}},
       "突合キー S が 3 本の素材で重複し、親フォルダ名を含めても重なったので、ファイル名全体で区別しました: "
       "Day1/S_1.mov → S、Dup/S_2.mov → DUP/S_2.MOV、Dup/S_3.mov → DUP/S"
       "（表で選ぶときは → の右のキーをクリップ名に書いてください）"},
      {"one folder name in three places, one file name",
       {{"/p/1/Day/A_1.mov", "A"}, {"/p/2/Day/A_1.mov", "DAY/A_1.MOV"}, {"/p/3/Day/A_1.mov", "DAY/A"}},
       "突合キー A が 3 本の素材で重複し、親フォルダ名を含めても重なったので、ファイル名全体で区別しました: "
       "Day/A_1.mov → A、Day/A_1.mov → DAY/A_1.MOV、Day/A_1.mov → DAY/A"
       "（表で選ぶときは → の右のキーをクリップ名に書いてください）"},
      {"names that differ in letter case only",
       {{"/p/Dup/S.MOV", "S.MOV"}, {"/p/Dup/s.Mov", "DUP/S.MOV#2"}, {"/p/Dup/s.mov", "DUP/S.MOV"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fs::path> paths;
    for (const auto& [clip, key] : c.shown) paths.push_back(clip);
    std::reverse(paths.begin(), paths.end());  // the order of the scan does not matter
    const VideoIndex index = index_videos(paths);
    std::set<std::string> keys;
    for (const auto& [clip, key] : c.shown) {
      EXPECT_EQ(index.display.at(clip), key) << clip;
      // The shown key must lead back to the same clip, since it is what the user is told to write
      // in the sheet.
      EXPECT_EQ(index.keys.at(key), fs::path(clip)) << key;
      keys.insert(key);
    }
    EXPECT_EQ(keys.size(), c.shown.size()) << "one key for each clip";
    ASSERT_EQ(index.notes.size(), 1u);
    if (!c.note.empty()) {
      EXPECT_EQ(index.notes[0], c.note);
    }
  }
}

// The rows made for clips no sheet names reach every clip once, so the
// timeline holds each clip exactly once.
TEST(MatchProject, EveryCollidingClipGetsARowOfItsOwn) {
  tavel::testing::TempDir dir;
  Sources sources;
  sources.root = dir.path();
  // Two kinds of collision at once: three clips with one key in the same folder, and two files of
  // the same name whose parent folders are both called Day.
  sources.videos = {dir / "Dup" / "S_1.mov", dir / "Dup" / "S_2.mov", dir / "Dup" / "S_3.mov",
                    dir / "1" / "Day" / "A_1.mov", dir / "2" / "Day" / "A_1.mov"};
  const Matched m = match(sources);
  std::vector<fs::path> reached;
  for (const auto& row : m.rows) reached.push_back(*video_for(m, row));
  std::vector<fs::path> clips = sources.videos.paths();
  // Both lists are sorted because row order is not the point here. Duplicates are kept, so a clip
  // reached twice fails just as a missed one does.
  std::sort(reached.begin(), reached.end());
  std::sort(clips.begin(), clips.end());
  EXPECT_EQ(reached, clips);
}

TEST(MatchIndex, CollidingWavNames) {
  // All three T001 files share the key t001, since case and extension are dropped. Unlike clips,
  // the WAVs that lose get no key of their own and are only named in the note, so no row can reach
  // them.
  const WavIndex index =
      index_wavs({"/a/Audio/Day1/T001.WAV", "/a/Audio/Day1/T001.bwf", "/a/Audio/Day2/t001.wav", "/a/T2.wav"});
  EXPECT_EQ(index.keys.at("t001"), fs::path("/a/Audio/Day1/T001.WAV"));
  EXPECT_EQ(index.keys.at("t2"), fs::path("/a/T2.wav"));
  EXPECT_EQ(index.notes,
            std::vector<std::string>{
                "同じ名前の WAV が複数 t001: Day1/T001.WAV を使用、無視 Day1/T001.bwf、Day2/t001.wav"});
}

TEST(MatchLookups, RowsFindClipsAndWavs) {
  // Filled by hand from the two indexes, so the lookups are tested without a workbook or a scan.
  Matched m;
  const VideoIndex videos = index_videos({"/p/Day1/A001C002_x.mov", "/p/Day2/A001C002_y.mov", "/p/A2.mov"});
  m.videos = videos.keys;
  m.wavs = index_wavs({"/p/T001.WAV"}).keys;
  // "A2" finds nothing because A2.mov has no underscore and its key is therefore A2.MOV. "a2.MOV"
  // does find it, as the cell is put in upper case before the lookup.
  const std::vector<std::pair<std::string, std::optional<fs::path>>> clips = {
      {"A001C002", fs::path("/p/Day1/A001C002_x.mov")},
      {"a001c002", fs::path("/p/Day1/A001C002_x.mov")},
      {"Day2/A001C002", fs::path("/p/Day2/A001C002_y.mov")},
      {"A2", std::nullopt},
      {"a2.MOV", fs::path("/p/A2.mov")},
      {"", std::nullopt},
  };
  for (const auto& [name, path] : clips) EXPECT_EQ(video_for(m, sheet_row(name)), path) << name;
  EXPECT_EQ(wav_for(m, sheet_row("A", "T001")), fs::path("/p/T001.WAV"));
  EXPECT_EQ(wav_for(m, sheet_row("A", "t001")), fs::path("/p/T001.WAV"));
  // The cell is lowered in case but its extension is not removed, so it asks for t001.wav while
  // the key is t001.
  EXPECT_EQ(wav_for(m, sheet_row("A", "T001.WAV")), std::nullopt);
  EXPECT_EQ(wav_for(m, sheet_row("A", "")), std::nullopt);
  EXPECT_EQ(wav_for(m, Row{}), std::nullopt);

  // A made-up row takes a key, not a path. Row number 0 and an empty sheet name set it apart from
  // rows that were read, and its two values are the clip name and the cut.
  const Row made = unknown_row("DAY2/A001C002");
  EXPECT_EQ(made.excel_row, 0);
  EXPECT_EQ(made.values.size(), 2u);
  EXPECT_EQ(get(made, "カット"), UNKNOWN_CUT);
  EXPECT_TRUE(made.missing.empty());
  EXPECT_EQ(made.sheet_name, "");
  // The key must work in the ordinary lookup, because made-up rows are resolved by the same call
  // as sheet rows.
  EXPECT_EQ(video_for(m, made), fs::path("/p/Day2/A001C002_y.mov"));
}

TEST(MatchProject, EveryNoteAndMadeUpRow) {
  Language ja("ja");
  tavel::testing::TempDir dir;
  // Each row covers one outcome. A001C002 takes the Day1 clip; a002c001 misses because
  // A002C001.mov has no underscore, while the next row, with the extension, finds it; B001 finds
  // its clip but not its WAV; then come a row with no clip name and a clip that does not exist.
  // Two rows thus lack media, and the blank one is counted separately.
  write_workbook(dir / "sheet" / "s.xlsx",
                 {{"SCRIPT", Grid{line({"クリップ名", "カット", "テイク", "判定", "音声ファイル"}),
                                  line({"A001C002", "C1", "1", "OK", "T001"}),
                                  line({"a002c001", "C1", "2", "OK"}),
                                  line({"A002C001.mov", "C2", "1", "OK"}),
                                  line({"B001", "C3", "1", "OK", "T001.WAV"}),
                                  {blank(), text("C4"), text("1"), text("OK")},
                                  line({"ZZZ999", "C5", "1", "NG"})}}});
  Sources sources;
  sources.root = dir.path();
  sources.videos = {dir / "A002C001.mov", dir / "B001_1.mov", dir / "Day1" / "A001C002_x.mov",
                    dir / "Day2" / "A001C002_y.mov"};
  sources.wavs = {dir / "Audio" / "Day1" / "T001.WAV", dir / "Audio" / "Day2" / "T001.WAV"};
  sources.sheets = {dir / "sheet" / "s.xlsx"};

  const Matched m = match(sources);
  const std::vector<std::string> notes = {
      "突合キー A001C002 が 2 本の素材で重複したので、親フォルダ名を含めて区別しました: "
      "Day1/A001C002_x.mov、Day2/A001C002_y.mov（表の A001C002 の行には Day1/A001C002_x.mov を使います。"
      "表で選ぶときは「DAY2/A001C002」のように親フォルダ名を付けて書いてください）",
      "同じ名前の WAV が複数 t001: Day1/T001.WAV を使用、無視 Day2/T001.WAV",
      "表にあって素材が無い行 2 件: a002c001、ZZZ999",
      "クリップ名が空の行 1 件は素材と結び付けられません（レポートには出します）",
      "表に無い素材 1 本を「カット不明」としてタイムラインの末尾に置きます: A001C002_y.mov",
  };
  EXPECT_EQ(m.notes, notes);
  // Six rows come from the sheet and one is made for the Day2 clip, which no row names. The checks
  // below index up to 6, so a wrong count must stop the test here.
  ASSERT_EQ(m.rows.size(), 7u);
  EXPECT_EQ(video_for(m, m.rows[0]), dir / "Day1" / "A001C002_x.mov");
  EXPECT_EQ(wav_for(m, m.rows[0]), dir / "Audio" / "Day1" / "T001.WAV");
  EXPECT_EQ(video_for(m, m.rows[2]), dir / "A002C001.mov");
  EXPECT_EQ(video_for(m, m.rows[3]), dir / "B001_1.mov");
  EXPECT_EQ(wav_for(m, m.rows[3]), std::nullopt);  // the sheet names the WAV with its extension
  EXPECT_EQ(m.rows[6], unknown_row("DAY2/A001C002"));
  EXPECT_EQ(video_for(m, m.rows[6]), dir / "Day2" / "A001C002_y.mov");
}

TEST(MatchProject, QualifiedRowTakesTheSecondClip) {
  tavel::testing::TempDir dir;
  write_workbook(dir / "s.xlsx",
                 {{"SCRIPT", Grid{line({"Clip", "Cut", "Take", "Judge"}), line({"A001C002", "C1", "1", "OK"}),
                                  line({"Day2/A001C002", "C1", "2", "OK"})}}});
  Sources sources;
  sources.videos = {dir / "Day1" / "A001C002_x.mov", dir / "Day2" / "A001C002_y.mov"};
  sources.sheets = {dir / "s.xlsx"};
  const Matched m = match(sources);
  // Each clip is claimed by a sheet row, so no row is added for an unknown cut.
  EXPECT_EQ(m.rows.size(), 2u);
  EXPECT_EQ(video_for(m, m.rows[1]), dir / "Day2" / "A001C002_y.mov");
  EXPECT_EQ(m.notes.size(), 1u);  // only the collision note
}

// The timeline names files without the characters XML cannot carry; one note
// per clip or WAV says so, with the name spelled out.
TEST(MatchProject, NamesWithControlCharactersAreNotedSpelledOut) {
  Sources sources;
  sources.root = "/p";
  // The DEL character in the third name is allowed in XML 1.0, so that clip must not be noted.
  sources.videos = {"/p/rushes/C\x1b]0;T\x07_1.mov", "/p/rushes/plain_1.mov", "/p/rushes/del\x7f_1.mov"};
  // The literal is split because a hex escape takes in every hex digit that follows; joined up,
  // the 1 would become part of the escape.
  sources.wavs = {"/p/audio/T\x01" "1.WAV"};
  const Matched m = match(sources);
  std::vector<std::string> noted;
  for (const auto& note : m.notes) {
    // match() adds notes on other matters too, such as the lack of sheets, so only those with this
    // opening are collected.
    if (note.starts_with("ファイルの名前に XML")) noted.push_back(note);
  }
  EXPECT_EQ(noted, (std::vector<std::string>{
                       "ファイルの名前に XML に書けない文字（U+001B, U+0007）があるため、XML ではその文字を除いた"
                       "名前にします: rushes/C\\x1b]0;T\\x07_1.mov",
                       "ファイルの名前に XML に書けない文字（U+0001）があるため、XML ではその文字を除いた"
                       "名前にします: audio/T\\x011.WAV",
                   }));
}

TEST(MatchProject, WithoutSheetsEveryClipGetsARowInScanOrder) {
  Language ja("ja");
  Sources sources;
  // Added from 12 down to 1, so sorting by path or by number would change the result and fail the
  // checks on the first and last row.
  for (int i = 12; i >= 1; --i) sources.videos.push_back("/p/C" + std::to_string(i) + "_x.mov");
  const Matched m = match(sources);
  ASSERT_EQ(m.notes.size(), 2u);
  EXPECT_EQ(m.notes[0], "表が1枚もありません。全クリップを「カット不明」として1本のシーケンスにします");
  // The note gives the full count but lists only the first ten names before the ellipsis.
  EXPECT_EQ(m.notes[1],
            "表に無い素材 12 本を「カット不明」としてタイムラインの末尾に置きます: C12_x.mov、C11_x.mov、"
            "C10_x.mov、C9_x.mov、C8_x.mov、C7_x.mov、C6_x.mov、C5_x.mov、C4_x.mov、C3_x.mov… ほか");
  ASSERT_EQ(m.rows.size(), 12u);
  EXPECT_EQ(clip(m.rows[0]), "C12");
  EXPECT_EQ(clip(m.rows[11]), "C1");
  for (const auto& row : m.rows) EXPECT_EQ(get(row, "カット"), UNKNOWN_CUT);
}

TEST(MatchProject, RowsWithoutMediaNoteFollowsLanguage) {
  Language en("en");
  tavel::testing::TempDir dir;
  write_workbook(dir / "s.xlsx",
                 {{"SCRIPT", Grid{line({"Clip", "Cut", "Take", "Judge"}), line({"X1", "C1", "1", "OK"}),
                                  line({"X2", "C1", "1", "OK"})}}});
  Sources sources;
  sources.sheets = {dir / "s.xlsx"};
  // The English text must agree with the count: "2 rows" here, and "1 row" after the same workbook
  // is written again with a single row.
  EXPECT_EQ(match(sources).notes, std::vector<std::string>{"2 rows in the sheet with no media: X1, X2"});
  write_workbook(dir / "s.xlsx",
                 {{"SCRIPT", Grid{line({"Clip", "Cut", "Take", "Judge"}), line({"X1", "C1", "1", "OK"})}}});
  EXPECT_EQ(match(sources).notes, std::vector<std::string>{"1 row in the sheet with no media: X1"});
}

namespace {

TEST(MatchClipRows, NamesOfACellNamingSeveralClips) {
  // Slash, comma, middle dot and line break all separate names, and CR LF counts as one break.
  // Spaces around a name are trimmed and empty parts dropped, so "A001C002 / / " gives one name
  // and an empty cell gives none.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"A001C002", {"A001C002"}},
      {"A001C002 / B001C003", {"A001C002", "B001C003"}},
      {"A001C002,B001C003, C001C004", {"A001C002", "B001C003", "C001C004"}},
      {"A001C002・B001C003", {"A001C002", "B001C003"}},
      {"A001C002\nB001C003\r\nC001C004", {"A001C002", "B001C003", "C001C004"}},
      {"A001C002 / / ", {"A001C002"}},
      {"", {}},
  };
  for (const auto& [cell, names] : cases) EXPECT_EQ(clip_names(cell), names) << cell;
}

TEST(MatchClipRows, SplitOnlyWhenThePartsReachClips) {
  // DAY2/A001C002 contains a separator yet is a key in its own right. Splitting on the slash alone
  // would break it up, so the split has to consult this map.
  const std::map<std::string, fs::path> videos{{"A001C002", "/r/A001C002_x.mov"},
                                               {"B001C003", "/r/B001C003_x.mov"},
                                               {"DAY2/A001C002", "/r/DAY2/A001C002_x.mov"}};
  Row both = sheet_row("A001C002 / B001C003", "T001");
  both.values["テイク"] = "3";
  both.values["カメラ"] = "A/B";
  // Four rows go in and five come out, as only the first is split: both of its parts are keys in
  // the map. DAY3 and X9 reach no clip, so those two rows stay as written and can be reported
  // under the name in the sheet.
  const std::vector<Row> rows =
      split_clip_rows({both, sheet_row("DAY2/A001C002"), sheet_row("DAY3/A001C002"), sheet_row("A001C002/X9")},
                      videos);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(clip(r));
  // A qualified key stays whole, found or not; a row whose second part reaches no clip too.
  EXPECT_EQ(names, (std::vector<std::string>{"A001C002", "B001C003", "DAY2/A001C002", "DAY3/A001C002",
                                             "A001C002/X9"}));
  // Each clip's row keeps the rest of the row: its take, its WAV, its place in the sheet.
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(get(rows[i], "テイク"), "3");
    EXPECT_EQ(get(rows[i], "音声ファイル"), "T001");
    EXPECT_EQ(rows[i].excel_row, 2);
  }
  // The camera cell is the exception to copying. It names as many cameras as there are clips, so
  // "A/B" is shared out in order, A to the first clip and B to the second.
  EXPECT_EQ(get(rows[0], "カメラ"), "A");
  EXPECT_EQ(get(rows[1], "カメラ"), "B");
}

}  // namespace
