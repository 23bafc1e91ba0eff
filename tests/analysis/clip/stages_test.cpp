// The stages of one clip's analysis on plain records: what each takes from
// the records before it, and that what the read brought in is used instead
// of reading the files again (the files named here do not exist, so any
// read of them would fail and show).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tavel/analysis/clip/decide.hpp"
#include "tavel/analysis/clip/read.hpp"
#include "tavel/analysis/clip/record.hpp"
#include "tavel/analysis/clip/recorder_claps.hpp"
#include "tavel/analysis/clip/sound_picture.hpp"
#include "tavel/analysis/clip/sync.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {
namespace {

const timing::Rate RATE = timing::from_fps(24.0);
const fs::path MISSING_CLIP = "/nonexistent/tavel-stages/A001.mov";
const fs::path MISSING_WAV = "/nonexistent/tavel-stages/T001.WAV";

std::vector<float> noise(double seconds, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> dist(0.0F, 0.1F);
  std::vector<float> out(static_cast<std::size_t>(seconds * SYNC_SR));
  for (float& s : out) s = dist(gen);
  return out;
}

media::VideoInfo clip_of(double seconds, std::optional<std::string> timecode, int channels = 1) {
  media::VideoInfo v;
  v.path = MISSING_CLIP;
  v.fps_num = 24;
  v.fps_den = 1;
  v.nb_frames = static_cast<std::int64_t>(seconds * 24);
  v.timecode = std::move(timecode);
  v.audio_channels = channels;
  return v;
}

media::WavInfo wav_of(double seconds, std::optional<std::int64_t> time_reference) {
  media::WavInfo w;
  w.path = MISSING_WAV;
  w.sr = 48000;
  w.channels = 1;
  w.n_samples = static_cast<std::int64_t>(seconds * 48000);
  w.time_reference = time_reference;
  return w;
}

WavProbes probes_of(const media::WavInfo& wav) {
  return WavProbes({wav.path}, [wav](const fs::path&) { return wav; });
}

// A 10 s take whose sound the recorder heard 2 s into a 20 s WAV: placed at
// 48 frames of 24 fps.
struct Take {
  std::vector<float> wav = noise(20.0, 11);
  std::vector<float> camera{wav.begin() + 2 * SYNC_SR, wav.begin() + 12 * SYNC_SR};
  SlateResult slate;

  Take() {
    slate.in_frame = 0;
    slate.out_frame = 240;
  }
};

// The camera sound as the check hears it, every sample of it kept.
CheckSound heard_whole(const std::vector<float>& camera) { return {camera.size(), {{0, camera}}}; }

TEST(GreyReads, EachReadIsHandedOutOnceToItsOwnWindow) {
  GreyReads reads;
  FrameStack head;
  head.count = 3;
  reads.add({0.0, 4.0}, head);
  reads.add({10.0, 10.0}, FrameStack{});
  EXPECT_FALSE(reads.take({0.0, 5.0}));
  const auto taken = reads.take({0.0, 4.0});
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->count, 3);
  EXPECT_FALSE(reads.take({0.0, 4.0}));
  EXPECT_FALSE(reads.empty());
  EXPECT_TRUE(reads.take({10.0, 10.0}));
  EXPECT_TRUE(reads.empty());
}

// A timecode no clock shows is none, with a note naming it; the clip's own
// rate bounds the frame number (the sequence's when the clip's is unknown).
TEST(ClipTimecode, AnImpossibleOneIsNoneWithANote) {
  struct Case {
    std::optional<std::string> timecode;
    double clip_fps;
    bool kept;
  };
  const Case cases[] = {
      {"01:00:00:00", 24.0, true},
      {"01:00:00:23", 23.976, true},
      {"01:00:00;29", 29.97, true},
      {"01:00:00:49", 50.0, true},
      {"01:00:00:23", 0.0, true},
      {std::nullopt, 24.0, true},
      {"", 24.0, true},
      {"99:99:99:99", 24.0, false},
      {"100:40:43:03", 23.976, false},
      {"abc", 24.0, false},
      {"01:00:00:24", 23.976, false},
      {"01:00:00:25", 25.0, false},
      {"01:00:00:24", 0.0, false},
      {"00:00:00:-1", 24.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timecode.value_or("(none)") + " @ " + std::to_string(c.clip_fps));
    media::VideoInfo v = clip_of(10.0, c.timecode);
    const auto note = drop_impossible_timecode(v, c.clip_fps, RATE);
    if (c.kept) {
      EXPECT_FALSE(note);
      EXPECT_EQ(v.timecode, c.timecode);
    } else {
      ASSERT_TRUE(note);
      EXPECT_EQ(*note, "タイムコード「" + *c.timecode + "」はありえない値のため、タイムコードなしとして扱う");
      EXPECT_FALSE(v.timecode);
    }
  }
}

TEST(PlannedStretch, TheWavThatTimecodeWillPlaceAroundTheTake) {
  // The clip starts 2 s into the WAV by timecode (24 fps, time reference 0).
  struct Case {
    const char* name;
    std::optional<std::string> clip_tc;
    std::optional<std::int64_t> time_reference;
    bool audio_empty;
    bool named;
    std::optional<double> start_s;  // nothing: no stretch
    double length_s = 0.0;
  };
  const std::vector<Case> cases = {
      {"named, placed", "00:00:02:00", 0, false, true, 1.0, 13.0},
      // A second before the WAV's start is not there to read.
      {"named, at the WAV's start", "00:00:00:00", 0, false, true, 0.0, 12.0},
      {"chosen by timecode", "00:00:02:00", 0, true, false, 1.0, 13.0},
      {"clip without timecode", std::nullopt, 0, false, true, std::nullopt},
      {"WAV without time reference", "00:00:02:00", std::nullopt, false, true, std::nullopt},
      {"row names a WAV the project lacks", "00:00:02:00", 0, false, false, std::nullopt},
      {"the take lies past the WAV's end", "00:00:30:00", 0, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    const media::WavInfo wav = wav_of(20.0, c.time_reference);
    WavProbes probes = probes_of(wav);
    const auto plan =
        planned_stretch(clip_of(10.0, c.clip_tc), c.named ? std::optional(wav.path) : std::nullopt,
                        c.audio_empty, probes, RATE);
    ASSERT_EQ(plan.has_value(), c.start_s.has_value()) << c.name;
    if (!plan) continue;
    EXPECT_EQ(plan->wav, wav.path) << c.name;
    EXPECT_NEAR(plan->start_s, *c.start_s, 1e-9) << c.name;
    EXPECT_NEAR(plan->length_s, c.length_s, 1e-9) << c.name;
  }
}

TEST(SyncClip, ARowNamingAWavTheProjectLacksIsNotPlaced) {
  ClipRead read;
  read.video = clip_of(10.0, "00:00:02:00");
  WavProbes probes({},
                   [](const fs::path&) -> media::WavInfo { throw std::logic_error("no probe expected"); });
  const ClipSync sync = sync_clip(read, std::nullopt, /*audio_empty=*/false, Take().slate, RATE, {}, probes);
  EXPECT_EQ(sync.sync, (SyncRecord{"none", std::nullopt, ""}));
  EXPECT_EQ(sync.flags, std::vector<std::string>{"audio_missing"});
  EXPECT_FALSE(sync.wav);
  EXPECT_FALSE(sync.check);
}

// The check of a timecode placement reads the WAV from the stretch the read
// brought in; a clip without sound is left unchecked, and without the check
// nothing is read at all.
TEST(SyncClip, ATimecodePlacementIsCheckedAgainstTheStretchInMemory) {
  const Take take;
  const media::WavInfo wav = wav_of(20.0, 0);
  struct Case {
    const char* name;
    int channels;
    bool check;
    std::optional<std::string> status;
    std::string reason;
    std::optional<std::vector<int>> sound_channels = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"checked from memory", 1, true, std::string(CHECK_VERIFIED), ""},
      {"no camera sound", 0, true, std::string(CHECK_UNCHECKED), std::string(UNCHECKED_NO_SOUND)},
      {"every channel LTC", 2, true, std::string(CHECK_UNCHECKED), std::string(UNCHECKED_NO_SOUND),
       std::vector<int>{}},
      {"check off", 1, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ClipRead read;
    read.video = clip_of(10.0, "00:00:02:00", c.channels);
    read.sound_channels = c.sound_channels;
    if (c.channels > 0 && !c.sound_channels) read.camera = heard_whole(take.camera);
    read.early.emplace(wav.path, std::make_shared<const WavStretch>(WavStretch{0.0, take.wav}));
    WavProbes probes = probes_of(wav);
    SyncPolicy policy;
    policy.check = c.check;
    const ClipSync sync = sync_clip(read, wav.path, /*audio_empty=*/false, take.slate, RATE, policy, probes);
    EXPECT_EQ(sync.sync.method, "tc") << c.name;
    EXPECT_EQ(sync.sync.offset_frames, 48) << c.name;
    ASSERT_EQ(sync.check.has_value(), c.status.has_value()) << c.name;
    if (!sync.check) continue;
    EXPECT_EQ(sync.check->status, *c.status) << c.name;
    EXPECT_EQ(sync.check->reason, c.reason) << c.name;
    EXPECT_TRUE(sync.flags.empty()) << c.name;
  }
}

// Without timecode the WAV is placed by its waveform, from the sounds the
// read brought in, which the sound picture then reads from memory too.
TEST(SyncClip, AWaveformPlacementUsesTheSoundsReadAheadAndKeepsTheWav) {
  const Take take;
  const media::WavInfo wav = wav_of(20.0, std::nullopt);
  ClipRead read;
  read.video = clip_of(10.0, std::nullopt);
  read.early_waveform.emplace(WaveformSounds{take.camera, take.wav});
  WavProbes probes = probes_of(wav);
  const ClipSync sync = sync_clip(read, wav.path, /*audio_empty=*/false, take.slate, RATE, {}, probes);
  EXPECT_EQ(sync.sync.method, "waveform");
  EXPECT_EQ(sync.sync.offset_frames, 48);
  EXPECT_EQ(sync.notes, std::vector<std::string>{"TC同期: タイムコード情報なし"});
  EXPECT_EQ(sync.whole_wav, take.wav);

  // The camera sound at 48 kHz with a clap at 3 s.
  std::vector<float> sound(10 * 48000, 0.0F);
  for (int i = 0; i < 480; ++i) sound[3 * 48000 + i] = 0.8F;
  read.onsets = find_onsets(sound, 48000);
  read.sound = CameraSound::held(std::move(sound), 48000);
  read.clip_fps = 24.0;
  Evidence evidence;
  add_clip_sound_picture(evidence, read, sync, take.slate, RATE);
  ASSERT_TRUE(evidence.sound) << evidence.sound_absent;
  EXPECT_TRUE(evidence.sound->clap);
  EXPECT_NEAR(evidence.sound->at_s, 3.0, 0.011);
  EXPECT_NEAR(evidence.sound->offset_s, 2.0, 1e-9);
  EXPECT_FALSE(evidence.sound->wav.empty());
}

// A clip whose every channel carries LTC has no sound to place a WAV by:
// nothing of the clip is read, and the WAV stays unplaced.
TEST(SyncClip, AClipWhoseEveryChannelIsLtcIsNotPlacedByItsSound) {
  ClipRead read;
  read.video = clip_of(10.0, std::nullopt, 2);
  read.sound_channels = std::vector<int>{};
  const media::WavInfo wav = wav_of(20.0, std::nullopt);
  WavProbes probes = probes_of(wav);
  const ClipSync sync = sync_clip(read, wav.path, /*audio_empty=*/false, Take().slate, RATE, {}, probes);
  EXPECT_EQ(sync.sync, (SyncRecord{"unsynced", std::nullopt, "peak_ratio=- (min 5.0)"}));
  EXPECT_EQ(sync.flags, std::vector<std::string>{"audio_unsynced"});
  EXPECT_NE(
      std::find(sync.notes.begin(), sync.notes.end(), "波形同期: カメラ音声がないため WAV を合わせられない"),
      sync.notes.end());
}

// A 16-bit mono WAV of `samples` at SYNC_SR.
void write_wav(const fs::path& path, const std::vector<float>& samples) {
  std::string bytes;
  auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  bytes += "RIFF";
  put(36 + data, 4);
  bytes += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(SYNC_SR, 4);
  put(SYNC_SR * 2, 4);
  put(2, 2);
  put(16, 2);
  bytes += "data";
  put(data, 4);
  for (float s : samples)
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s * 32767.0F))), 2);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Two WAVs whose timecode covers a clip whose row names none: the camera
// sound the read brought in chooses between them, and only the WAVs are read
// (the clip itself cannot be).
TEST(SyncClip, SeveralCoveringWavsAreChosenByTheCameraSoundReadAhead) {
  const Take take;
  const fs::path dir = fs::temp_directory_path() / "tavel-stages-choose";
  fs::create_directories(dir);
  std::map<fs::path, media::WavInfo> recorders;
  for (const auto& [name, samples] :
       {std::pair{"T001.WAV", take.wav}, std::pair{"T002.WAV", noise(20.0, 99)}}) {
    media::WavInfo w = wav_of(20.0, 0);
    w.path = dir / name;
    w.sr = SYNC_SR;
    w.n_samples = static_cast<std::int64_t>(samples.size());
    write_wav(w.path, samples);
    recorders[w.path] = w;
  }
  WavProbes probes({dir / "T001.WAV", dir / "T002.WAV"},
                   [&recorders](const fs::path& p) { return recorders.at(p); });
  ClipRead read;
  read.video = clip_of(10.0, "00:00:02:00");
  read.clip_fps = 24.0;
  read.choosing_camera = take.camera;
  SyncPolicy policy;
  policy.check = false;
  const ClipSync sync = sync_clip(read, std::nullopt, /*audio_empty=*/true, take.slate, RATE, policy, probes);
  fs::remove_all(dir);
  ASSERT_TRUE(sync.wav) << sync.sync.detail;
  EXPECT_EQ(sync.wav->path.filename(), "T001.WAV") << sync.sync.detail;
  EXPECT_EQ(sync.sync.method, "tc_auto+xcorr");
  EXPECT_EQ(sync.sync.offset_frames, 48);
  EXPECT_FALSE(read.choosing_camera) << "held no longer than the choice needs it";
}

// The sound picture of a WAV placed by timecode whose check read it from
// the file (the read brought no stretch of it in) comes from that read: the
// file is gone by then.
TEST(SoundPicture, TheWavIsTakenFromTheStretchTheCheckRead) {
  const Take take;
  const fs::path dir = fs::temp_directory_path() / "tavel-stages-read-back";
  fs::create_directories(dir);
  media::WavInfo wav = wav_of(20.0, 0);
  wav.path = dir / "T001.WAV";
  wav.sr = SYNC_SR;
  wav.n_samples = static_cast<std::int64_t>(take.wav.size());
  write_wav(wav.path, take.wav);
  ClipRead read;
  read.video = clip_of(10.0, "00:00:02:00");
  read.clip_fps = 24.0;
  read.camera = heard_whole(take.camera);
  std::vector<float> sound(10 * 48000, 0.0F);
  for (int i = 0; i < 480; ++i) sound[3 * 48000 + i] = 0.8F;
  read.onsets = find_onsets(sound, 48000);
  read.sound = CameraSound::held(std::move(sound), 48000);
  WavProbes probes = probes_of(wav);
  const ClipSync sync = sync_clip(read, wav.path, /*audio_empty=*/false, take.slate, RATE, {}, probes);
  fs::remove_all(dir);
  ASSERT_TRUE(sync.check);
  EXPECT_EQ(sync.check->status, CHECK_VERIFIED);
  ASSERT_TRUE(sync.read_back);

  Evidence evidence;
  add_clip_sound_picture(evidence, read, sync, take.slate, RATE);
  ASSERT_TRUE(evidence.sound) << evidence.sound_absent;
  EXPECT_NEAR(evidence.sound->offset_s, 2.0, 1e-9);
  EXPECT_GT(*std::max_element(evidence.sound->wav.begin(), evidence.sound->wav.end()), 0);
}

// The judge takes the grey reads the read stage made instead of reading the
// clip, and their progress was counted with that read.
TEST(DecideClip, TheEdgeJudgeDecidesFromTheReadsMadeAhead) {
  // As ffmpeg samples a window: a frame at every tick before its end, or one
  // fewer where the rounded grid puts the last tick past the clip's last frame.
  for (const int fewer : {0, 1}) {
    SCOPED_TRACE(fewer);
    ClipRead read;
    read.video = clip_of(20.0, std::nullopt);
    read.clip_fps = 24.0;
    for (const ReadWindow& window : judge_windows(20.0)) {
      FrameStack stack;
      stack.count = static_cast<int>(std::ceil(window.length * SAMPLE_FPS)) - fewer;
      stack.height = 18;
      stack.width = 32;
      stack.pixels.assign(static_cast<std::size_t>(stack.count) * 18 * 32, 128);
      read.ahead.add(window, std::move(stack));
    }
    int reports = 0;
    ClipProgress progress([&](double) { ++reports; });
    const ClipDecision decision = decide_clip(MISSING_CLIP, "A001", read, ClipJudge{"edge", nullptr},
                                              fs::temp_directory_path(), progress);
    EXPECT_TRUE(read.ahead.empty());
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(decision.slate.in_frame, 0);
    EXPECT_EQ(decision.slate.out_frame, 480);
    ASSERT_TRUE(decision.slate.edge);
    ASSERT_TRUE(decision.evidence.head);
    ASSERT_TRUE(decision.evidence.tail);
    EXPECT_FALSE(decision.evidence.head->t.empty());
    EXPECT_FALSE(decision.evidence.tail->t.empty());
    // No board: the clip's first frame from the head read, its last from the
    // tail read (the clip itself cannot be read).
    ASSERT_EQ(decision.evidence.thumbnails.size(), 2u);
    const Thumbnail& in = decision.evidence.thumbnails[0];
    const Thumbnail& out = decision.evidence.thumbnails[1];
    EXPECT_EQ(in.kind, THUMB_IN);
    EXPECT_TRUE(in.fallback);
    EXPECT_EQ(in.t, 0.0);
    EXPECT_EQ(out.kind, THUMB_OUT);
    EXPECT_TRUE(out.fallback);
    EXPECT_NEAR(out.t, 19.95 - fewer / static_cast<double>(SAMPLE_FPS), 1e-9);
  }
}

// A read reaching the clip's end that stops well before it shows a file cut
// short: the clip is the frames up to the last one decoded. The reads of a
// whole clip stop a sample or two before its end, as ffmpeg's grid falls.
TEST(DecodedFrames, AReadToTheEndThatStopsEarlyShowsTheFileCutShort) {
  // 192 frames at 24 fps: 8 s; the edge judge's head and tail windows.
  const auto windows = judge_windows(8.0);
  const int head_whole = static_cast<int>(std::ceil(windows[0].length * SAMPLE_FPS));
  const int tail_whole = static_cast<int>(std::ceil(windows[1].length * SAMPLE_FPS));
  struct Case {
    const char* name;
    std::vector<PictureRead> reads;
    std::optional<std::int64_t> decoded;
  };
  const std::vector<Case> cases = {
      {"whole", {{windows[0], head_whole}, {windows[1], tail_whole}}, std::nullopt},
      {"two samples short of the end",
       {{windows[0], head_whole}, {windows[1], tail_whole - 2}},
       std::nullopt},
      {"no read reaches the end", {{windows[0], 3}}, std::nullopt},
      {"no reads (a judge that reads no picture)", {}, std::nullopt},
      // The tail read starts at 3.7 s; its last sample decoded shows 5.7 s:
      // frame 136, and those before it.
      {"the tail read stops half-way", {{windows[0], head_whole}, {windows[1], 17}}, 137},
      // 2.25 s into the head read: frames 0 to 54 at 24 fps.
      {"only the head decodes", {{windows[0], 19}, {windows[1], 0}}, 55},
      {"the head read is whole, the tail read empty", {{windows[0], head_whole}, {windows[1], 0}}, 130},
      {"nothing decodes", {{windows[0], 0}, {windows[1], 0}}, 0},
      // The fused judge reads the tail backward from the end, a chunk at a time.
      {"chunks", {{{0.0, 5.4}, 20}, {{6.0, 2.0}, 0}, {{4.0, 2.0}, 0}}, 58},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded_frames(c.reads, 24.0, 192), c.decoded);
  }
  // A clip whose rate or length is unknown is not judged by its reads.
  EXPECT_EQ(decoded_frames({{windows[1], 0}}, 0.0, 192), std::nullopt);
  EXPECT_EQ(decoded_frames({{{0.0, 1.0}, 0}}, 24.0, 0), std::nullopt);
}

// The recorder's claps for the fused judge: found in the placed WAV (here the
// whole WAV the waveform step read) and carried onto the clip's time line.
TEST(RecorderClaps, TheClapsOfThePlacedWavOnTheClipsTimeLine) {
  ClipSync sync;
  sync.wav = wav_of(20.0, 0);
  sync.sync = {"waveform", 48, ""};  // the clip starts 2 s into the WAV
  sync.whole_wav.assign(20 * SYNC_SR, 0.0F);
  std::mt19937 gen(5);
  std::normal_distribution<float> hiss(0.0F, 0.001F);
  for (float& s : sync.whole_wav) s = hiss(gen);
  // The sticks at 5.5 s on the WAV, 3.5 s into the clip; a clap after the
  // clip's end is none of its own.
  for (const double at : {5.5, 15.0}) {
    const auto from = static_cast<std::size_t>(at * SYNC_SR);
    for (std::size_t k = 0; k < SYNC_SR / 20; ++k)
      sync.whole_wav[from + k] += 0.5F * std::exp(-static_cast<float>(k) / 100.0F) * (k % 2 ? 1.0F : -1.0F);
  }
  const std::vector<Onset> claps = recorder_claps(sync, 10.0, RATE);
  ASSERT_FALSE(claps.empty());
  EXPECT_NEAR(claps.front().t, 3.5, 0.02);
  for (const Onset& o : claps) EXPECT_LT(o.t, 10.0);

  // No placement, no claps: the recorder's time is unknown.
  ClipSync unplaced = sync;
  unplaced.sync = {"unsynced", std::nullopt, ""};
  EXPECT_TRUE(recorder_claps(unplaced, 10.0, RATE).empty());
  EXPECT_TRUE(recorder_claps(ClipSync{}, 10.0, RATE).empty());
}

TEST(RecorderClaps, AskedForOnlyWhereTheFusedJudgeSetABoardAsideForItsClap) {
  BoardEvent board;
  board.t = 3.0;
  board.band = "left";
  struct Case {
    const char* what;
    std::optional<FusedRecord> fused;
    bool wanted;
  };
  FusedRecord nothing_seen;
  nothing_seen.sound = true;
  FusedRecord set_aside = nothing_seen;
  set_aside.head = board;
  FusedRecord decided = set_aside;
  decided.in_s = 2.0;
  FusedRecord no_sound = set_aside;
  no_sound.sound = false;
  FusedRecord tail_aside = nothing_seen;
  tail_aside.tail = board;
  const std::vector<Case> cases = {
      {"head set aside", set_aside, true},    {"head decided", decided, false},
      {"no camera sound", no_sound, false},   {"tail set aside", tail_aside, true},
      {"no board seen", nothing_seen, false}, {"another judge", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SlateResult slate;
    slate.fused = c.fused;
    EXPECT_EQ(wants_recorder_claps(slate), c.wanted) << c.what;
  }
}

// The entry's notes and flags in the order the stages made them.
TEST(RecordClip, NotesAndFlagsFollowTheStagesInOrder) {
  ClipRead read;
  read.video = clip_of(10.0, std::nullopt);
  read.notes = {"素材fps", "カメラ音声なし"};
  ClipDecision decision;
  decision.slate.notes = {"slate note"};
  decision.slate.flags = {"too_short_rejected"};
  decision.evidence.theta = THETA;
  ClipSync sync;
  sync.wav = wav_of(20.0, 0);
  sync.sync = {"tc", 48, "wav_start_tc=00:00:00:00 exact=48.000"};
  sync.notes = {"sync note"};
  sync.flags = {"drift"};
  sync.check.emplace();
  sync.check->status = std::string(CHECK_VERIFIED);
  const ClipRun run{"edge:0.565:1:1", "2026-01-02T03:04:05+09:00", 1.234, true, {MISSING_WAV}};
  const Record r = record_clip("A001", RATE, read, decision, sync, run);
  EXPECT_EQ(r.notes, (std::vector<std::string>{"素材fps", "カメラ音声なし", "slate note", "sync note"}));
  EXPECT_EQ(r.flags, (std::vector<std::string>{"too_short_rejected", "drift"}));
  EXPECT_EQ(r.sync, sync.sync);
  ASSERT_TRUE(r.sync_check);
  EXPECT_EQ(r.sync_check->status, CHECK_VERIFIED);
  ASSERT_TRUE(r.evidence);
  EXPECT_EQ(r.evidence->theta, THETA);
  EXPECT_EQ(r.analyzer, "edge:0.565:1:1");
  EXPECT_EQ(r.analyzed_at, "2026-01-02T03:04:05+09:00");
  EXPECT_DOUBLE_EQ(r.elapsed_s, 1.23);
  EXPECT_TRUE(r.wav_auto);
  ASSERT_TRUE(r.wav);
  EXPECT_EQ(r.wav->path, "T001.WAV");
}

}  // namespace
}  // namespace tavel::analysis
