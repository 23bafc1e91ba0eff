/*
 * Follows a take from the cache to the finished timeline: collect joins sheet rows with cached
 * analysis, group_cuts and build_sequences order and place the takes, and build runs the stage
 * through to its files. The Collect fixture lays out a project on disk and scans it; a test then
 * saves cache entries and calls collect or build, in that order, because the entries are read back
 * from the cache folder. The grouping and placement tests skip the disk and start from hand-made
 * results. Expected texts and frame numbers are written out by hand, so changing a fixture's
 * lengths, rows or file sizes changes what the tests must expect.
 */
#include "tavel/timeline/build.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "build_fixtures.hpp"
#include "support/testing.hpp"
#include "tavel/analysis/clip/wav_probes.hpp"
#include "tavel/i18n/messages.hpp"
#include "tavel/intake/match.hpp"
#include "tavel/timeline/titles.hpp"
#include "tavel/util/numbers.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using fixtures::row;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Shared by the saved entries and the collect and placement calls, so analysis and timeline agree
// on the rate. The build tests pass the plain number 23.976 instead.
const timing::Rate RATE = timing::from_fps(23.976);

// The position of a heading fixes the column of its values: the rows in Collect::SetUp are written
// in this order, so a heading inserted in the middle would shift every text after it.
const std::vector<std::string> HEADINGS{"クリップ名",   "カット",     "テイク",     "判定",
                                        "音声ファイル", "メモ1_内容", "メモ2_違い", "メモ3"};

// The language outlives a single test, so it is set before and put back to "auto" afterwards. That
// also covers a test that switches to another language halfway.
class LanguageJa : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_language("ja"); }
  void TearDown() override { i18n::set_language("auto"); }
};

// ---------------------------------------------------------------- collect

// A project whose two recording days each hold a T001.WAV, as a recorder that
// restarts its numbering every day leaves them.
class Collect : public LanguageJa {
 protected:
  // This override hides the base SetUp, which therefore has to be called by hand. The files and
  // rows are mismatched on purpose: A010C001 has a video but no row, A009C009 has a row but no
  // video, and the third row has no clip name.
  void SetUp() override {
    LanguageJa::SetUp();
    for (const char* clip : {"DAY1/A001C001_0921.mov", "DAY2/A002C001_0922.mov", "DAY2/A003C001_0922.mov",
                             "DAY2/A004C001_0922.mov", "DAY2/A005C001_0922.mov", "DAY2/A006C001_0922.mov",
                             "DAY2/A007C001_0922.mov", "DAY2/A008C001_0922.mov", "DAY2/A010C001_0922.mov"}) {
      testing::write_file(root() / clip, std::string(64, 'v'));
    }
    // The WAVs are filler of different lengths. The two T001.WAV files, at 100 and 200 bytes, can
    // be told apart by their fingerprints even though their names are equal.
    testing::write_file(root() / "DAY1/T001.WAV", std::string(100, 'a'));
    testing::write_file(root() / "DAY2/T001.WAV", std::string(200, 'b'));
    testing::write_file(root() / "DAY2/T002.WAV", std::string(300, 'c'));
    fixtures::write_sheet(root() / "sheet/shoot.xlsx", HEADINGS,
                          {
                              {"A001C001", "C1", "1", "OK", "", "トランク", "", ""},
                              {"A002C001", "C1", "2", "NG", "", "", "", ""},
                              {"", "C2", "1", "OK", "", "", "", ""},
                              {"A009C009", "C2", "2", "OK", "", "", "", ""},
                              {"A003C001", "C3", "1", "OK", "", "", "", ""},
                              {"A004C001", "C3", "2", "OK", "", "", "", ""},
                              {"A005C001", "C3", "3", "OK", "", "", "", ""},
                              {"A006C001", "C4", "1", "OK", "T009", "", "", ""},
                              {"A007C001", "C4", "2", "OK", "T002", "メモ\x07です", "", ""},
                              {"A008C001", "C4", "", "", "T002", "", "", ""},
                          });
    // The scan comes last so that it sees every file written above. Tests that move the project
    // afterwards have to scan again, as these paths would be stale.
    sources = intake::scan(root());
  }

  fs::path root() const { return dir.path() / "Shoot"; }
  fs::path out() const { return root() / "TAVEL_TOOLS"; }
  fs::path cache() const { return out() / "cache"; }

  // Saves an entry as the analysis would for `clip`, with `wav` (a project
  // path) chosen automatically or named by the row.
  analysis::Record save(const std::string& key, const fs::path& clip, const std::optional<fs::path>& wav,
                        bool wav_auto, std::vector<std::string> flags = {},
                        std::vector<std::string> notes = {}, analysis::SyncRecord sync = {"tc", 10, "TC"}) {
    // The slate keeps frames 24 to 240 of the default 480. The record is returned as well as
    // saved, so a test can change one field and save it again under the same key. The WAV list
    // comes from the scan, so sources must be filled before this is called.
    const auto v = fixtures::video(clip);
    const auto w = wav ? std::optional(fixtures::wav(*wav)) : std::nullopt;
    auto record = analysis::make(key, "edge:0.565:1:1", RATE.fps(), v, w, fixtures::slate(24, 240), sync,
                                 std::move(flags), std::move(notes), "2026-09-21T14:03:12+09:00", 1.0,
                                 wav_auto, sources.wavs.paths());
    analysis::save(cache(), key, record);
    return record;
  }

  // Throws on an unknown clip, so a wrong name fails the test instead of dereferencing the end
  // iterator. The reference points into c, which must outlive it.
  const Result& find(const Collected& c, const std::string& clip) {
    const auto it = std::find_if(c.results.begin(), c.results.end(),
                                 [&](const Result& r) { return intake::clip(r.row) == clip; });
    if (it == c.results.end()) throw std::runtime_error("no result for " + clip);
    return *it;
  }

  testing::TempDir dir;
  intake::Sources sources;
};

// A003C001 deliberately gets no entry, which is what gives it the "cache なし" note. The other
// entries differ in their WAV, flags or fingerprint so that each takes a different path through
// collect.
TEST_F(Collect, StatusesNotesAndRecordedWavs) {
  save("A001C001", root() / "DAY1/A001C001_0921.mov", root() / "DAY1/T001.WAV", true);
  save("A002C001", root() / "DAY2/A002C001_0922.mov", root() / "DAY2/T001.WAV", true);
  save("A004C001", root() / "DAY2/A004C001_0922.mov", std::nullopt, true, {"audio_unsynced"},
       {"波形同期できず"}, {"unsynced", std::nullopt, "ratio 2.0"});
  // The recorded WAV is the second day's T001, yet no file of that name has
  // its fingerprint any more although the folder's list still matches.
  auto stray = save("A005C001", root() / "DAY2/A005C001_0922.mov", root() / "DAY2/T001.WAV", true);
  // The real file is 200 bytes long, so a recorded size of 999 matches neither T001.WAV.
  stray.wav_fp->size = 999;
  analysis::save(cache(), "A005C001", stray);
  // The row names T009, which the project does not hold; the entry recorded it.
  auto named = save("A006C001", root() / "DAY2/A006C001_0922.mov", std::nullopt, false);
  // Set by hand because save would need a file: the entry then names a WAV that exists in neither
  // day's folder.
  named.wav = fixtures::wav("T009.WAV");
  analysis::save(cache(), "A006C001", named);
  save("A007C001", root() / "DAY2/A007C001_0922.mov", root() / "DAY2/T002.WAV", false,
       {"too_short_rejected", "audio_missing"});
  save("A008C001", root() / "DAY2/A008C001_0922.mov", root() / "DAY2/T002.WAV", false,
       {"too_short_rejected"});
  save("A010C001", root() / "DAY2/A010C001_0922.mov", root() / "DAY2/T002.WAV", true);

  const Collected c = collect(sources, out(), RATE);

  struct Case {
    std::string clip;
    std::vector<std::string> status;
    std::vector<std::string> notes;
    std::optional<fs::path> wav;
  };
  // The order is the sheet's, with the clip no row lists at the end. The flag too_short_rejected
  // on its own still leaves "ok" in front (A008C001), but together with audio_missing there is no
  // "ok" (A007C001).
  const std::vector<Case> cases{
      {"A001C001", {"ok"}, {}, root() / "DAY1/T001.WAV"},
      // Same file name as the first day's WAV: the fingerprint picks the right one.
      {"A002C001", {"ok"}, {}, root() / "DAY2/T001.WAV"},
      {"", {"no_clip_name"}, {"空欄の列: クリップ名"}, std::nullopt},
      {"A009C009", {"media_missing"}, {}, std::nullopt},
      {"A003C001", {"not_analyzed"}, {"cache なし"}, std::nullopt},
      {"A004C001", {"audio_unsynced"}, {"波形同期できず"}, std::nullopt},
      {"A005C001", {"not_analyzed"}, {"WAV T001.WAV が audio/ に見つからない"}, std::nullopt},
      {"A006C001", {"not_analyzed"}, {"WAV T009.WAV が audio/ に見つからない"}, std::nullopt},
      {"A007C001",
       {"too_short_rejected", "audio_missing"},
       {"shoot.xlsx 10 行目の メモ1_内容 に XML に書けない文字（U+0007）があったため取り除いた"},
       root() / "DAY2/T002.WAV"},
      {"A008C001", {"ok", "too_short_rejected"}, {"空欄の列: テイク,判定"}, root() / "DAY2/T002.WAV"},
      // Not in the sheet: a made-up row in the unknown cut, after the sheet's rows.
      {"A010C001", {"ok"}, {}, root() / "DAY2/T002.WAV"},
  };
  // Stops here on a wrong count, since the loop indexes both lists with the same i. Ten sheet rows
  // and one made-up row give eleven.
  ASSERT_EQ(c.results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    const Result& r = c.results[i];
    SCOPED_TRACE(k.clip);
    EXPECT_EQ(intake::clip(r.row), k.clip);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.notes, k.notes);
    EXPECT_EQ(r.wav ? std::optional(r.wav->path) : std::nullopt, k.wav);
    // Only three leading statuses keep a take off the timeline. An unsynced take, or one with a
    // rejected slate, is still usable and must carry its video and slate.
    const bool placed = k.status.front() != "no_clip_name" && k.status.front() != "media_missing" &&
                        k.status.front() != "not_analyzed";
    EXPECT_EQ(usable(r), placed);
    if (placed) {
      EXPECT_EQ(r.video->path.parent_path().filename(), k.clip == "A001C001" ? "DAY1" : "DAY2");
      EXPECT_EQ(r.slate->in_frame, 24);
    }
  }
  EXPECT_EQ(cut(c.results.back()), intake::UNKNOWN_CUT);
  // The control character is removed from the row's value itself, not just reported, so later
  // steps read the cleaned text.
  EXPECT_EQ(intake::get(find(c, "A007C001").row, "メモ1_内容"), "メモです");
}

// The sheet names T002 for takes 2 and none; the recorder logged take 5 or
// take 2 in the WAV's iXML.
TEST_F(Collect, ARowWhoseWavTheRecorderLoggedAsAnotherTakeIsNoted) {
  // A note needs a number on both sides and a difference between them. "5" against the sheet's 2
  // is noted, "002" equals 2, and an empty text or "wild" has no number to compare.
  const struct {
    const char* recorder_take;
    bool noted;
  } cases[] = {{"5", true}, {"002", false}, {"", false}, {"wild", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorder_take);
    for (const char* key : {"A007C001", "A008C001"}) {
      auto record = save(key, root() / "DAY2" / (std::string(key) + "_0922.mov"), root() / "DAY2/T002.WAV", false);
      media::RecorderNotes notes;
      notes.take = c.recorder_take;
      record.wav->recorder = notes;
      analysis::save(cache(), key, record);
    }
    const Collected collected = collect(sources, out(), RATE);
    const std::string note = "音声ファイル列の T002.WAV は録音機の記録ではテイク " + std::string(c.recorder_take) +
                             "（表はテイク 2）: 別のテイクの WAV ではないか確かめる";
    const auto& take2 = find(collected, "A007C001").notes;
    // A007C001 also carries a note about its control character, so this counts the one expected
    // text instead of comparing the whole list.
    EXPECT_EQ(std::count(take2.begin(), take2.end(), note), c.noted ? 1 : 0);
    EXPECT_EQ(find(collected, "A008C001").notes, std::vector<std::string>{"空欄の列: テイク,判定"})
        << "a row without a take number says nothing";
  }
}

// What the analysis could not read reaches the build as its own status with
// the analysis' note; WAVs the choice left out become one global note each.
TEST_F(Collect, UnreadableFilesAndWavsLeftOut) {
  const std::string left_out = analysis::unreadable_wav_note("X.WAV", "ffprobe が失敗しました");
  // Two entries carry the identical note, so the count of 1 below shows that repeats are merged
  // across clips.
  for (const auto& [key, clip] :
       {std::pair{"A001C001", "DAY1/A001C001_0921.mov"}, std::pair{"A002C001", "DAY2/A002C001_0922.mov"}}) {
    auto record = save(key, root() / clip, std::nullopt, true);
    record.left_out_wavs = {left_out};
    analysis::save(cache(), key, record);
  }
  const fs::path unreadable = root() / "DAY2/A003C001_0922.mov";
  analysis::save(cache(), "A003C001",
                 analysis::unreadable_record("A003C001", unreadable, "moov atom not found"));
  // The record is made while the file still has its 64 bytes, and the file is then overwritten
  // with 12. The old verdict no longer applies to it, so the clip counts as not analyzed rather
  // than unreadable. Rewriting the file before making the record would lose that difference.
  const fs::path changed = root() / "DAY2/A004C001_0922.mov";
  analysis::save(cache(), "A004C001",
                 analysis::unreadable_record("A004C001", changed, "moov atom not found"));
  testing::write_file(changed, "copied again");
  // Puts a folder where the cache file belongs, so that reading the entry fails without any need
  // for file permissions.
  fs::create_directories(analysis::cache_path(cache(), "A005C001") / "in the way");

  const Collected c = collect(sources, out(), RATE);
  EXPECT_EQ(std::count(c.notes.begin(), c.notes.end(), left_out), 1);
  // A WAV left out of the choice is reported globally and does not affect the take's own status.
  EXPECT_THAT(find(c, "A001C001").status, ElementsAre("ok"));
  const Result& r = find(c, "A003C001");
  EXPECT_THAT(r.status, ElementsAre("media_unreadable"));
  EXPECT_THAT(r.notes, ElementsAre(analysis::unreadable_note(unreadable, "moov atom not found")));
  EXPECT_THAT(r.notes.front(), HasSubstr("A003C001_0922.mov（moov atom not found）"));
  EXPECT_FALSE(usable(r));
  EXPECT_THAT(find(c, "A004C001").status, ElementsAre("not_analyzed"));
  EXPECT_THAT(find(c, "A004C001").notes, ElementsAre("映像ファイルが変わった"));
  EXPECT_THAT(find(c, "A005C001").status, ElementsAre("not_analyzed"));
  EXPECT_THAT(find(c, "A005C001").notes, ElementsAre(HasSubstr("cache を読めません: ")));
}

TEST_F(Collect, RecordedWavAmongSameNamedFiles) {
  const fs::path day1 = root() / "DAY1/T001.WAV";
  const fs::path day2 = root() / "DAY2/T001.WAV";
  const auto record = save("A002C001", root() / "DAY2/A002C001_0922.mov", day2, true);
  EXPECT_EQ(recorded_wav(record, sources.wavs.paths()), day2);
  // The first day's file has the right name but is 100 bytes long, not 200. With a fingerprint on
  // record, the name alone is not enough.
  EXPECT_EQ(recorded_wav(record, {day1}), std::nullopt);
  // Without a recorded fingerprint only an unambiguous name is trusted.
  auto old = record;
  old.wav_fp.reset();
  EXPECT_EQ(recorded_wav(old, sources.wavs.paths()), std::nullopt);
  EXPECT_EQ(recorded_wav(old, {day2}), day2);
  auto none = record;
  none.wav.reset();
  EXPECT_EQ(recorded_wav(none, sources.wavs.paths()), std::nullopt);
}

// Moving the project folder keeps entries usable: they hold file names only.
TEST_F(Collect, MovedProjectBuildsWithTheNewPaths) {
  // The cache folder lies inside the project, so the rename carries the entry along. From then on
  // root() and sources point at paths that are gone, hence the new scan and the paths built from
  // moved.
  save("A001C001", root() / "DAY1/A001C001_0921.mov", root() / "DAY1/T001.WAV", true);
  const fs::path moved = dir.path() / "Moved";
  fs::rename(root(), moved);
  const auto moved_sources = intake::scan(moved);
  const Collected c = collect(moved_sources, moved / "TAVEL_TOOLS", RATE);
  const Result& r = c.results.front();
  ASSERT_TRUE(usable(r));
  EXPECT_EQ(r.video->path, moved / "DAY1/A001C001_0921.mov");
  EXPECT_EQ(r.wav->path, moved / "DAY1/T001.WAV");
}

// ---------------------------------------------------------------- grouping

std::vector<Result> takes_for_cuts(const std::vector<std::pair<std::string, std::string>>& cut_take) {
  std::vector<Result> results;
  // Take n gets clip "A001C" plus n and Excel row n + 1, so the first take sits in row 2, just
  // below the headings. Every take is 100 frames long, which the layout test counts on.
  std::int64_t n = 1;
  for (const auto& [c, t] : cut_take) {
    const std::string clip = "A001C" + std::to_string(n);
    results.push_back(fixtures::usable(row({{"クリップ名", clip}, {"カット", c}, {"テイク", t}}, n + 1),
                                       fixtures::video("/shoot/" + clip + ".mov"), fixtures::slate(0, 100)));
    ++n;
  }
  return results;
}

TEST(GroupCuts, NaturalCutOrderTakeOrderAndUnknownLast) {
  auto results = takes_for_cuts({{"C10", "1"},
                                 {"", "1"},
                                 {"C2", "10"},
                                 {"C2", "A"},
                                 {"c1", "1"},
                                 {"C2", "3"},
                                 {"カット不明", "2"},
                                 {"C2", "T3"}});
  // Not usable: never grouped.
  Result broken;
  // Cut C0 would sort ahead of c1 if this result were grouped, so the expected names would show it
  // at once.
  broken.row = row({{"クリップ名", "X"}, {"カット", "C0"}}, 20);
  results.push_back(broken);

  // The takes are pointers into results, so results must be complete before this call and must
  // stay unchanged in size while cuts is in use.
  const auto cuts = group_cuts(results);
  std::vector<std::string> names;
  for (const auto& c : cuts) names.push_back(c.name);
  // C10 comes after C2 because the numbers are compared, not the characters, and "c1" keeps the
  // spelling of its row. An empty cut and an explicit カット不明 share the one unknown cut.
  EXPECT_THAT(names, ElementsAre("c1", "C2", "C10", "カット不明"));
  std::vector<std::string> c2;
  for (const Result* r : cuts[1].takes) c2.push_back(intake::get(r->row, "テイク"));
  // 3 and T3 have the same number and keep sheet order; A has none.
  EXPECT_THAT(c2, ElementsAre("3", "T3", "10", "A"));
  ASSERT_EQ(cuts.back().takes.size(), 2u);
  // Grouping does not write the substitute cut name back: the row that had no cut still has none.
  EXPECT_EQ(intake::get(cuts.back().takes[0]->row, "カット"), "");
}

TEST(BuildSequences, CutsLaidOutWithGapsAndMarkers) {
  const auto results = takes_for_cuts({{"C2", "1"}, {"C1", "2"}, {"C10", "1"}, {"C1", "1"}, {"", "1"}});
  const auto seqs = build_sequences(results, RATE, "DAY1");
  ASSERT_EQ(seqs.size(), 1u);
  const Sequence& main = seqs[0];
  using Span = std::pair<std::int64_t, std::int64_t>;
  std::vector<std::pair<std::string, std::int64_t>> markers;
  for (const auto& m : main.markers) {
    markers.emplace_back(m.name, m.in_);
    EXPECT_EQ(m.out, -1);
  }
  // C1's two takes fill frames 0 to 200, and a gap of 500 puts C2 at 700. One 100-frame take and
  // another gap lead to 1300, and the same again to 1900.
  const std::vector<std::pair<std::string, std::int64_t>> expected_markers{
      {"C1", 0}, {"C2", 700}, {"C10", 1300}, {"カット不明", 1900}};
  EXPECT_EQ(markers, expected_markers);
  std::vector<Span> v1;
  for (const auto& item : main.items) {
    const auto* i = std::get_if<Item>(&item);
    // Track 1 alone shows the layout, as a take can put further items on other tracks over the
    // same span.
    if (i && i->kind == "video" && i->track == 1) v1.emplace_back(i->start, i->end);
  }
  EXPECT_EQ(v1, (std::vector<Span>{{0, 100}, {100, 200}, {700, 800}, {1300, 1400}, {1900, 2000}}));
  EXPECT_EQ(main.markers[0].comment, "テイク 2本 / OK: なし");
}

TEST(BuildSequences, NothingUsableGivesOneEmptySequence) {
  Result r;
  r.row = row({{"クリップ名", "A"}}, 2);
  r.status = {"not_analyzed"};
  // The last argument asks for a sequence per cut besides the main one. With no usable take there
  // are no cuts, so just the main sequence remains, and it is empty.
  auto seqs = build_sequences({r}, RATE, "Empty", DEFAULT_GAP, true);
  ASSERT_EQ(seqs.size(), 1u);
  EXPECT_TRUE(seqs[0].items.empty());
  EXPECT_TRUE(seqs[0].markers.empty());
}

// The count covers takes of any judgement, NG included, while the list holds the take numbers
// judged OK in either letter case.
TEST(CutMarkerComment, CountsTakesAndListsOkTakesInOrder) {
  auto results = takes_for_cuts({{"C1", "1"}, {"C1", "2"}, {"C1", "3"}});
  results[1].row.values["判定"] = "OK";
  results[2].row.values["判定"] = "ok";
  results[0].row.values["判定"] = "NG";
  const auto cuts = group_cuts(results);
  EXPECT_EQ(cut_marker_comment(cuts[0].takes), "テイク 3本 / OK: 2, 3");
}

// ---------------------------------------------------------------- placement

// Writes the whole XML of `seqs` and compares it with golden/<name>
// (TAVEL_UPDATE_GOLDEN=1 rewrites it; review the diff).
void expect_golden(std::vector<Sequence>& seqs, const std::string& name) {
  const std::string text = xmeml_text(seqs, "Shoot");
  const fs::path golden = testing::source_dir() / "tests/timeline/golden" / name;
  // Any value other than "1", or no variable at all, means compare. When rewriting, the function
  // returns before the comparison, so such a run proves nothing about the XML.
  if (const char* update = std::getenv("TAVEL_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    testing::write_file(golden, text);
    return;
  }
  // A fatal assertion leaves only this helper, not the calling test, so a caller should do nothing
  // after it that depends on the comparison.
  ASSERT_TRUE(fs::exists(golden)) << golden;
  EXPECT_EQ(text, testing::read_file(golden)) << "differs from " << golden;
}

using fixtures::placement_results;

TEST(PlaceTakes, EveryTrackRuleAgainstTheGoldenXml) {
  const auto results = placement_results();
  auto seqs = build_sequences(results, RATE, "Shoot", 100, true);
  // One main sequence plus one for each of C6, C7 and the unknown cut.
  ASSERT_EQ(seqs.size(), 4u);
  expect_golden(seqs, "build_tracks.xml");
}

TEST(PlaceTakes, TrackRulesItemByItem) {
  const auto results = placement_results();
  Sequence seq{.name = "S", .rate = RATE};
  // Copies the list of pointers, because the grouped cuts are a temporary that is gone after this
  // statement. The takes themselves live in results.
  const auto c6 = group_cuts(results)[0].takes;
  // Returns the frame after the last take. Takes of one cut follow each other without a gap:
  // starting at 10, lengths of 100 and 50 end at 160.
  EXPECT_EQ(place_takes(seq, c6, 10, RATE), 10 + 100 + 50);

  // Text entries use just kind, track, start and end; their other fields are fillers the loop
  // skips. An empty link means the item must belong to no link group.
  struct Expect {
    std::string kind;
    int track;
    int channel;
    std::int64_t start, end, in, out;
    std::optional<std::string> link;
    std::string file_id;
  };
  // Items come take by take in this exact order. WAV in and out points are the camera's plus the
  // sync offset: 24 + 86400 for the first take, and 10 - 5 = 5 for the second. The OK take is laid
  // on video track 2 as well, the NG take is not. Link groups carry the sequence name and the
  // start frame, which keeps the takes' groups apart.
  const std::vector<Expect> expected{
      {"video", 1, 1, 10, 110, 24, 124, "cam-S-10", "file-A001C002_0921"},
      {"video", 2, 1, 10, 110, 24, 124, std::nullopt, "file-A001C002_0921"},
      {"audio", 1, 1, 10, 110, 24, 124, "cam-S-10", "file-A001C002_0921"},
      {"audio", 2, 2, 10, 110, 24, 124, "cam-S-10", "file-A001C002_0921"},
      {"video", 4, 1, 10, 110, 0, 100, std::nullopt, "file-band-A001C002"},
      {"text", 5, 0, 10, 110, 0, 0, std::nullopt, ""},
      {"audio", 3, 1, 10, 110, 24 + 86400, 124 + 86400, std::nullopt, "file-T001"},
      {"video", 1, 1, 110, 160, 10, 60, "cam-S-110", "file-A002C001_0922"},
      {"audio", 1, 1, 110, 160, 10, 60, "cam-S-110", "file-A002C001_0922"},
      {"audio", 2, 2, 110, 160, 10, 60, "cam-S-110", "file-A002C001_0922"},
      {"video", 4, 1, 110, 160, 0, 50, std::nullopt, "file-band-A002C001"},
      {"text", 5, 0, 110, 160, 0, 0, std::nullopt, ""},
      // Another T001.WAV than the first take's: its own file id.
      {"audio", 3, 1, 110, 160, 5, 55, "wav-S-110", "file-T001-2"},
      {"audio", 4, 2, 110, 160, 5, 55, "wav-S-110", "file-T001-2"},
  };
  ASSERT_EQ(seq.items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const Expect& e = expected[i];
    if (e.kind == "text") {
      const auto* t = std::get_if<TextItem>(&seq.items[i]);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->track, e.track);
      EXPECT_EQ(t->start, e.start);
      EXPECT_EQ(t->end, e.end);
      continue;
    }
    const auto* item = std::get_if<Item>(&seq.items[i]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, e.kind);
    EXPECT_EQ(item->track, e.track);
    EXPECT_EQ(item->channel, e.channel);
    EXPECT_EQ(item->start, e.start);
    EXPECT_EQ(item->end, e.end);
    EXPECT_EQ(item->in_, e.in);
    EXPECT_EQ(item->out, e.out);
    EXPECT_EQ(item->link_group, e.link);
    EXPECT_EQ(item->media.id, e.file_id);
  }
  // The fixed indexes from here on refer to the order of the expected list above, so adding or
  // moving an item there means adjusting them.
  const auto& text = std::get<TextItem>(seq.items[5]);
  EXPECT_EQ(text.name, "C6 3 メモ");
  EXPECT_THAT(text.lines, ElementsAre("C6 3 OK", "トランク", "長め"));
  const auto& band = std::get<Item>(seq.items[4]);
  EXPECT_TRUE(band.media.still);
  EXPECT_EQ(band.name, "band_A001C002.png");
  const auto& cam = std::get<Item>(seq.items[0]).media;
  // Camera timecode counts 24 frames to each second, so 01:00:00:00 is 3600 x 24 = 86400. The
  // WAV's reference below is real time in samples and comes out lower for the same hour.
  EXPECT_EQ(cam.tc_frame, 86400);
  EXPECT_EQ(cam.audio_depth, 16);
  const auto& wav = std::get<Item>(seq.items[6]).media;
  // 60 s at 48 kHz is 1438.56 frames at 23.976: truncated; a time reference
  // of 3600 s is 86313.69 frames: rounded.
  EXPECT_EQ(wav.duration, 1438);
  EXPECT_EQ(wav.tc_frame, 86314);
  EXPECT_EQ(std::get<Item>(seq.items[12]).media.tc_frame, std::nullopt);
}

TEST(TextOrigin, CentreOfTheBlockFromTheAdvanceWidth) {
  struct Case {
    int lines;
    double advance;
    std::string horiz, vert;
  };
  // The results are offsets from the frame's centre as a share of its size. With a left edge of 80
  // px, an advance of 400 puts the centre at 280 px, and 280 / 1920 - 0.5 = -0.354167; an advance
  // of 1000 gives 580 / 1920 - 0.5 = -0.197917. Each added line moves the centre down by 24.75 of
  // 1080 px.
  for (const Case& c : std::vector<Case>{{1, 400, "-0.354167", "-0.345185"},
                                         {2, 400, "-0.354167", "-0.322269"},
                                         {3, 1000, "-0.197917", "-0.299352"}}) {
    const auto [h, v] = text_origin(std::vector<std::string>(c.lines, "x"), c.advance);
    // Compared as text with six decimals, so tiny floating-point differences do not fail the test.
    EXPECT_EQ(util::fixed(h, 6), c.horiz);
    EXPECT_EQ(util::fixed(v, 6), c.vert);
  }
}

// ---------------------------------------------------------------- titles and notices

TEST(TitleLines, HeadLineThenTheFirstTwoMemos) {
  struct Case {
    std::map<std::string, std::string, std::less<>> values;
    std::vector<std::string> lines;
  };
  // Missing values leave no trace: without a judgement the head line ends at the take number, and
  // without the first memo the second moves up. A missing cut is replaced by the unknown cut's
  // name.
  const std::vector<Case> cases{
      {{{"カット", "C6"},
        {"テイク", "3"},
        {"判定", "OK"},
        {"メモ1_内容", "トランク"},
        {"メモ2_違い", "長め"},
        {"メモ3", "出ない"}},
       {"C6 3 OK", "トランク", "長め"}},
      {{{"カット", "C6"}, {"テイク", "3"}, {"メモ2_違い", "長め"}}, {"C6 3", "長め"}},
      {{{"テイク", "2"}}, {"カット不明 2"}},
  };
  for (const auto& c : cases) {
    Result r;
    r.row.values = c.values;
    EXPECT_EQ(title_lines(r), c.lines);
  }
}

TEST(BandWarnings, OnlyWhenTheInkPassesTheRightEdge) {
  struct Case {
    double ink;
    bool warned;
  };
  // The left edge is 80 px, so ink of 1840 ends exactly at 1920 and still fits. The limit is
  // tested on the unrounded width: 1840.5 warns, although the message rounds half to even and
  // prints 1840.
  for (const auto& [ink, warned] : std::vector<Case>{{1840.0, false}, {1840.5, true}, {1900.0, true}}) {
    Result r;
    r.row.values = {{"カット", "C1"}, {"テイク", "2"}};
    r.title_lines = {"C1 2"};
    r.block_width = ink;
    const auto w = band_warnings(r);
    ASSERT_EQ(w.size(), warned ? 1u : 0u) << ink;
    // The warning is both returned and added to the result's own notes.
    EXPECT_EQ(r.notes, w);
    if (warned) {
      EXPECT_EQ(w[0], "C1 2 の帯が画面幅を超える可能性（左端 80px + 推定 " +
                          std::to_string(util::round_half_even(ink)) +
                          "px > 1920px）。Premiere 上でメモを短くしてください");
    }
  }
  // Without title lines there is no band, so even a width far beyond the frame gives no warning.
  Result untitled;
  untitled.block_width = 5000;
  EXPECT_TRUE(band_warnings(untitled).empty());
}

TEST_F(LanguageJa, Memo3NoticeListsTenNamesAndCountsTheRest) {
  std::vector<Result> results;
  // Row 5 holds nothing but a full-width and an ordinary space, which counts as empty. That leaves
  // 12 rows: ten are named, skipping A5, and two are counted.
  for (int i = 1; i <= 13; ++i) {
    Result r;
    r.row.values = {{"クリップ名", "A" + std::to_string(i)}, {"メモ3", i == 5 ? "　 " : "三"}};
    results.push_back(r);
  }
  EXPECT_EQ(memo3_notice(results),
            "メモ3 は字幕に出ません（12 行）。字幕に出るのはメモ1とメモ2です: "
            "A1、A2、A3、A4、A6、A7、A8、A9、A10、A11、ほか 2 件");
  // A single row checks the English singular "1 row" and that no remainder is mentioned. Once its
  // memo is erased as well, the notice is an empty string.
  results.resize(1);
  i18n::set_language("en");
  EXPECT_EQ(memo3_notice(results),
            "Memo3 is not shown as a caption (1 row). Only Memo1 and Memo2 are shown: A1");
  results[0].row.values.erase("メモ3");
  EXPECT_EQ(memo3_notice(results), "");
}

// ---------------------------------------------------------------- the stage

TEST_F(Collect, BuildWithNothingUsableStillWritesTheXmlAndReports) {
  // The check comes before any work, so a machine without this font reports a skipped test, not a
  // failed one.
  if (!fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")) {
    GTEST_SKIP() << "fonts-noto-cjk is not installed (scripts/setup installs it)";
  }
  // Clearing old bands is limited to band files directly in titles: this one must go, while a band
  // in a subfolder and a file of another kind must stay.
  testing::write_file(out() / "titles/band_OLD.png", "old");
  testing::write_file(out() / "titles/keep/band_X.png", "kept");
  testing::write_file(out() / "titles/notes.txt", "kept");
  std::vector<std::string> lines;
  // No entry has been saved in this test, so no clip can be used. The callback copies each line
  // into a string, since a view need not outlive the call.
  const double elapsed = build(sources, out(), out() / "Shoot.xml", 23.976, "Shoot", DEFAULT_GAP, false,
                               [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_GE(elapsed, 0.0);
  EXPECT_FALSE(fs::exists(out() / "titles/band_OLD.png"));
  EXPECT_TRUE(fs::exists(out() / "titles/keep/band_X.png"));
  EXPECT_TRUE(fs::exists(out() / "titles/notes.txt"));

  const std::string xml = testing::read_file(out() / "Shoot.xml");
  EXPECT_THAT(xml, HasSubstr("<name>Shoot</name>"));
  EXPECT_THAT(xml, ::testing::Not(HasSubstr("<marker>")));
  EXPECT_THAT(xml, ::testing::Not(HasSubstr("<clipitem")));
  const std::string csv = testing::read_file(out() / "report.csv");
  // The header and all eleven rows.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 12);
  EXPECT_THAT(csv, HasSubstr("A010C001,カット不明,,,not_analyzed"));
  ASSERT_FALSE(lines.empty());
  // Of the eleven rows, one has no clip name and one has no media, which leaves nine not analyzed.
  // The elapsed time in the middle of the line varies, so only its two ends are checked.
  EXPECT_TRUE(lines.back().starts_with("build: シーケンス 1 本 / テイク 0 / not_analyzed 9 / "))
      << lines.back();
  EXPECT_TRUE(lines.back().ends_with("s → " + (out() / "Shoot.xml").string() + " / " +
                                     (out() / "report.html").string()))
      << lines.back();
}

TEST_F(Collect, BuildPlacesUsableTakesWithTheirBands) {
  if (!fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")) {
    GTEST_SKIP() << "fonts-noto-cjk is not installed (scripts/setup installs it)";
  }
  // Both takes belong to cut C1, so asking for a sequence per cut gives two in all. The two saved
  // entries bring the count of unanalyzed takes from nine down to seven.
  save("A001C001", root() / "DAY1/A001C001_0921.mov", root() / "DAY1/T001.WAV", true);
  save("A002C001", root() / "DAY2/A002C001_0922.mov", root() / "DAY2/T001.WAV", true);
  std::vector<std::string> lines;
  build(sources, out(), out() / "Shoot.xml", 23.976, "Main", DEFAULT_GAP, true,
        [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_TRUE(fs::exists(out() / "titles/band_A001C001.png"));
  EXPECT_TRUE(fs::exists(out() / "titles/band_A002C001.png"));
  const std::string xml = testing::read_file(out() / "Shoot.xml");
  EXPECT_THAT(xml, HasSubstr("<name>Main</name>"));
  // Both days' T001.WAV are on the timeline, each under its own id.
  EXPECT_THAT(xml, HasSubstr("DAY1/T001.WAV</pathurl>"));
  EXPECT_THAT(xml, HasSubstr("DAY2/T001.WAV</pathurl>"));
  EXPECT_TRUE(lines.back().starts_with("build: シーケンス 2 本 / テイク 2 / not_analyzed 7 / "))
      << lines.back();
}

TEST(Build, UnsupportedRateStopsBeforeTouchingAnything) {
  testing::TempDir dir;
  // Empty sources are enough, because the rate is refused before anything else matters. The output
  // folder must not even be created.
  EXPECT_THROW(build(intake::Sources{}, dir / "out", dir / "out/x.xml", 47.952, "x"), StopError);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace tavel::timeline
