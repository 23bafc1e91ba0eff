#include "tavel/analysis/sound/autowav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/testing.hpp"

namespace tavel::analysis {
namespace {

using media::VideoInfo;
using media::WavInfo;

// At 25 fps and 48000 Hz one frame is exactly 1920 samples, so offsets and
// lengths below are exact.
const timing::Rate RATE_25 = timing::from_fps(25);
constexpr std::int64_t SPF = 1920;
// 3600 s × 25 = 90000 frames. Must agree with the default timecode of `clip()`, because `wav()`
// places recordings relative to this number.
constexpr std::int64_t CLIP_START = 90000;  // 01:00:00:00 at 25 fps

VideoInfo clip(std::optional<std::string> tc = "01:00:00:00", std::int64_t frames = 100,
               std::int64_t channels = 2) {
  VideoInfo v;
  v.path = "/shoot/A001C002.mov";
  v.fps_num = 25;
  v.fps_den = 1;
  v.nb_frames = frames;
  v.timecode = std::move(tc);
  v.audio_channels = channels;
  // A clip without channels keeps the default sample rate, as a camera file with no sound would.
  if (channels > 0) v.audio_sr = 48000;
  return v;
}

// A 48 kHz WAV whose recording starts `frames_before` frames before the clip
// and lasts `length` frames.
WavInfo wav(const std::string& name, double frames_before, std::int64_t length = 250) {
  WavInfo w;
  w.path = "/shoot/audio/" + name;
  w.sr = 48000;
  w.channels = 2;
  w.depth = 24;
  w.n_samples = length * SPF;
  // Counted in samples, so half frames stay whole: 10.5 frames before the clip is (90000 - 10.5) ×
  // 1920 = 172779840. A negative `frames_before` starts the recording after the clip. The cast
  // would cut off anything finer than 1/1920 frame.
  w.time_reference = static_cast<std::int64_t>((CLIP_START - frames_before) * SPF);
  return w;
}

// Otherwise lined up with the clip's first frame, so the absent time reference is the one reason
// to pass it over.
WavInfo without_time_reference(const std::string& name) {
  WavInfo w = wav(name, 0);
  w.time_reference.reset();
  return w;
}

// A peak-ratio function from a table by file name, remembering whom it was asked about.
struct FakeRatios {
  std::map<std::string, double> by_name;
  std::vector<std::string> asked;

  PeakRatioFn fn() {
    // The function holds a pointer to this object, so the object must outlive it; in return
    // `asked` can be read after `find` returns. A name absent from the table makes `at` throw
    // instead of yielding a made-up ratio.
    return [this](const VideoInfo&, const WavInfo& w) {
      asked.push_back(w.path.filename().string());
      return by_name.at(w.path.filename().string());
    };
  }
};

PeakRatioFn never_asked() {
  return [](const VideoInfo&, const WavInfo& w) -> double {
    // Marks the test as failed without stopping it, so a value must still be returned.
    ADD_FAILURE() << "sound read for " << w.path;
    return 0.0;
  };
}

TEST(Covering, WholeClipMustLieInsideTheRecording) {
  struct Case {
    const char* name;
    WavInfo wav;
    std::int64_t clip_frames;
    std::optional<double> offset;  // absent: not covering
  };
  // The offset is how many frames into the recording the clip begins. With 250 recorded frames and
  // a 100-frame clip, 150 + 100 = 250 just fits and 151 + 100 = 251 does not. An offset of -0.5 is
  // refused too, since the clip's opening half frame would have no sound.
  const Case cases[] = {
      {"starts with the clip's first frame", wav("a.wav", 0), 100, 0.0},
      {"ends with the clip's last frame", wav("b.wav", 150), 100, 150.0},
      {"ends one frame too early", wav("c.wav", 151), 100, std::nullopt},
      {"starts half a frame after the clip", wav("d.wav", -0.5), 100, std::nullopt},
      {"clip longer than the recording", wav("e.wav", 0, 99), 100, std::nullopt},
      {"no time reference", without_time_reference("f.wav"), 100, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = covering(clip("01:00:00:00", c.clip_frames), {c.wav}, RATE_25);
    if (!c.offset) {
      EXPECT_TRUE(found.empty()) << c.name;
      continue;
    }
    // Stops the test here on a wrong count, before `found[0]` is read.
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].wav, c.wav) << c.name;
    EXPECT_EQ(found[0].offset_frames, *c.offset) << c.name;
  }
  // Order of the list is kept.
  const auto both = covering(clip(), {wav("z.wav", 3), wav("a.wav", 7)}, RATE_25);
  ASSERT_EQ(both.size(), 2u);
  // The names run against the alphabet, so sorting by name would show.
  EXPECT_EQ(both[0].wav.path.filename(), "z.wav");
  EXPECT_EQ(both[1].wav.path.filename(), "a.wav");
}

TEST(TcOffsetFrames, KeepsTheFractionAndNeedsBothTimecodes) {
  EXPECT_EQ(tc_offset_frames(clip(), wav("a.wav", 10.5), RATE_25), 10.5);
  // A negative offset is a valid answer here; refusing it is left to `covering`.
  EXPECT_EQ(tc_offset_frames(clip(), wav("a.wav", -3), RATE_25), -3.0);
  EXPECT_EQ(tc_offset_frames(clip(std::nullopt), wav("a.wav", 0), RATE_25), std::nullopt);
  EXPECT_EQ(tc_offset_frames(clip(""), wav("a.wav", 0), RATE_25), std::nullopt);
  EXPECT_EQ(tc_offset_frames(clip("not a timecode"), wav("a.wav", 0), RATE_25), std::nullopt);
  EXPECT_EQ(tc_offset_frames(clip(), without_time_reference("a.wav"), RATE_25), std::nullopt);
  WavInfo no_rate = wav("a.wav", 0);
  // Without a sample rate the time reference cannot be turned into time, so there is no offset.
  no_rate.sr = 0;
  EXPECT_EQ(tc_offset_frames(clip(), no_rate, RATE_25), std::nullopt);
}

TEST(FindWav, ClipWithoutUsableTimecode) {
  for (const std::optional<std::string>& tc : {std::optional<std::string>{}, std::optional<std::string>{""},
                                               std::optional<std::string>{"01:00:00"}}) {
    // The WAV starts with the clip and would cover it, so the timecode alone decides. The last one
    // lacks its frame field and counts as none.
    const AutoWav a = find(clip(tc), {wav("a.wav", 0)}, RATE_25, never_asked());
    EXPECT_FALSE(a.wav);
    EXPECT_EQ(a.sync, (SyncRecord{"none", std::nullopt, "カメラに TC が無い"}));
    // The same flag as when no WAV covers the clip; the sync detail and the note tell the two
    // apart.
    EXPECT_EQ(a.flags, std::vector<std::string>{"no_wav_covering_tc"});
    EXPECT_EQ(a.notes,
              std::vector<std::string>{"音声ファイル列が空: カメラに TC が無いため WAV を自動で探せない"});
  }
}

TEST(FindWav, NoCoveringWav) {
  // b.wav ends on the clip's first frame; c.wav starts after its last.
  const AutoWav a = find(clip("01:00:00:00", 240),
                         {without_time_reference("a.wav"), wav("b.wav", 200, 200), wav("c.wav", -240, 200)},
                         RATE_25, never_asked());
  EXPECT_FALSE(a.wav);
  EXPECT_EQ(a.sync, (SyncRecord{"none", std::nullopt, "no_wav_covering_tc"}));
  EXPECT_EQ(a.flags, std::vector<std::string>{"no_wav_covering_tc"});
  EXPECT_EQ(
      a.notes,
      std::vector<std::string>{
          "音声ファイル列が空: クリップの TC 区間（01:00:00:00 から 240f）を覆う WAV が audio/ に無い"});
}

// A recorder stopped before the camera, or rolled after it: with no WAV
// covering the whole clip, one that covers part of the take is chosen (its
// sound is placed over that part); a whole cover is preferred, and several
// partial ones are ranked by their peak ratio like whole ones.
TEST(FindWav, AWavCoveringPartOfTheTakeIsChosenWhenNoneCoversItWhole) {
  const FrameSpan take{20, 80};  // of a 100-frame clip
  struct Case {
    const char* name;
    std::vector<WavInfo> wavs;
    std::optional<std::string> chosen;
    std::string method;
    std::optional<std::int64_t> offset;
  };
  const std::vector<Case> cases = {
      {"covering the take, not the clip", {wav("a.wav", 10, 100)}, "a.wav", "tc_auto", 10},
      {"stopped early", {wav("a.wav", 10, 60)}, "a.wav", "tc_auto", 10},
      {"rolled late", {wav("a.wav", -30, 200)}, "a.wav", "tc_auto", -30},
      {"both", {wav("a.wav", -30, 40)}, "a.wav", "tc_auto", -30},
      {"a whole cover is preferred", {wav("a.wav", 10, 100), wav("b.wav", 20)}, "b.wav", "tc_auto", 20},
      {"only the pre-roll before the take", {wav("a.wav", 10, 25)}, std::nullopt, "none", std::nullopt},
      {"only the end after the take", {wav("a.wav", -85, 100)}, std::nullopt, "none", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AutoWav a = find(clip(), c.wavs, RATE_25, never_asked(), take);
    EXPECT_EQ(a.sync.method, c.method);
    EXPECT_EQ(a.sync.offset_frames, c.offset);
    EXPECT_EQ(a.wav ? std::optional(a.wav->path.filename().string()) : std::nullopt, c.chosen);
    EXPECT_EQ(a.flags,
              c.chosen ? std::vector<std::string>{} : std::vector<std::string>{"no_wav_covering_tc"});
  }
  // Without a take the whole clip is the span.
  EXPECT_EQ(find(clip(), {wav("a.wav", 10, 25)}, RATE_25, never_asked()).sync.method, "tc_auto");

  FakeRatios ratios{{{"a.wav", 3.0}, {"b.wav", 8.0}}, {}};
  const AutoWav ranked =
      find(clip(), {wav("a.wav", 10, 80), wav("b.wav", 15, 80)}, RATE_25, ratios.fn(), take);
  EXPECT_EQ(ratios.asked, (std::vector<std::string>{"a.wav", "b.wav"}));
  ASSERT_TRUE(ranked.wav);
  EXPECT_EQ(ranked.wav->path.filename(), "b.wav");
  EXPECT_EQ(ranked.sync.method, "tc_auto+xcorr");
}

TEST(FindWav, OneCandidateIsPlacedByTimecodeWithoutReadingSound) {
  struct Case {
    double frames_before;
    std::int64_t offset;
    const char* detail;
  };
  const Case cases[] = {
      {150, 150, "wav=b.wav wav_start_tc=00:59:54:00 exact=150.000"},
      {10.5, 10, "wav=b.wav wav_start_tc=00:59:59:15 exact=10.500"},  // ties to even, both ways
      {11.5, 12, "wav=b.wav wav_start_tc=00:59:59:13 exact=11.500"},
  };
  for (const Case& c : cases) {
    const WavInfo b = wav("b.wav", c.frames_before);
    const AutoWav a = find(clip(), {without_time_reference("a.wav"), b}, RATE_25, never_asked());
    EXPECT_EQ(a.wav, b);
    // The offset in seconds too, unrounded, for a build at another rate.
    EXPECT_EQ(a.sync, (SyncRecord{"tc_auto", c.offset, c.detail, c.frames_before / 25.0}));
    EXPECT_TRUE(a.flags.empty());
    EXPECT_TRUE(a.notes.empty());
  }
}

// A clip's timecode is a time of day at its own rate: a 25 fps clip in a
// 23.976 sequence, and drop-frame timecode at 29.97, whose sync detail is
// drop-frame text too; the WAV starts one second before each clip.
TEST(FindWav, ClipsOfAnyRateArePlacedByTheirTimeOfDay) {
  struct Case {
    const char* timecode;
    std::int64_t fps_num, fps_den;
    double start_s;  // the timecode as seconds since midnight
    double sequence_fps;
    std::int64_t offset;
    const char* detail;
  };
  const Case cases[] = {
      {"14:20:00:00", 25, 1, 51600.0, 23.976, 24, "wav=b.wav wav_start_tc=14:19:07:11 exact=23.976"},
      {"01:00:00;00", 30000, 1001, 107892 * 1001.0 / 30000.0, 29.97, 30,
       "wav=b.wav wav_start_tc=00:59:59;00 exact=29.970"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timecode);
    VideoInfo v = clip(c.timecode, 100);
    v.fps_num = c.fps_num;
    v.fps_den = c.fps_den;
    WavInfo w = wav("b.wav", 0, 100000);
    w.time_reference = std::llround((c.start_s - 1.0) * 48000.0);
    const AutoWav a = find(v, {w}, timing::from_fps(c.sequence_fps), never_asked());
    EXPECT_EQ(a.sync.method, "tc_auto");
    EXPECT_EQ(a.sync.offset_frames, c.offset);
    EXPECT_EQ(a.sync.detail, c.detail);
    ASSERT_TRUE(a.sync.offset_s);
    EXPECT_NEAR(*a.sync.offset_s, 1.0, 1e-5);  // the time reference is a whole sample
  }
}

TEST(FindWav, SeveralCandidatesAreRankedByPeakRatio) {
  struct Case {
    const char* name;
    std::map<std::string, double> ratios;
    std::optional<std::string> chosen;
    SyncRecord sync;
  };
  const Case cases[] = {
      {"clearest peak wins",
       {{"a.wav", 3.4}, {"b.wav", 12.34}},
       "b.wav",
       {"tc_auto+xcorr", 20,
        "wav=b.wav wav_start_tc=00:59:59:05 exact=20.000 候補のピーク比: b.wav=12.3, a.wav=3.4", 0.8}},
      {"equal ratios keep path order",
       {{"a.wav", 7.0}, {"b.wav", 9.0}, {"c.wav", 9.0}},
       "b.wav",
       {"tc_auto+xcorr", 20,
        "wav=b.wav wav_start_tc=00:59:59:05 exact=20.000 候補のピーク比: b.wav=9.0, c.wav=9.0, a.wav=7.0",
        0.8}},
      {"threshold itself is trusted",
       {{"a.wav", 5.0}, {"b.wav", 4.9}},
       "a.wav",
       {"tc_auto+xcorr", 10,
        "wav=a.wav wav_start_tc=00:59:59:15 exact=10.000 候補のピーク比: a.wav=5.0, b.wav=4.9", 0.4}},
      {"infinite ratio",
       {{"a.wav", 6.0}, {"b.wav", std::numeric_limits<double>::infinity()}},
       "b.wav",
       {"tc_auto+xcorr", 20,
        "wav=b.wav wav_start_tc=00:59:59:05 exact=20.000 候補のピーク比: b.wav=inf, a.wav=6.0", 0.8}},
      {"all below the threshold",
       {{"a.wav", 3.4}, {"b.wav", 4.94}},
       std::nullopt,
       {"unsynced", std::nullopt, "候補 2 本のピーク比がすべて 5.0 未満: b.wav=4.9, a.wav=3.4"}},
  };
  for (const Case& c : cases) {
    std::vector<WavInfo> wavs = {wav("a.wav", 10), wav("b.wav", 20)};
    if (c.ratios.size() == 3) wavs.push_back(wav("c.wav", 30));
    wavs.push_back(without_time_reference("d.wav"));  // never a candidate, never read
    FakeRatios ratios{c.ratios, {}};
    const AutoWav a = find(clip(), wavs, RATE_25, ratios.fn());

    std::vector<std::string> candidates;
    for (const auto& [name, _] : c.ratios) candidates.push_back(name);
    EXPECT_EQ(ratios.asked, candidates) << c.name;  // each candidate once, in path order
    EXPECT_EQ(a.sync, c.sync) << c.name;
    if (c.chosen) {
      ASSERT_TRUE(a.wav) << c.name;
      EXPECT_EQ(a.wav->path.filename(), *c.chosen) << c.name;
      EXPECT_TRUE(a.flags.empty()) << c.name;
    } else {
      EXPECT_FALSE(a.wav) << c.name;
      EXPECT_EQ(a.flags, std::vector<std::string>{"audio_unsynced"}) << c.name;
    }
    EXPECT_TRUE(a.notes.empty()) << c.name;
  }
}

TEST(FindWav, ClipWithoutSoundCannotChooseAmongSeveral) {
  const AutoWav a =
      find(clip("01:00:00:00", 100, 0), {wav("a.wav", 10), wav("b.wav", 20)}, RATE_25, never_asked());
  EXPECT_FALSE(a.wav);
  EXPECT_EQ(a.sync, (SyncRecord{"unsynced", std::nullopt,
                                "候補 2 本をカメラ音声なしでは比べられない: a.wav, b.wav"}));
  EXPECT_EQ(a.flags, std::vector<std::string>{"audio_unsynced"});
  EXPECT_EQ(a.notes,
            std::vector<std::string>{"音声ファイル列が空: クリップの TC 区間を覆う WAV が 2 本あるが、"
                                     "カメラ音声が無いので波形で選べない。音声ファイル列に WAV 名を書く"});

  // One candidate needs no sound at all.
  const AutoWav one = find(clip("01:00:00:00", 100, 0), {wav("a.wav", 10)}, RATE_25, never_asked());
  // Plain `tc_auto`, without the `+xcorr` that marks a choice made by sound.
  EXPECT_EQ(one.sync.method, "tc_auto");
}

TEST(FindWav, FailureWhileReadingSoundReachesTheCaller) {
  const PeakRatioFn failing = [](const VideoInfo&, const WavInfo&) -> double {
    throw media::MediaError("ffmpeg failed");
  };
  // Two covering WAVs are needed, since a single one is placed without calling the function and
  // the error would never arise.
  EXPECT_THROW(find(clip(), {wav("a.wav", 10), wav("b.wav", 20)}, RATE_25, failing), media::MediaError);
}

// A candidate whose sound ffmpeg cannot decode is the WAV's failure: it has
// no peak, so the sound never chooses it, and the clip's analysis goes on.
TEST(FindWav, ACandidateThatCannotBeDecodedHasNoPeak) {
  testing::TempDir dir;
  testing::write_file(dir / "broken.WAV", "RIFF and nothing a decoder reads");
  const std::vector<float> camera(8000, 0.25f);
  WavInfo broken = wav("broken.WAV", 10);
  broken.path = dir / "broken.WAV";
  EXPECT_EQ(xcorr_peak_ratio_against(camera)(clip(), broken), 0.0);
}

TEST(FindWav, RealRecorderFileAt23976) {
  TAVEL_REQUIRE_REALDATA(realdata);
  // A 702T take whose time reference reads 12:39:59:00 only at the real
  // 24000/1001 frame rate; it lasts 240239 samples (about 120 frames).
  const WavInfo take = media::probe_wav(realdata / "bwf/sounddevices_702T/A101_1.WAV");
  const timing::Rate rate = timing::from_fps(23.976);
  const auto at_23976 = [](VideoInfo v) {
    v.fps_num = 24000;
    v.fps_den = 1001;
    return v;
  };
  AutoWav a = find(at_23976(clip("12:40:00:00", 48)), {take}, rate, never_asked());
  ASSERT_TRUE(a.sync.offset_s);
  EXPECT_NEAR(*a.sync.offset_s, 1.001, 1e-4);  // about 24 frames of 1001/24000 s
  a.sync.offset_s.reset();
  EXPECT_EQ(a.sync, (SyncRecord{"tc_auto", 24, "wav=A101_1.WAV wav_start_tc=12:39:59:00 exact=24.000"}));
  // A clip one frame longer than the recording still gets it, for the part it covers.
  EXPECT_EQ(find(at_23976(clip("12:40:00:00", 97)), {take}, rate, never_asked()).sync.method, "tc_auto");
  EXPECT_EQ(find(at_23976(clip("12:40:05:00", 48)), {take}, rate, never_asked()).sync.method, "none");
}

}  // namespace
}  // namespace tavel::analysis
