// The laid-out timeline that every writer renders: where each take lands,
// what stands beside it, and the timecode facts its files carry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "build_fixtures.hpp"
#include "tavel/timeline/build.hpp"
#include "tavel/timeline/exports.hpp"
#include "tavel/timeline/model.hpp"

namespace tavel::timeline {
namespace {

using fixtures::row;

const timing::Rate RATE = timing::from_fps(23.976);

struct TakeRow {
  std::string cut;
  std::string clip;
  std::int64_t start, end, in, out;
  bool ok;
  int camera_channels;
  bool titled;
  std::optional<std::pair<std::int64_t, int>> sound;  // offset, channels placed
};

std::vector<TakeRow> rows_of(const Timeline& timeline) {
  std::vector<TakeRow> rows;
  for (const auto& cut : timeline.cuts) {
    for (const auto& t : cut.takes) {
      std::optional<std::pair<std::int64_t, int>> sound;
      if (t.sound) sound = std::pair(t.sound->offset, static_cast<int>(t.sound->tracks.size()));
      rows.push_back({cut.name, t.log.clip, t.start, t.end, t.in_, t.out, t.ok, t.camera_channels,
                      t.title.has_value(), sound});
    }
  }
  return rows;
}

void expect_rows(const Timeline& timeline, const std::vector<TakeRow>& expected) {
  const auto rows = rows_of(timeline);
  ASSERT_EQ(rows.size(), expected.size()) << timeline.name;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(timeline.name + " take " + std::to_string(i));
    const auto& r = rows[i];
    const auto& e = expected[i];
    EXPECT_EQ(r.cut, e.cut);
    EXPECT_EQ(r.clip, e.clip);
    EXPECT_EQ(std::tie(r.start, r.end, r.in, r.out), std::tie(e.start, e.end, e.in, e.out));
    EXPECT_EQ(r.ok, e.ok);
    EXPECT_EQ(r.camera_channels, e.camera_channels);
    EXPECT_EQ(r.titled, e.titled);
    EXPECT_EQ(r.sound, e.sound);
  }
}

// Cuts with the gap between them, OK copies, a four-channel camera, mono and
// stereo WAVs, an unsynced take, a camera without sound, a clip that no
// sheet lists; the per-cut sequences start at 0 without gap or marker.
TEST(LayOut, TakesCutsGapsAndPerCutSequences) {
  const auto results = fixtures::placement_results();
  const auto timelines = lay_out(results, RATE, "Shoot", 100, true);
  ASSERT_EQ(timelines.size(), 4u);

  expect_rows(timelines[0], {
                                {"C6", "A001C002", 0, 100, 24, 124, true, 2, true, std::pair(86400, 1)},
                                {"C6", "A002C001", 100, 150, 10, 60, false, 2, true, std::pair(-5, 2)},
                                {"C7", "A003C001", 250, 450, 0, 200, true, 0, true, std::nullopt},
                                {"カット不明", "A004C001", 550, 598, 0, 48, false, 2, false, std::nullopt},
                            });
  std::vector<std::pair<std::string, std::int64_t>> markers;
  for (const auto& m : timelines[0].markers) markers.emplace_back(m.name, m.in_);
  EXPECT_THAT(markers,
              ::testing::ElementsAre(std::pair("C6", 0), std::pair("C7", 250), std::pair("カット不明", 550)));
  EXPECT_EQ(duration(timelines[0]), 598);

  expect_rows(timelines[1], {{"C6", "A001C002", 0, 100, 24, 124, true, 2, true, std::pair(86400, 1)},
                             {"C6", "A002C001", 100, 150, 10, 60, false, 2, true, std::pair(-5, 2)}});
  expect_rows(timelines[2], {{"C7", "A003C001", 0, 200, 0, 200, true, 0, true, std::nullopt}});
  expect_rows(timelines[3], {{"カット不明", "A004C001", 0, 48, 0, 48, false, 2, false, std::nullopt}});
  for (std::size_t i = 1; i < timelines.size(); ++i) EXPECT_TRUE(timelines[i].markers.empty());

  // One document: the per-cut sequences refer to the main one's files.
  EXPECT_EQ(timelines[1].cuts[0].takes[0].camera.id, timelines[0].cuts[0].takes[0].camera.id);
  // Same-named WAVs of two folders stay two files.
  EXPECT_EQ(timelines[0].cuts[0].takes[0].sound->file.id, "file-T001");
  EXPECT_EQ(timelines[0].cuts[0].takes[1].sound->file.id, "file-T001-2");
  // What the sheet said travels with the take.
  const TakeLog& log = timelines[0].cuts[0].takes[0].log;
  EXPECT_EQ(std::tie(log.cut, log.take, log.judge, log.memo1, log.memo2, log.sync_method),
            std::make_tuple("C6", "3", "OK", "トランク", "長め", "tc"));
  EXPECT_EQ(timelines[0].cuts[0].takes[0].title->name, "C6 3 メモ");
}

// A take shot by an A and a B camera (one sheet row each): one take on the
// timeline, carrying B as its angle with the gap where B had stopped; the
// reports' fields on both results. Without the grouping, two takes as before.
TEST(LayOut, AnglesOfATakeShotBySeveralCameras) {
  const auto results_of = [] {
    std::vector<Result> results;
    results.push_back(fixtures::usable(row({{"クリップ名", "A001C001"}, {"カット", "C1"}, {"テイク", "1"}}, 2),
                                       fixtures::video("/r/A001C001.mov", 480, 2, "01:00:00:00"),
                                       fixtures::slate(24, 400)));
    // B at 25 fps: its timecode, a time of day, says it rolled 77 sequence
    // frames (3.2 s) before A; it stopped 10 s in.
    results.push_back(fixtures::usable(row({{"クリップ名", "B001C001"}, {"カット", "C1"}, {"テイク", "1"}}, 3),
                                       fixtures::at_rate(fixtures::video("/r/B001C001.mov", 250, 2, "01:00:00:10"),
                                                         timing::from_fps(25)),
                                       fixtures::slate(0, 250, analysis::HEAD_FALLBACK.data())));
    results[0].camera = "A";
    results[1].camera = "B";
    return results;
  };
  std::vector<Result> results = results_of();
  group_angles(results, RATE);
  EXPECT_EQ(results[0].take_group, "A001C001");
  EXPECT_EQ(results[1].take_group, "A001C001");
  EXPECT_EQ(results[0].angle_offset, 0);
  EXPECT_EQ(results[1].angle_offset, 77);
  EXPECT_TRUE(results[1].in_other_take);

  const auto timelines = lay_out(results, RATE, "Shoot");
  expect_rows(timelines[0], {{"C1", "A001C001", 0, 376, 24, 400, false, 2, false, std::nullopt}});
  const Take& take = timelines[0].cuts[0].takes[0];
  EXPECT_EQ(take.camera_letter, "A");
  ASSERT_EQ(take.angles.size(), 1u);
  const Angle& b = take.angles[0];
  EXPECT_EQ(std::tie(b.camera, b.clip, b.offset), std::make_tuple("B", "B001C001", 77));
  // B's 250 frames at 25 fps are 240 of the sequence: it covers A's frames -77 to 163, so
  // the take's last 237 frames are a gap on B, not a shift.
  EXPECT_EQ(std::tie(b.head, b.tail), std::make_tuple(0, 237));
  const LinedUpSpan span = angle_span(take, b);
  EXPECT_EQ(std::tie(span.start, span.end, span.in_, span.out), std::make_tuple(0, 139, 101, 240));
  ASSERT_TRUE(b.file.own.has_value());
  EXPECT_EQ(std::tie(b.own_in, b.own_out), std::make_tuple(105, 250));  // 101 and 240 at 25 fps
  EXPECT_EQ(timelines[0].markers[0].comment, "テイク 1本 / OK: なし");

  const auto apart = lay_out(results_of(), RATE, "Shoot");
  ASSERT_EQ(apart[0].cuts[0].takes.size(), 2u);
  for (const Take& t : apart[0].cuts[0].takes) EXPECT_TRUE(t.angles.empty());
}

TEST(LayOut, NothingUsableGivesOneEmptyTimeline) {
  Result r;
  r.row = row({{"クリップ名", "A"}}, 2);
  const auto timelines = lay_out({r}, RATE, "Empty", DEFAULT_GAP, true);
  ASSERT_EQ(timelines.size(), 1u);
  EXPECT_TRUE(timelines[0].cuts.empty());
  EXPECT_EQ(duration(timelines[0]), 0);
}

// The recorder WAV stands beside a take only when a synced method gave an
// offset; the take stays on the timeline either way.
TEST(LayOut, RecorderSoundOnlyWithASyncedOffset) {
  struct Case {
    std::string method;
    std::optional<std::int64_t> offset;
    bool has_wav;
    bool placed;
  };
  const std::vector<Case> cases{
      {"tc", 12, true, true},
      {"waveform", -3, true, true},
      {"tc_auto", 0, true, true},
      {"tc_auto+xcorr", 7, true, true},
      {"unsynced", 5, true, false},
      {"none", std::nullopt, true, false},
      {"tc", std::nullopt, true, false},
      {"tc", 12, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::optional<media::WavInfo> wav;
    if (c.has_wav) wav = fixtures::wav("/shoot/T1.WAV", 2, 0);
    const auto result = fixtures::usable(row({{"クリップ名", "A"}, {"カット", "C1"}, {"テイク", "1"}}, 2),
                                         fixtures::video("/shoot/A.mov"), fixtures::slate(10, 20), wav,
                                         {c.method, c.offset, ""});
    const auto timelines = lay_out({result}, RATE, "S");
    const Take& take = timelines[0].cuts.at(0).takes.at(0);
    EXPECT_EQ(take.sound.has_value(), c.placed);
    EXPECT_EQ(take.log.sync_method, c.method);
    if (c.placed) {
      EXPECT_EQ(take.sound->offset, *c.offset);
    }
  }
}

// Timecode of the camera clip and of the recording at the NTSC and whole
// rates: drop-frame camera text counts real frames; a recording's start is
// kept exact in samples beside its rounded frame.
TEST(LayOut, TimecodeFactsAtEachRate) {
  struct Case {
    double fps;
    std::string camera_tc;
    std::int64_t camera_frame;
    std::int64_t wav_frame;     // 1 h of samples, rounded to a frame
    std::int64_t wav_duration;  // 60 s of samples, cut to whole frames
  };
  const std::vector<Case> cases{
      {23.976, "01:00:00:00", 86400, 86314, 1438},  {24, "01:00:00:00", 86400, 86400, 1440},
      {25, "01:00:00:00", 90000, 90000, 1500},      {29.97, "01:00:00;00", 107892, 107892, 1798},
      {29.97, "01:00:00:00", 108000, 107892, 1798}, {59.94, "01:00:00;00", 215784, 215784, 3596},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps) + " " + c.camera_tc);
    const timing::Rate rate = timing::from_fps(c.fps);
    const auto result = fixtures::usable(
        row({{"クリップ名", "A"}, {"カット", "C1"}}, 2),
        fixtures::at_rate(fixtures::video("/shoot/A.mov", 480, 2, c.camera_tc), rate), fixtures::slate(0, 10),
        fixtures::wav("/shoot/T1.WAV", 1, 48000LL * 3600), {"tc", 0, ""});
    const auto timelines = lay_out({result}, rate, "S");
    const Take& take = timelines[0].cuts.at(0).takes.at(0);
    EXPECT_EQ(take.camera.tc_frame, c.camera_frame);
    ASSERT_TRUE(take.sound);
    EXPECT_EQ(take.sound->file.tc_frame, c.wav_frame);
    EXPECT_EQ(take.sound->file.time_reference, 48000LL * 3600);
    EXPECT_EQ(take.sound->file.duration, c.wav_duration);
  }
}

TEST(Exports, FormatListsAndTheirFiles) {
  struct Case {
    std::string text;
    std::optional<std::string> parsed;  // formats_text of the result
  };
  const std::vector<Case> cases{
      {"xmeml", "xmeml"},
      {"ale,xmeml", "xmeml,ale"},
      {" fcpxml , ale ", "fcpxml,ale"},
      {"fcpxml,fcpxml", "fcpxml"},
      {"xmeml,fcpxml,ale", "xmeml,fcpxml,ale"},
      {"", std::nullopt},
      {"xmeml,", std::nullopt},
      {"premiere", std::nullopt},
      {"XMEML", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto formats = parse_formats(c.text);
    EXPECT_EQ(formats ? std::optional(formats_text(*formats)) : std::nullopt, c.parsed);
  }
  Exports all{*parse_formats("ale,fcpxml,xmeml"), "1.9"};
  EXPECT_THAT(export_paths("/p/TAVEL_TOOLS/Shoot.v2.xml", all),
              ::testing::ElementsAre("/p/TAVEL_TOOLS/Shoot.v2.xml", "/p/TAVEL_TOOLS/Shoot.v2.fcpxml",
                                     "/p/TAVEL_TOOLS/Shoot.v2.ale"));
}

}  // namespace
}  // namespace tavel::timeline
