// The placement of a named WAV and what its check makes of it.
#include "tavel/analysis/sound/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tavel::analysis {
namespace {

// A 23.976 clip starting at 01:00:00:00 and a one-minute WAV at 48 kHz.
media::VideoInfo clip_with(std::optional<std::string> tc, std::int64_t channels = 2) {
  media::VideoInfo v;
  v.path = "/p/A001.mov";
  v.fps_num = 24000;
  v.fps_den = 1001;
  v.nb_frames = 480;
  v.timecode = std::move(tc);
  // Zero channels stands for a camera that recorded no sound, which leaves nothing to compare with
  // the WAV.
  v.audio_channels = channels;
  return v;
}

// The time reference is the WAV's first sample counted from midnight; without one the recording
// has no timecode to be placed by. One frame at 23.976 is 48000 * 1001 / 24000 = 2002 samples, so
// the 2,880,000 samples here make 1438.56 frames.
media::WavInfo wav_from_sample(std::optional<std::int64_t> time_reference) {
  media::WavInfo w;
  w.path = "/p/T001.WAV";
  w.sr = 48000;
  w.channels = 1;
  w.n_samples = 48000 * 60;  // 1438 frames at 23.976
  w.time_reference = time_reference;
  return w;
}

// An offset is the clip's first frame counted in the WAV: WAV frame = clip frame + offset, and a
// negative offset means that the WAV starts after the clip. The timecode wins when its offset
// gives the take any sound at all. Otherwise the waveform is asked, provided the camera has sound,
// and its answer must both reach the ratio of 5.0 and touch the take. Notes on the timecode come
// before notes on the waveform.
TEST(ComputeSync, TimecodeFirstThenWaveform) {
  const timing::Rate rate = timing::from_fps(23.976);
  const std::int64_t tc_frames = timing::tc_to_frames("01:00:00:00", rate);  // 86400
  // The WAV starts 10 frames (20020 samples) before the clip.
  const std::int64_t ref = (tc_frames - 10) * 2002;
  struct Case {
    const char* name;
    std::optional<std::string> tc;
    std::optional<std::int64_t> ref;
    std::int64_t channels;
    // This is what the waveform callback answers, lag in seconds and then peak ratio. Where the
    // callback must not run, the value has no influence on the result.
    WaveSync wave;
    // Only the take between these two frames has to be covered, not the whole clip, so the same
    // offset can be accepted for one take and refused for another.
    std::int64_t in_frame;
    std::int64_t out_frame;
    SyncRecord sync;
    std::vector<std::string> notes;
    // A placement by timecode must not ask for the waveform at all, and neither must a clip
    // without camera sound.
    bool waveform_called;
  };
  // With a WAV of 1438 frames and a take from 0 to 480, offset 1010 still gives the take its first
  // 428 frames, so the timecode stands. For a take from 990 to 1400 the same offset points at WAV
  // frames 2000 to 2410, past the end, and the waveform's -600 is used instead, which points at
  // 390 to 800. Offset -990 is the reverse: the WAV begins at clip frame 990, too late for the
  // first take but exactly right for the second. A lag of 0.5 s is 11.99 frames and rounds to 12.
  const std::vector<Case> cases = {
      {"tc covers",
       "01:00:00:00",
       ref,
       2,
       {},
       0,
       480,
       {"tc", 10, "wav_start_tc=00:59:59:14 exact=10.000"},
       {},
       false},
      {"tc does not cover, waveform does",
       "01:00:00:00",
       ref + 2002 * 1000,
       2,
       {10.0 / rate.fps(), 12.34},
       0,
       480,
       {"waveform", 10, "peak_ratio=12.3 (min 5.0)"},
       {"TC同期: WAV区間がクリップ区間を覆わない(offset=-990f, wav=1438f)"},
       true},
      {"no timecode, ratio 4.9",
       std::nullopt,
       ref,
       2,
       {0.5, 4.9},
       0,
       480,
       {"unsynced", std::nullopt, "peak_ratio=4.9 (min 5.0)"},
       {"TC同期: タイムコード情報なし"},
       true},
      {"no time reference, ratio 5.0",
       "01:00:00:00",
       std::nullopt,
       2,
       {0.5, 5.0},
       0,
       480,
       {"waveform", 12, "peak_ratio=5.0 (min 5.0)"},
       {"TC同期: タイムコード情報なし"},
       true},
      {"infinite ratio",
       std::nullopt,
       std::nullopt,
       2,
       {0.0, std::numeric_limits<double>::infinity()},
       0,
       480,
       {"waveform", 0, "peak_ratio=inf (min 5.0)"},
       {"TC同期: タイムコード情報なし"},
       true},
      {"waveform beyond the WAV",
       std::nullopt,
       std::nullopt,
       2,
       {1438.0 / rate.fps(), 9.0},
       0,
       480,
       {"unsynced", std::nullopt, "peak_ratio=9.0 (min 5.0)"},
       {"TC同期: タイムコード情報なし", "波形同期: WAV区間がクリップ区間を覆わない(offset=1438f)"},
       true},
      {"waveform over the WAV's last frames",
       std::nullopt,
       std::nullopt,
       2,
       {1400.0 / rate.fps(), 9.0},
       0,
       480,
       {"waveform", 1400, "peak_ratio=9.0 (min 5.0)"},
       {"TC同期: タイムコード情報なし"},
       true},
      {"waveform before the WAV's start, past its end",
       std::nullopt,
       std::nullopt,
       2,
       {-20.0 / rate.fps(), 9.0},
       0,
       1500,
       {"waveform", -20, "peak_ratio=9.0 (min 5.0)"},
       {"TC同期: タイムコード情報なし"},
       true},
      {"tc: the recorder rolled after the take began",
       "01:00:00:00",
       ref + 2002 * 110,
       2,
       {0.0, 1.0},
       0,
       480,
       {"tc", -100, "wav_start_tc=01:00:04:04 exact=-100.000"},
       {},
       false},
      {"tc: the recorder stopped before the take ended",
       "01:00:00:00",
       ref - 2002 * 1000,
       2,
       {0.0, 1.0},
       0,
       480,
       {"tc", 1010, "wav_start_tc=00:59:17:22 exact=1010.000"},
       {},
       false},
      {"tc reaching none of the take falls back on a waveform that does",
       "01:00:00:00",
       ref - 2002 * 1000,
       2,
       {-600.0 / rate.fps(), 12.0},
       990,
       1400,
       {"waveform", -600, "peak_ratio=12.0 (min 5.0)"},
       {"TC同期: WAV区間がクリップ区間を覆わない(offset=1010f, wav=1438f)"},
       true},
      {"no camera sound",
       std::nullopt,
       ref,
       0,
       {},
       0,
       480,
       {"unsynced", std::nullopt, "peak_ratio=- (min 5.0)"},
       {"TC同期: タイムコード情報なし", "波形同期: カメラ音声がないため WAV を合わせられない"},
       false},
      {"tc covering only the take",
       "01:00:00:00",
       ref + 2002 * 1000,
       2,
       {0.0, 1.0},
       990,
       1400,
       {"tc", -990, "wav_start_tc=01:00:41:06 exact=-990.000"},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    const auto outcome = compute_sync(clip_with(c.tc, c.channels), wav_from_sample(c.ref), c.in_frame,
                                      c.out_frame, rate, [&](const media::VideoInfo&, const media::WavInfo&) {
                                        // The flag is captured by reference so that the table can
                                        // tell a callback that was never run from one whose answer
                                        // was refused.
                                        called = true;
                                        return c.wave;
                                      });
    EXPECT_EQ(outcome.sync.method, c.sync.method);
    EXPECT_EQ(outcome.sync.offset_frames, c.sync.offset_frames);
    EXPECT_EQ(outcome.sync.detail, c.sync.detail);
    EXPECT_EQ(outcome.notes, c.notes);
    EXPECT_EQ(called, c.waveform_called);
  }
}

// A weak peak the plain correlation confirms is trusted like a clear one,
// with its correlation in the detail and a note; one it does not confirm
// stays unsynced as before.
TEST(ComputeSync, AWeakPeakStandsOnlyWhenThePlainCorrelationConfirmsIt) {
  const timing::Rate rate = timing::from_fps(23.976);
  // A lag of exactly 20 frames, so both cases share a usable position and a ratio of 1.4, and only
  // plain_r decides between them.
  const double lag_s = 20.0 / rate.fps();
  struct Case {
    const char* name;
    // An empty value means that the plain correlation did not back the lag. The detail then has no
    // plain_r part and no extra note is written.
    std::optional<double> plain_r;
    SyncRecord sync;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"confirmed",
       0.61,
       {"waveform", 20, "peak_ratio=1.4 (min 5.0) plain_r=0.61"},
       {"TC同期: タイムコード情報なし", "波形同期: ピーク比は 5.0 未満だが、素の相互相関（r=0.61）が同じずれを示すので信頼した"}},
      {"not confirmed", std::nullopt, {"unsynced", std::nullopt, "peak_ratio=1.4 (min 5.0)"}, {"TC同期: タイムコード情報なし"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = compute_sync(clip_with(std::nullopt), wav_from_sample(std::nullopt), 0, 480, rate,
                                      [&](const media::VideoInfo&, const media::WavInfo&) {
                                        return CorroboratedSync(WaveSync{lag_s, 1.4}, c.plain_r);
                                      });
    EXPECT_EQ(outcome.sync.method, c.sync.method);
    EXPECT_EQ(outcome.sync.offset_frames, c.sync.offset_frames);
    EXPECT_EQ(outcome.sync.detail, c.sync.detail);
    EXPECT_EQ(outcome.notes, c.notes);
  }
}

// What a finished check does to a placement by timecode at -120f on a WAV
// of 5000 frames, for a take from frame 30 to 700.
TEST(SettleTcCheck, MismatchPlacesTheSoundUnlessTrustedOrOutside) {
  const timing::Rate rate = timing::from_fps(23.976);
  // The placement is the whole frame 1200, though the exact timecode offset in the detail is
  // 1200.300. The detail has to come through settling unchanged.
  const SyncRecord tc{"tc", 1200, "wav_start_tc=00:59:10:00 exact=1200.300"};
  // A check with an offset gets three agreeing windows out of three, and one without an offset
  // gets none, so the cases differ only in status, offset and drift.
  auto check_of = [](std::string status, std::optional<double> offset_s, std::optional<double> ppm = {},
                     std::optional<double> end_ms = {}) {
    SyncCheck c;
    c.status = std::move(status);
    c.offset_s = offset_s;
    c.windows = 3;
    c.agreeing = offset_s ? 3 : 0;
    c.drift_ppm = ppm;
    c.drift_end_ms = end_ms;
    return c;
  };
  // One frame lasts about 41.7 ms, so half a frame, the limit for drift, is about 20.9 ms: 48.0
  // and -36.0 ms are flagged, 12.0 ms is not. The sign does not matter.
  const double frame = 1001.0 / 24000.0;
  struct Case {
    std::string name;
    SyncCheck check;
    bool trust_tc;
    std::int64_t wav_frames;
    // The sound's offset is rounded to a whole frame before it is used: 1248.2 frames becomes
    // 1248, and the note gives the time of that rounded frame, 52.052 s.
    std::int64_t placed;
    std::vector<std::string> flags;
    std::vector<std::string> notes;
    // The trust is recorded only for a mismatch, even when the sound could not be placed by it;
    // other results leave it empty.
    std::string trust;
  };
  // A mismatch moves the sound only if the take does not lose coverage by it. The take runs from
  // 30 to 700. On 1900 frames, offset 1200 needs exactly 1900 and covers it all, while 1248 would
  // need 1948, so the timecode stays. On 1800 frames the timecode covers 570 frames of the take;
  // 1150 covers 620 and is taken, 1248 covers 522 and is not. The mismatch flag is raised
  // whichever way this goes.
  const std::vector<Case> cases = {
      {"verified", check_of("verified", 1200.4 * frame), false, 5000, 1200, {}, {}, ""},
      {"unchecked", check_of("unchecked", std::nullopt), false, 5000, 1200, {}, {}, ""},
      {"two seconds late by the sound",
       check_of("mismatch", 1248.2 * frame),
       false,
       5000,
       1248,
       {"tc_waveform_mismatch"},
       {"TC と波形が食い違う: TC 1200f (50.050s) / 波形 1248f (52.052s)、差 48f。波形の位置に置いた"},
       "waveform"},
      {"trusting the timecode",
       check_of("mismatch", 1248.2 * frame),
       true,
       5000,
       1200,
       {"tc_waveform_mismatch"},
       {"TC と波形が食い違う: TC 1200f (50.050s) / 波形 1248f (52.052s)、差 48f。同期の信頼先が tc なので TC "
        "の位置のまま"},
       "tc"},
      {"the sound's offset runs past the WAV",
       check_of("mismatch", 1248.2 * frame),
       false,
       1900,
       1200,
       {"tc_waveform_mismatch"},
       {"TC と波形が食い違う: TC 1200f (50.050s) / 波形 1248f (52.052s)、差 48f。波形の位置では WAV "
        "が取りを覆わないので TC の位置のまま"},
       "waveform"},
      {"timecode covering part of the take, the sound more of it",
       check_of("mismatch", 1150.2 * frame),
       false,
       1800,
       1150,
       {"tc_waveform_mismatch"},
       {"TC と波形が食い違う: TC 1200f (50.050s) / 波形 1150f (47.965s)、差 -50f。波形の位置に置いた"},
       "waveform"},
      {"timecode covering part of the take, the sound less of it",
       check_of("mismatch", 1248.2 * frame),
       false,
       1800,
       1200,
       {"tc_waveform_mismatch"},
       {"TC と波形が食い違う: TC 1200f (50.050s) / 波形 1248f (52.052s)、差 48f。波形の位置では WAV "
        "が取りを覆わないので TC の位置のまま"},
       "waveform"},
      {"drift beyond half a frame",
       check_of("verified", 1200.0 * frame, 200.0, 48.0),
       false,
       5000,
       1200,
       {"drift"},
       {"録音機の時計のずれ 200.0 ppm: クリップの終わりで 48.0 ms ずれる"},
       ""},
      {"drift within half a frame",
       check_of("verified", 1200.0 * frame, 50.0, 12.0),
       false,
       5000,
       1200,
       {},
       {},
       ""},
      {"slow clock",
       check_of("verified", 1200.0 * frame, -150.0, -36.0),
       false,
       5000,
       1200,
       {"drift"},
       {"録音機の時計のずれ -150.0 ppm: クリップの終わりで -36.0 ms ずれる"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckedSync out = settle_tc_check(tc, c.check, rate, c.trust_tc, 30, 700, c.wav_frames);
    // The method and detail still name the timecode after the waveform has moved the offset; the
    // flag, the note and the check tell that story. The timecode's own offset is kept in the
    // check, so 1200 can be read back after a move.
    EXPECT_EQ(out.sync.method, "tc");
    EXPECT_EQ(out.sync.detail, tc.detail);
    EXPECT_EQ(out.sync.offset_frames, c.placed);
    EXPECT_EQ(out.flags, c.flags);
    EXPECT_EQ(out.notes, c.notes);
    EXPECT_EQ(out.check.status, c.check.status);
    EXPECT_EQ(out.check.tc_offset_frames, 1200);
    EXPECT_EQ(out.check.trust, c.trust);
  }
}

// The check is changed step by step between the calls, so the order of the statements matters:
// each refusal must have one cause only.
TEST(SettleWaveformCheck, AWeakLongTakeIsPlacedByItsLineOnlyWhenThreeWindowsAgree) {
  const timing::Rate rate = timing::from_fps(23.976);
  const double frame = 1001.0 / 24000.0;
  // The whole-take peak of 3.1 is under 5.0, so this record has no offset until the windows supply
  // one.
  const SyncRecord weak{"unsynced", std::nullopt, "peak_ratio=3.1 (min 5.0)"};
  SyncCheck check;
  check.status = "verified";
  // The line's start at 500.2 frames is placed as frame 500, and the unrounded seconds are kept
  // beside it in the settled record.
  check.offset_s = 500.2 * frame;
  check.windows = 6;
  check.agreeing = 5;
  check.drift_ppm = 210.0;
  check.drift_end_ms = 63.0;
  CheckedSync out = settle_waveform_check(weak, check, rate, 0, 7000, 20000);
  EXPECT_EQ(out.sync, (SyncRecord{"waveform", 500, "peak_ratio=3.1 (min 5.0)", 500.2 * frame}));
  EXPECT_EQ(out.flags, (std::vector<std::string>{"drift"}));
  ASSERT_EQ(out.notes.size(), 2u);
  EXPECT_EQ(out.notes[0],
            "波形同期: 全体のピークは弱いが、5 区間のずれが一本の直線に乗るので、その頭の位置 500f に置いた");
  EXPECT_EQ(out.check.status, "") << "no timecode to verify";
  EXPECT_EQ(out.check.drift_ppm, 210.0);

  // Two agreeing windows are too few to place the take, although the status still says verified.
  check.agreeing = 2;
  EXPECT_EQ(settle_waveform_check(weak, check, rate, 0, 7000, 20000).sync, weak);
  // The count goes back to five first, so that the unchecked status alone is what refuses the
  // placement.
  check.agreeing = 5;
  check.status = "unchecked";
  EXPECT_EQ(settle_waveform_check(weak, check, rate, 0, 7000, 20000).sync, weak);
  // A confident whole-take placement stays as it was; only the drift is added.
  const SyncRecord placed{"waveform", 498, "peak_ratio=7.5 (min 5.0)"};
  // With the check valid again the line says 500, yet the confident placement at 498 must not
  // move.
  check.status = "verified";
  EXPECT_EQ(settle_waveform_check(placed, check, rate, 0, 7000, 20000).sync, placed);
  // The line places a recording that covers only the take's head; one that
  // reaches none of it stays unplaced.
  EXPECT_EQ(settle_waveform_check(weak, check, rate, 0, 7000, 5000).sync.offset_frames, 500);
  // At offset 500 the take begins on WAV frame 500, which is already past the last frame of a WAV
  // of 500.
  EXPECT_EQ(settle_waveform_check(weak, check, rate, 0, 7000, 500).sync, weak);
}

// What part of a take a placed WAV has sound for, and the flag and note of a
// take it covers only in part: a take from frame 24 to 312 (12.012 s at
// 23.976) on a WAV of 1000 frames.
TEST(NotePartial, TheSecondsWithRecorderSoundAtTheHeadTheTailOrBoth) {
  const timing::Rate rate = timing::from_fps(23.976);
  // The out frame is exclusive: 312 - 24 gives 288 frames, or 12.012 s.
  const FrameSpan take{24, 312};
  struct Case {
    const char* name;
    std::optional<std::int64_t> offset;
    std::int64_t wav_frames;
    // The covered part is given in clip frames, while the notes count seconds from the take's in
    // point. Frames 48 to 248 therefore read as 1.00 to 9.34 s, since (48 - 24) and (248 - 24)
    // frames are what is converted.
    std::optional<FrameSpan> covered;
    std::vector<std::string> notes;  // empty: no flag either
  };
  // The edges are tested to the frame. Offset 688 ends the take at WAV frame 1000, just inside;
  // 689 would need 1001 and loses one frame. Offsets 976 and -312 only touch the take's edge, so
  // nothing is covered. Such a take counts as unplaced rather than partial and gets neither flag
  // nor note.
  const std::vector<Case> cases = {
      {"whole", 10, 1000, FrameSpan{24, 312}, {}},
      {"to the WAV's last frame exactly", 688, 1000, FrameSpan{24, 312}, {}},
      {"the recorder stopped a frame early",
       689,
       1000,
       FrameSpan{24, 311},
       {"録音は 0.00–11.97 秒のみ（テイク 12.01 秒）"}},
      {"the recorder rolled two seconds late",
       -72,
       1000,
       FrameSpan{72, 312},
       {"録音は 2.00–12.01 秒のみ（テイク 12.01 秒）"}},
      {"both ends", -48, 200, FrameSpan{48, 248}, {"録音は 1.00–9.34 秒のみ（テイク 12.01 秒）"}},
      {"none: the WAV ends before the take", 1000 - 24, 1000, std::nullopt, {}},
      {"none: the WAV starts after it", -312, 1000, std::nullopt, {}},
      {"not placed", std::nullopt, 1000, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.offset) {
      EXPECT_EQ(covered_span(take, *c.offset, c.wav_frames), c.covered);
      // An empty span compares unequal to the take, so a WAV that reaches none of it must not
      // count as covering it.
      EXPECT_EQ(covers_take(take, *c.offset, c.wav_frames), c.covered == take);
      EXPECT_EQ(covered_frames(take, *c.offset, c.wav_frames), c.covered ? c.covered->length() : 0);
    }
    std::vector<std::string> flags;
    std::vector<std::string> notes;
    note_partial({"tc", c.offset, ""}, take, c.wav_frames, rate, flags, notes);
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(flags,
              c.notes.empty() ? std::vector<std::string>{} : std::vector<std::string>{"audio_partial"});
  }
}

// The trusted source decides where the sound goes only when timecode and sound disagree, so
// changing that setting makes just those entries stale.
TEST(TrustStaleReason, OnlyAMismatchDependsOnTheTrust) {
  Record r;
  EXPECT_EQ(trust_stale_reason(r, "tc"), std::nullopt) << "an entry from before the check";
  r.sync_check = SyncCheckRecord{};
  r.sync_check->status = "verified";
  EXPECT_EQ(trust_stale_reason(r, "tc"), std::nullopt);
  r.sync_check->status = "mismatch";
  // The entry was settled with the waveform trusted. Asking with the same source keeps it, and
  // asking with tc gives a reason that names the stored source.
  r.sync_check->trust = "waveform";
  EXPECT_EQ(trust_stale_reason(r, "waveform"), std::nullopt);
  EXPECT_EQ(trust_stale_reason(r, "tc"), "同期の信頼先が違う（cache: waveform）");
}

// A recording's length in sequence frames: whole frames for the file's
// duration, and the frames its sound reaches, its last part-frame counted.
TEST(WavFrames, WholeFramesAndTheFramesItsSoundReaches) {
  const timing::Rate rate = timing::from_fps(23.976);
  media::WavInfo w = wav_from_sample(std::nullopt);  // 1438.56 frames
  EXPECT_EQ(wav_length_frames(w, rate), 1438);
  EXPECT_EQ(wav_reach_frames(w, rate), 1439);
  // At an exact number of frames the two counts agree; a single sample more must add a frame to
  // the reach.
  w.n_samples = 2002 * 100;
  EXPECT_EQ(wav_length_frames(w, rate), 100);
  EXPECT_EQ(wav_reach_frames(w, rate), 100);
  w.n_samples = 2002 * 100 + 1;
  EXPECT_EQ(wav_reach_frames(w, rate), 101);
  // A sample rate of zero gives no frame length to divide by, and the answer has to be 0.
  w.sr = 0;
  EXPECT_EQ(wav_reach_frames(w, rate), 0);
}

// An entry that left its named WAV off because it covered only part of the
// take is analysed again, once: the analysis now places such a WAV, and
// refuses with that note only a WAV that reaches none of the take.
TEST(PartialStaleReason, OnlyARefusalOfAWavThatReachesPartOfTheTake) {
  Record r;
  r.fps = 24000.0 / 1001.0;
  r.video = clip_with(std::nullopt);
  r.wav = wav_from_sample(std::nullopt);  // 1438 frames
  r.slate.in_frame = 24;
  r.slate.out_frame = 312;
  // The record must be unsynced for a refusal to matter; the tests at the end change this and
  // other fields one at a time.
  r.sync = {"unsynced", std::nullopt, "peak_ratio=9.0 (min 5.0)"};
  const std::string again = "WAV が取りの一部を覆う（その部分に置く）";
  struct Case {
    const char* name;
    std::string note;
    std::optional<std::string> reason;
  };
  // The offset is read back out of the note's text, which is the wording compute_sync is expected
  // to write, so the two must change together. With the take at 24 to 312 and 1438 WAV frames,
  // 1300 reaches clip frame 138 and -100 begins at clip frame 100, so both have sound to give. At
  // 1438 the WAV is already over, and at -312 it starts where the take ends. A note without a
  // number gives no reason.
  const std::vector<Case> cases = {
      {"the sound's offset over the WAV's last frames",
       "波形同期: WAV区間がクリップ区間を覆わない(offset=1300f)", again},
      {"the sound's offset before the WAV's start", "波形同期: WAV区間がクリップ区間を覆わない(offset=-100f)",
       again},
      {"the timecode's over the WAV's end",
       "TC同期: WAV区間がクリップ区間を覆わない(offset=1300f, wav=1438f)", again},
      {"beyond the WAV", "波形同期: WAV区間がクリップ区間を覆わない(offset=1438f)", std::nullopt},
      {"before it", "TC同期: WAV区間がクリップ区間を覆わない(offset=-312f, wav=1438f)", std::nullopt},
      {"no refusal", "TC同期: タイムコード情報なし", std::nullopt},
      {"no offset", "波形同期: WAV区間がクリップ区間を覆わない(offset=f)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusal comes second, so looking at the first note alone would miss it.
    r.notes = {"TC同期: タイムコード情報なし", c.note};
    EXPECT_EQ(partial_stale_reason(r), c.reason);
  }
  // On its own this note makes the entry stale, so each empty result below comes from the one
  // field changed in that copy: already placed, no WAV, or no usable frame rate.
  r.notes = {cases[0].note};
  Record placed = r;
  placed.sync = {"waveform", 1200, "peak_ratio=9.0 (min 5.0)"};
  EXPECT_EQ(partial_stale_reason(placed), std::nullopt);
  Record no_wav = r;
  no_wav.wav.reset();
  EXPECT_EQ(partial_stale_reason(no_wav), std::nullopt);
  Record bad_rate = r;
  bad_rate.fps = 0.0;
  EXPECT_EQ(partial_stale_reason(bad_rate), std::nullopt);
}

// The stored key says how an entry was checked. Anything but the present sync_check_key(), an
// empty key included, makes the entry stale, whereas an entry with no check at all is left alone
// here.
TEST(CheckStaleReason, AnEntryCheckedByAnotherMethodIsCheckedAgain) {
  Record r;
  EXPECT_EQ(check_stale_reason(r), std::nullopt) << "an entry without a check";
  r.sync_check = SyncCheckRecord{};
  r.sync_check->status = "unchecked";
  EXPECT_EQ(check_stale_reason(r), "同期チェックの方法が違う（cache: なし）")
      << "an entry of the earlier check";
  r.sync_check->key = "check:4:1:90:2000:60";
  EXPECT_EQ(check_stale_reason(r), "同期チェックの方法が違う（cache: check:4:1:90:2000:60）");
  // The key is taken from the function rather than written out, so this case holds when the
  // method's key changes.
  r.sync_check->key = sync_check_key();
  EXPECT_EQ(check_stale_reason(r), std::nullopt);
}

}  // namespace
}  // namespace tavel::analysis
