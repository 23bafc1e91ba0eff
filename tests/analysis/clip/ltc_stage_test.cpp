// The clip's LTC stage on plain records: what it changes in the read, and
// how the sync detail names the timecode's source.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "ltc_signal.hpp"
#include "tavel/analysis/clip/ltc.hpp"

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

}  // namespace
}  // namespace tavel::analysis
