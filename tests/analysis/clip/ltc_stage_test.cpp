// The clip's LTC stage on plain records: what it changes in the read, and
// how the sync detail names the timecode's source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ltc_signal.hpp"
#include "support/testing.hpp"
#include "tavel/analysis/clip/ltc.hpp"
#include "tavel/analysis/clip/sync.hpp"
#include "tavel/analysis/clip/wav_probes.hpp"
#include "tavel/analysis/sound/autowav.hpp"
#include "tavel/media/ffbin.hpp"
#include "tavel/media/process.hpp"

namespace tavel::analysis {
namespace {

constexpr int SR = 48000;

std::vector<float> tone(double hz) {
  std::vector<float> x(3 * SR);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * hz * i / SR));
  return x;
}

std::vector<float> ltc(int hours, int frames_off = 0) {
  tools::LtcSignal s;
  s.hours = hours;
  s.frames = frames_off;
  s.fps = 24000.0 / 1001;
  return tools::ltc_samples(s, 3 * SR);
}

ClipRead read_of(std::vector<std::vector<float>> channels, std::optional<std::string> timecode) {
  ClipRead read;
  read.video.audio_channels = static_cast<int>(channels.size());
  read.video.timecode = std::move(timecode);
  read.clip_fps = 24000.0 / 1001;
  read.sound = CameraSound::held(std::vector<float>(SR, 0.5f), SR);  // the mix of every channel, LTC included
  read.channels = std::move(channels);
  read.early_waveform = WaveformSounds{std::vector<float>(100, 0.5f), std::vector<float>(100, 0.25f)};
  return read;
}

// A mix that says which channels it was asked for, at which rate.
struct Mixes {
  std::vector<std::pair<int, std::vector<int>>> asked;
  ChannelMix fn() {
    return [this](int sr, const std::vector<int>& keep) {
      asked.emplace_back(sr, keep);
      return std::vector<float>(static_cast<std::size_t>(sr), 0.0f);
    };
  }
};

TEST(ClipLtcStage, LtcOnOneChannelGivesTheTimecodeAndLeavesTheOthersAsCameraSound) {
  Mixes mixes;
  ClipRead read = read_of({tone(440), ltc(10)}, std::nullopt);
  const auto found = read_clip_ltc(read, true, mixes.fn());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->channel, 2);
  EXPECT_TRUE(found->used);
  EXPECT_EQ(read.video.timecode, "10:00:00:00");
  EXPECT_TRUE(read.channels.empty());
  // The camera sound and everything made from it come from channel 1 alone.
  ASSERT_EQ(mixes.asked.size(), 2u);
  EXPECT_EQ(mixes.asked[0], (std::pair<int, std::vector<int>>{SR, {1}}));
  EXPECT_EQ(mixes.asked[1], (std::pair<int, std::vector<int>>{SYNC_SR, {1}}));
  EXPECT_EQ(read.sound.samples(0, read.sound.size()), std::vector<float>(SR, 0.0f));
  EXPECT_TRUE(read.onsets.empty());
  EXPECT_FALSE(read.camera.empty());
  EXPECT_EQ(read.early_waveform->camera.size(), static_cast<std::size_t>(SYNC_SR));
  EXPECT_EQ(read.early_waveform->wav.size(), 100u) << "the WAV is not the camera's";
  EXPECT_EQ(read.sound_channels, std::vector<int>{1});
  EXPECT_TRUE(read.notes.empty());
}

TEST(ClipLtcStage, ContainerTimecodeStaysAndADisagreementIsNoted) {
  const struct {
    int frames_off;
    std::vector<std::string> notes;
  } cases[] = {
      {1, {}},  // within a frame: agrees
      {3, {"コンテナの TC 10:00:00:00 と LTC（ch2）の 10:00:00:03 が 3f 食い違う: コンテナの TC を使う"}},
  };
  for (const auto& c : cases) {
    Mixes mixes;
    ClipRead read = read_of({tone(440), ltc(10, c.frames_off)}, "10:00:00:00");
    const auto found = read_clip_ltc(read, false, mixes.fn());
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->used);
    EXPECT_EQ(found->container_diff_frames, c.frames_off);
    EXPECT_EQ(read.video.timecode, "10:00:00:00");
    EXPECT_EQ(read.notes, c.notes);
    EXPECT_TRUE(read.camera.empty()) << "no check asked for";
  }
}

TEST(ClipLtcStage, EveryChannelLtcLeavesNoCameraSound) {
  Mixes mixes;
  ClipRead read = read_of({ltc(10), ltc(10)}, std::nullopt);
  ASSERT_TRUE(read_clip_ltc(read, true, mixes.fn()));
  EXPECT_TRUE(mixes.asked.empty());
  EXPECT_TRUE(read.sound.empty());
  EXPECT_FALSE(read.early_waveform);
  EXPECT_EQ(read.sound_channels, std::vector<int>{});
  EXPECT_EQ(read.notes, (std::vector<std::string>{"カメラ音声なし（どのチャンネルも LTC）"}));
}

TEST(ClipLtcStage, WithoutLtcTheReadStaysAsItWas) {
  for (auto channels :
       {std::vector<std::vector<float>>{tone(440), tone(1000)}, std::vector<std::vector<float>>{}}) {
    Mixes mixes;
    ClipRead read = read_of(std::move(channels), std::nullopt);
    EXPECT_FALSE(read_clip_ltc(read, true, mixes.fn()));
    EXPECT_TRUE(mixes.asked.empty());
    EXPECT_EQ(read.sound.samples(0, read.sound.size()), std::vector<float>(SR, 0.5f));
    EXPECT_FALSE(read.video.timecode);
    EXPECT_TRUE(read.channels.empty());
    EXPECT_FALSE(read.sound_channels) << "every channel is camera sound";
  }
}

TEST(ClipLtcStage, SyncDetailNamesTheLtcOnlyForPlacementsByItsTimecode) {
  CameraLtc used;
  used.channel = 2;
  used.used = true;
  CameraLtc beside = used;
  beside.used = false;
  const struct {
    SyncRecord sync;
    std::optional<CameraLtc> ltc;
    std::string detail;
  } cases[] = {
      {{"tc_auto", 12, "wav=T1.WAV"}, used, "wav=T1.WAV camera_tc=ltc ch2"},
      {{"tc_auto+xcorr", 12, "wav=T1.WAV"}, used, "wav=T1.WAV camera_tc=ltc ch2"},
      {{"tc", 12, "wav_start_tc=x"}, used, "wav_start_tc=x camera_tc=ltc ch2"},
      {{"waveform", 12, "peak_ratio=9.0 (min 5.0)"}, used, "peak_ratio=9.0 (min 5.0)"},
      {{"none", std::nullopt, "no_wav_covering_tc"}, used, "no_wav_covering_tc"},
      {{"tc_auto", 12, "wav=T1.WAV"}, beside, "wav=T1.WAV"},
      {{"tc_auto", 12, "wav=T1.WAV"}, std::nullopt, "wav=T1.WAV"},
  };
  for (const auto& c : cases) {
    SyncRecord sync = c.sync;
    name_tc_source(sync, c.ltc);
    EXPECT_EQ(sync.detail, c.detail) << c.sync.method;
  }
}

// A WAV file of 16-bit samples from interleaved `samples` of `channels`.
// A 16-bit WAV of interleaved `samples`, with a Broadcast Wave header when
// `time_reference` is given.
std::filesystem::path write_wav(const std::filesystem::path& path, const std::vector<float>& samples,
                                int channels, std::optional<std::int64_t> time_reference = std::nullopt) {
  const std::filesystem::path raw = path.string() + ".f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
  std::vector<std::string> args{
      media::ffmpeg(),          "-v", "error",      "-f",   "f32le",    "-ar", std::to_string(SR), "-ac",
      std::to_string(channels), "-i", raw.string(), "-c:a", "pcm_s16le"};
  if (time_reference) {
    args.insert(args.end(),
                {"-write_bext", "1", "-metadata", "time_reference=" + std::to_string(*time_reference)});
  }
  args.push_back(path.string());
  const auto made = media::run(args);
  EXPECT_EQ(made.exit_status, 0) << made.err;
  return path;
}

std::vector<float> room(std::size_t count, std::uint32_t seed, float level) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> dist(0.0F, level);
  std::vector<float> out(count);
  for (float& x : out) x = dist(gen);
  return out;
}

// Two recorders cover a B-camera clip whose channel 2 carries the set's LTC:
// the one that heard the scene, and one that recorded the same LTC on its
// track. The correlation that picks one hears channel 1 only, so the scene's
// recorder is chosen and the LTC's gets no peak; heard with the LTC channel,
// the LTC alone would make the wrong recorder look as clearly synced.
TEST(ClipLtcStage, TheWavChoiceAmongSeveralHearsOnlyTheCamerasOwnSound) {
  testing::TempDir dir;
  const std::size_t n = 6 * SR;
  const std::vector<float> scene = room(n, 1, 0.1F);
  tools::LtcSignal box;
  box.hours = 10;
  box.fps = 24000.0 / 1001;
  const std::vector<float> timecode = tools::ltc_samples(box, n);
  std::vector<float> camera(2 * n);
  const std::vector<float> hiss = room(n, 2, 0.01F);
  for (std::size_t i = 0; i < n; ++i) {
    camera[2 * i] = 0.5F * scene[i] + hiss[i];
    camera[2 * i + 1] = timecode[i];
  }
  std::vector<float> heard_scene = room(n, 3, 0.01F);
  for (std::size_t i = 0; i < n; ++i) heard_scene[i] += scene[i];
  std::vector<float> heard_ltc = room(n, 4, 0.01F);
  for (std::size_t i = 0; i < n; ++i) heard_ltc[i] += timecode[i];

  media::VideoInfo video;
  video.path = write_wav(dir / "B001C001.wav", camera, 2);
  video.fps_num = 24000;
  video.fps_den = 1001;
  video.nb_frames = 120;
  video.audio_channels = 2;
  // 10:00:00:00 at 23.976 fps lies 36036 s after midnight.
  const std::int64_t clip_start = std::int64_t{36036} * SR;
  std::map<std::filesystem::path, media::WavInfo> recorders;
  for (const auto& [name, samples] : {std::pair{"T1.wav", heard_scene}, std::pair{"T2.wav", heard_ltc}}) {
    media::WavInfo w;
    w.path = write_wav(dir / name, samples, 1);
    w.sr = SR;
    w.channels = 1;
    w.n_samples = static_cast<std::int64_t>(n);
    w.time_reference = clip_start;
    recorders[w.path] = w;
  }
  const auto probe = [&recorders](const std::filesystem::path& p) { return recorders.at(p); };
  const timing::Rate rate = timing::from_fps(24000.0 / 1001);
  SyncPolicy policy;
  policy.check = false;

  const auto choose = [&](ClipRead read) {
    WavProbes probes({dir / "T1.wav", dir / "T2.wav"}, probe);
    return sync_clip(read, std::nullopt, true, SlateResult{}, rate, policy, probes);
  };
  ClipRead read;
  read.video = video;
  read.clip_fps = 24000.0 / 1001;
  read.channels = media::read_channels(video.path, SR, 2, LTC_SCAN_SECONDS);
  ASSERT_TRUE(read_clip_ltc(read, false, [&video](int sr, const std::vector<int>& keep) {
    return media::read_mono_of(video.path, sr, 2, keep);
  }));
  ASSERT_EQ(read.video.timecode, "10:00:00:00");
  ASSERT_EQ(read.sound_channels, std::vector<int>{1});

  const ClipSync chosen = choose(read);
  ASSERT_TRUE(chosen.wav);
  EXPECT_EQ(chosen.wav->path.filename(), "T1.wav") << chosen.sync.detail;
  EXPECT_EQ(chosen.sync.method, "tc_auto+xcorr");
  EXPECT_EQ(chosen.sync.offset_frames, 0);
  const double scene_ratio = xcorr_peak_ratio_of({1})(read.video, recorders.at(dir / "T1.wav"));
  const double ltc_ratio = xcorr_peak_ratio_of({1})(read.video, recorders.at(dir / "T2.wav"));
  EXPECT_GT(scene_ratio, 5.0);
  EXPECT_LT(ltc_ratio, 5.0);
  // What the whole mix would have said of the LTC's recorder.
  EXPECT_GT(xcorr_peak_ratio(read.video, recorders.at(dir / "T2.wav")), 5.0);

  // Every channel LTC: no sound to compare the two by.
  read.sound_channels = std::vector<int>{};
  const ClipSync none = choose(read);
  EXPECT_FALSE(none.wav);
  EXPECT_EQ(none.sync.method, "unsynced");
  EXPECT_EQ(none.sync.detail, "候補 2 本をカメラ音声なしでは比べられない: T1.wav, T2.wav");
}

// An entry serves a run that looks for LTC only when its analysis looked too,
// and a run that does not only when its analysis did not. Entries from before
// the choice was recorded looked exactly when they hold an LTC reading: a
// build that never looked wrote none.
TEST(ClipLtcStage, AnEntryServesOnlyARunWithItsLtcChoice) {
  const CameraLtc found{};
  const struct {
    const char* what;
    std::optional<std::string> mode;
    std::optional<CameraLtc> ltc;
    std::optional<std::string> under_auto;
    std::optional<std::string> under_off;
  } cases[] = {
      {"looked", "auto", std::nullopt, std::nullopt, "LTC の読み取り設定が違う（cache: auto）"},
      {"looked and found", "auto", found, std::nullopt, "LTC の読み取り設定が違う（cache: auto）"},
      {"did not look", "off", std::nullopt, "LTC の読み取り設定が違う（cache: off）", std::nullopt},
      {"from before the choice, never looked", std::nullopt, std::nullopt,
       "LTC の読み取り設定が違う（cache: なし）", std::nullopt},
      {"from before the choice, found", std::nullopt, found, std::nullopt,
       "LTC の読み取り設定が違う（cache: auto）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Record r;
    r.ltc_mode = c.mode;
    r.ltc = c.ltc;
    EXPECT_EQ(ltc_stale_reason(r, LTC_AUTO), c.under_auto);
    EXPECT_EQ(ltc_stale_reason(r, LTC_OFF), c.under_off);
  }
}

// The sieve before the decoder lets LTC through at every rate and level and
// stops silence, hum and hiss; a tone in LTC's band passes (one decode more).
TEST(RecorderLtc, TheSieveLetsLtcThrough) {
  struct Case {
    std::string what;
    std::vector<float> samples;
    bool passes;
  };
  const auto ltc_at = [](double fps, double level_db) {
    tools::LtcSignal s;
    s.hours = 18;
    s.fps = fps;
    s.drop_frame = fps > 29;
    s.level_db = level_db;
    return tools::ltc_samples(s, SR);
  };
  std::vector<Case> cases{
      {"ltc 23.976", ltc_at(24000.0 / 1001, -18), true},
      {"ltc 25 at -40 dB", ltc_at(25, -40), true},
      {"ltc 29.97", ltc_at(30000.0 / 1001, -18), true},
      {"ltc 30", ltc_at(30, -6), true},
      {"silence", std::vector<float>(SR, 0.0F), false},
      {"hum 100 Hz", tone(100), false},
      {"hiss", room(SR, 7, 0.05F), false},
      {"tone 1 kHz", tone(1000), true},
  };
  for (const auto& c : cases) EXPECT_EQ(may_carry_ltc(c.samples, SR), c.passes) << c.what;
}

TEST(RecorderLtc, FilesOfOneRecordingByTheirNames) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/a/Scene_1_2AG-T001_Tr1.WAV", "/a/Scene_1_2AG-T001"},
      {"/a/Scene_1_2AG-T001_TrL_R.WAV", "/a/Scene_1_2AG-T001"},
      {"/a/T001_LR.WAV", "/a/T001"},
      {"/a/T001.WAV", "/a/T001"},
      {"/a/Take_Tr", "/a/Take_Tr"},
  };
  for (const auto& [wav, recording] : cases)
    EXPECT_EQ(recording_of(wav), std::filesystem::path(recording)) << wav;
}

// A recorder without a timecode input fed the set's LTC on track 1, its own
// clock hours off: the LTC wins with a note naming both. A header within a
// frame of its LTC stays. The other file of a split recording takes what its
// LTC track says, moved by the difference of their headers. A header without
// LTC is left as it is; a file without a header takes its LTC, as before.
TEST(RecorderLtc, TheLtcTrackGivesTheTimeOfDay) {
  testing::TempDir dir;
  const std::size_t n = 3 * SR;
  tools::LtcSignal set;
  set.hours = 18;
  set.minutes = 34;
  set.seconds = 17;
  set.frames = 3;
  set.fps = 24000.0 / 1001;
  const std::vector<float> timecode = tools::ltc_samples(set, n);
  const std::vector<float> scene = room(n, 5, 0.1F);
  const auto two = [&](const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> out(2 * n);
    for (std::size_t i = 0; i < n; ++i) out[2 * i] = a[i], out[2 * i + 1] = b[i];
    return out;
  };
  LtcReading reading;
  reading.rate = timing::from_fps(set.fps);
  reading.start_frames = static_cast<double>(timing::tc_to_frames("18:34:17:03", reading.rate));
  const std::int64_t by_ltc = ltc_time_reference(reading, SR);
  const std::int64_t clock = (13LL * 3600 + 34 * 60 + 21) * SR;  // 13:34:21:00 by the recorder's own clock

  const auto mis_set = write_wav(dir / "ZOOM0001.WAV", two(timecode, scene), 2, clock);
  const auto agreeing = write_wav(dir / "ZOOM0002.WAV", two(timecode, scene), 2, by_ltc + 1000);
  const auto track1 = write_wav(dir / "T003_Tr1.WAV", scene, 1, clock);
  const auto track2 = write_wav(dir / "T003_Tr2.WAV", timecode, 1, clock);
  const auto plain = write_wav(dir / "T004.WAV", scene, 1, clock);
  const auto bare = write_wav(dir / "T005.WAV", timecode, 1);
  const auto probe = recorder_ltc_probe({agreeing, mis_set, track1, track2, plain, bare});

  const auto near = [&](const media::WavInfo& info, std::int64_t want) {
    ASSERT_TRUE(info.time_reference.has_value());
    EXPECT_NEAR(static_cast<double>(*info.time_reference), static_cast<double>(want), SR / 100.0);
  };
  const media::WavInfo won = probe(mis_set);
  near(won, by_ltc);
  // Both counted at the LTC's rate: 13:34:21 of the clock is frame 1171494
  // at 23.976, labelled 13:33:32:05, so that the two texts subtract.
  EXPECT_NE(
      won.time_note.find("ZOOM0001.WAV のヘッダの時刻 13:33:32:05 と LTC（ZOOM0001.WAV ch1）の 18:34:17:0"),
      std::string::npos)
      << won.time_note;
  EXPECT_NE(won.time_note.find("LTC を使う"), std::string::npos);

  const media::WavInfo kept = probe(agreeing);
  EXPECT_EQ(kept.time_reference, by_ltc + 1000);
  EXPECT_TRUE(kept.time_note.empty());

  const media::WavInfo shared = probe(track1);
  near(shared, by_ltc);
  EXPECT_NE(shared.time_note.find("LTC（T003_Tr2.WAV ch1）"), std::string::npos) << shared.time_note;
  near(probe(track2), by_ltc);

  const media::WavInfo left = probe(plain);
  EXPECT_EQ(left.time_reference, clock);
  EXPECT_TRUE(left.time_note.empty());

  near(probe(bare), by_ltc);
}

}  // namespace
}  // namespace tavel::analysis
