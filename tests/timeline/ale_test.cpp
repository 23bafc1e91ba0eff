// The ALE log: read back with the tests' own reader, which must first read
// the real logs; the heading and column conventions held against them.
#include "tavel/timeline/ale.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ale_reader.hpp"
#include "build_fixtures.hpp"
#include "support/testing.hpp"
#include "tavel/timeline/build.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using testing_ale::read_ale;

const timing::Rate RATE = timing::from_fps(23.976);

// The real logs differ in line ends, blank lines and heading layout; the
// reader takes them all, so what it says of our files means something.
TEST(AleReader, ReadsTheRealLogs) {
  TAVEL_REQUIRE_REALDATA(realdata);
  struct Case {
    std::string file;
    std::size_t columns;
    std::size_t rows;
    std::string fps;
    std::string first_name;
  };
  const std::vector<Case> cases{
      {"sample.ale", 129, 4, "24", "test_017056"},
      {"sample2.ale", 32, 2, "23.98", "19A-1xa"},
      {"sample_no_blanks.ale", 245, 6, "25", "469C-4-1"},
      {"sample_blanks.ale", 38, 1, "25", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto ale = read_ale(testing::read_file(realdata / "interop/ale" / c.file));
    EXPECT_EQ(ale.heading.at("FIELD_DELIM"), "TABS");
    EXPECT_EQ(ale.heading.at("FPS"), c.fps);
    EXPECT_EQ(ale.columns.size(), c.columns);
    EXPECT_EQ(ale.rows.size(), c.rows);
    for (const auto required : {"Name", "Start", "End"}) {
      EXPECT_NE(std::find(ale.columns.begin(), ale.columns.end(), required), ale.columns.end()) << required;
    }
    if (!c.first_name.empty()) {
      EXPECT_EQ(ale.value(0, "Name"), c.first_name);
    }
  }
  // End is exclusive: Start + Duration (the ALEXA log at 25 fps).
  const auto alexa = read_ale(testing::read_file(realdata / "interop/ale/sample_no_blanks.ale"));
  const auto rate = timing::from_fps(25);
  EXPECT_EQ(timing::tc_to_frames(*alexa.value(0, "Start"), rate) +
                timing::tc_to_frames(*alexa.value(0, "Duration"), rate),
            timing::tc_to_frames(*alexa.value(0, "End"), rate));
}

// Our columns Avid knows are the names the real logs use, spelt alike; the
// four of our own come after them.
TEST(Ale, ColumnNamesAsTheRealLogsSpellThem) {
  TAVEL_REQUIRE_REALDATA(realdata);
  std::set<std::string> real;
  for (const auto& entry : fs::directory_iterator(realdata / "interop/ale")) {
    for (const auto& column : read_ale(testing::read_file(entry.path())).columns) real.insert(column);
  }
  std::vector<std::string> ours_unseen;
  for (const auto column : ALE_COLUMNS) {
    if (!real.contains(std::string(column))) ours_unseen.emplace_back(column);
  }
  EXPECT_THAT(ours_unseen, ::testing::ElementsAre("Judgement", "Memo1", "Memo2", "Sync"));
}

TEST(Ale, OneRowPerTakeOfTheMainSequence) {
  const auto timelines = lay_out(fixtures::placement_results(), RATE, "Shoot", 100, true);
  const std::string text = ale_text(timelines[0]);
  EXPECT_TRUE(
      text.starts_with("Heading\nFIELD_DELIM\tTABS\nVIDEO_FORMAT\t1080\nAUDIO_FORMAT\t48khz\nFPS\t23.976\n"));
  const auto ale = read_ale(text);
  EXPECT_EQ(ale.columns, std::vector<std::string>(ALE_COLUMNS.begin(), ALE_COLUMNS.end()));
  ASSERT_EQ(ale.rows.size(), 4u);
  for (const auto& row : ale.rows) EXPECT_EQ(row.size(), ALE_COLUMNS.size());

  // Camera clips start at 01:00:00:00 (86400 frames at 23.976) but for the
  // one without timecode; T001.WAV starts at 1 h of samples, rounded to
  // frame 86314, and lies 86400 frames after the clip by timecode sync.
  struct Expect {
    std::string column;
    std::vector<std::string> values;  // per row
  };
  const std::vector<Expect> expected{
      {"Name", {"C6-3", "C6-4", "C7-1", "A004C001"}},
      {"Tracks", {"VA1A2A3A4", "VA1A2", "V", "VA1A2"}},
      {"Start", {"01:00:00:00", "00:00:00:00", "01:00:00:00", "01:00:00:00"}},
      {"End", {"01:00:20:00", "00:00:12:12", "01:00:08:08", "01:00:04:04"}},
      {"Mark IN", {"01:00:01:00", "00:00:00:10", "01:00:00:00", "01:00:00:00"}},
      {"Mark OUT", {"01:00:05:03", "00:00:02:11", "01:00:08:07", "01:00:01:23"}},
      {"Duration", {"00:00:20:00", "00:00:12:12", "00:00:08:08", "00:00:04:04"}},
      {"Tape", {"A001C002_0921", "A002C001_0922", "A003C001_0922", "A004C001_0922"}},
      {"Source File", {"A001C002_0921.mov", "A002C001_0922.mov", "A003C001_0922.mov", "A004C001_0922.mov"}},
      {"Scene", {"C6", "C6", "C7", "カット不明"}},
      {"Take", {"3", "4", "1", ""}},
      // 86314 + 86400 frames at Start; the second WAV has no timecode.
      {"Sound TC", {"01:59:56:10", "", "", ""}},
      {"Auxiliary TC1", {"", "", "", ""}},
      {"Soundroll", {"T001", "T001", "", ""}},
      {"Audiofile", {"T001.WAV", "T001.WAV", "", ""}},
      {"Comments", {"OK / トランク / 長め", "NG", "ok", ""}},
      {"Judgement", {"OK", "NG", "ok", ""}},
      {"Memo1", {"トランク", "", "", ""}},
      {"Memo2", {"長め", "", "", ""}},
      {"Sync", {"tc", "waveform", "unsynced", "none"}},
  };
  for (const auto& e : expected) {
    for (std::size_t r = 0; r < e.values.size(); ++r) {
      EXPECT_EQ(ale.value(r, e.column), e.values[r]) << e.column << " row " << r;
    }
  }
}

// The sound timecode columns: the recorder's timecode at the clip's first
// frame (Start), which AutoSync pairs with Start, whatever the in point; and
// drop-frame timecode at 29.97.
TEST(Ale, SoundTimecodeIsTheRecordersAtStart) {
  struct Case {
    double fps;
    std::string method;
    std::int64_t clock_off;  // frames the recorder's clock runs ahead of the camera's
    std::string sound_tc;
    std::string aux_tc;
    std::string start;
  };
  const std::vector<Case> cases{
      {23.976, "tc", 0, "01:00:00:00", "", "01:00:00:00"},
      {23.976, "waveform", 0, "01:00:00:00", "01:00:00:00", "01:00:00:00"},
      {23.976, "waveform", 30, "01:00:01:06", "01:00:01:06", "01:00:00:00"},
      {23.976, "tc_auto+xcorr", -7, "00:59:59:17", "00:59:59:17", "01:00:00:00"},
      {29.97, "waveform", 0, "01:00:00;00", "01:00:00;00", "01:00:00;00"},
      {29.97, "tc", 3, "01:00:00;03", "", "01:00:00;00"},
      {25, "tc", 0, "01:00:00:00", "", "01:00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps) + " " + c.method + " " + std::to_string(c.clock_off));
    const timing::Rate rate = timing::from_fps(c.fps);
    const std::int64_t hour = timing::tc_to_frames(c.start, rate);
    // The WAV starts 2 s before the clip by the camera's clock, at exactly a
    // frame; its own clock reads `clock_off` frames ahead.
    const std::int64_t wav_start = hour - 2 * rate.timebase() + c.clock_off;
    const auto wav_samples =
        static_cast<std::int64_t>(static_cast<double>(wav_start) * 48000.0 / rate.fps() + 0.5);
    const std::int64_t offset = 2 * rate.timebase();
    const std::int64_t in = 10;  // the in point is not where the sound timecode is read
    const auto result = fixtures::usable(
        fixtures::row({{"クリップ名", "A"}, {"カット", "C1"}, {"テイク", "2"}}, 2),
        fixtures::at_rate(fixtures::video("/shoot/A.mov", 480, 2, c.start), rate), fixtures::slate(in, 40),
        fixtures::wav("/shoot/T9.WAV", 2, wav_samples), {c.method, offset, ""});
    const auto ale = read_ale(ale_text(lay_out({result}, rate, "S")[0]));
    EXPECT_EQ(ale.heading.at("FPS"), ale_fps(rate));
    EXPECT_EQ(ale.value(0, "Start"), c.start);
    EXPECT_EQ(ale.value(0, "Sound TC"), c.sound_tc);
    EXPECT_EQ(ale.value(0, "Auxiliary TC1"), c.aux_tc);
    // Read back: the recorder's timecode at the WAV frame under Start.
    EXPECT_EQ(timing::tc_to_frames(*ale.value(0, "Sound TC"), rate), wav_start + offset);
  }
}

// A clip at another rate than the heading's is logged in its own frames and
// timecode (drop-frame as its camera wrote it), and the reports are told.
TEST(Ale, AClipAtAnotherRateKeepsItsOwnTimecode) {
  struct Case {
    double clip_fps;
    std::string start;
    std::string mark_in;   // in frame 30
    std::string mark_out;  // out frame 90, its last frame
    std::string end;       // 240 frames on
  };
  const std::vector<Case> cases{
      {25, "10:00:00:00", "10:00:01:05", "10:00:03:14", "10:00:09:15"},
      {29.97, "10:00:00;00", "10:00:01;00", "10:00:02;29", "10:00:08;00"},
      {29.97, "10:00:00:00", "10:00:01:00", "10:00:02:29", "10:00:08:00"},
      {59.94, "00:00:59;58", "00:01:00;32", "00:01:01;31", "00:01:04;02"},  // ;00 to ;03 skipped
      {50, "10:00:00:00", "10:00:00:30", "10:00:01:39", "10:00:04:40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.clip_fps) + " " + c.start);
    const timing::Rate clip_rate = timing::from_fps(c.clip_fps);
    const auto result =
        fixtures::usable(fixtures::row({{"クリップ名", "A"}, {"カット", "C1"}, {"テイク", "2"}}, 2),
                         fixtures::at_rate(fixtures::video("/shoot/A.mov", 240, 2, c.start), clip_rate),
                         fixtures::slate(30, 90));
    const auto timeline = lay_out({result}, RATE, "S")[0];
    const auto ale = read_ale(ale_text(timeline));
    EXPECT_EQ(ale.heading.at("FPS"), "23.976");
    EXPECT_EQ(ale.value(0, "Start"), c.start);
    EXPECT_EQ(ale.value(0, "Mark IN"), c.mark_in);
    EXPECT_EQ(ale.value(0, "Mark OUT"), c.mark_out);
    EXPECT_EQ(ale.value(0, "End"), c.end);
    const auto note = ale_rate_note(timeline);
    ASSERT_TRUE(note.has_value());
    EXPECT_THAT(*note, ::testing::HasSubstr("A（" + ale_fps(clip_rate) + "）"));
  }
  // At the heading's own rate: no note.
  const auto same = fixtures::usable(fixtures::row({{"クリップ名", "A"}}, 2), fixtures::video("/shoot/A.mov"),
                                     fixtures::slate(0, 10));
  EXPECT_FALSE(ale_rate_note(lay_out({same}, RATE, "S")[0]).has_value());
}

TEST(Ale, HeadingFieldsFromSizeAndRate) {
  EXPECT_EQ(ale_video_format(1920, 1080), "1080");
  EXPECT_EQ(ale_video_format(1280, 720), "720");
  EXPECT_EQ(ale_video_format(720, 486), "NTSC");
  EXPECT_EQ(ale_video_format(720, 576), "PAL");
  EXPECT_EQ(ale_video_format(3840, 2160), "CUSTOM");
  EXPECT_EQ(ale_fps(timing::from_fps(23.976)), "23.976");
  EXPECT_EQ(ale_fps(timing::from_fps(29.97)), "29.97");
  EXPECT_EQ(ale_fps(timing::from_fps(59.94)), "59.94");
  EXPECT_EQ(ale_fps(timing::from_fps(25)), "25");
}

// A tab or line break inside a memo would cut the row apart.
TEST(Ale, CellsKeepTheirRowTogether) {
  auto result = fixtures::usable(
      fixtures::row({{"クリップ名", "A"}, {"カット", "C1"}, {"テイク", "1"}, {"メモ1_内容", "a\tb\nc"}}, 2),
      fixtures::video("/shoot/A.mov"), fixtures::slate(0, 10));
  const auto ale = read_ale(ale_text(lay_out({result}, RATE, "S")[0]));
  ASSERT_EQ(ale.rows.size(), 1u);
  EXPECT_EQ(ale.value(0, "Memo1"), "a b c");

  // Whatever ends a line to some reader becomes a space; other controls go.
  const struct {
    std::string memo, cell;
  } cases[] = {
      {"a\r\nb", "a  b"},
      {"a\vb\fc", "a b c"},
      {"a\x1c" "b\x1d" "c\x1e" "d", "a b c d"},
      {"a\u0085" "b\u2028" "c\u2029" "d", "a b c d"},
      {"a\x1b[2Jb\x01", "a[2Jb"},
      {"\x7f\u009b kept", "\x7f\u009b kept"},
  };
  for (const auto& c : cases) {
    auto r = fixtures::usable(fixtures::row({{"クリップ名", "A"}, {"カット", "C1"}, {"テイク", "1"}}, 2),
                              fixtures::video("/shoot/A\x1e" "B.mov"), fixtures::slate(0, 10));
    r.row.values["メモ1_内容"] = c.memo;
    const std::string text = ale_text(lay_out({r}, RATE, "S")[0]);
    const auto one = read_ale(text);
    ASSERT_EQ(one.rows.size(), 1u) << c.memo;
    EXPECT_EQ(one.value(0, "Memo1"), c.cell) << c.memo;
    EXPECT_EQ(one.value(0, "Source File"), "A B.mov");
  }
}

}  // namespace
}  // namespace tavel::timeline
