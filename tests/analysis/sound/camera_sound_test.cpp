// The camera sound kept in a file while it arrives: everything made from it
// is what the same samples held in memory give, however they were cut into
// pieces on the way.
#include "tavel/analysis/sound/camera_sound.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <random>
#include <vector>

#include <unistd.h>

#include "tavel/analysis/evidence.hpp"
#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/sound/sync_check.hpp"

namespace tavel::analysis {
namespace {

namespace fs = std::filesystem;

constexpr int SR = 48000;

// Noise with a few claps, `seconds` long and a few samples more, so that the
// last envelope window is incomplete.
std::vector<float> take(double seconds) {
  std::mt19937 gen(7);
  std::normal_distribution<float> noise(0.0F, 0.01F);
  std::vector<float> x(static_cast<std::size_t>(seconds * SR) + 123);
  for (float& s : x) s = noise(gen);
  for (double clap : {1.3, 7.77, 18.02}) {
    if (clap + 0.1 > seconds) break;
    for (std::size_t i = 0; i < 600; ++i) x[static_cast<std::size_t>(clap * SR) + i] += 0.7F;
  }
  return x;
}

class CameraSoundTest : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("camera_sound_test_" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  CameraSound written(const std::vector<float>& x, std::size_t piece,
                      std::vector<double>* envelope = nullptr) {
    CameraSoundWriter writer(SR, dir / "sound.f32");
    for (std::size_t i = 0; i < x.size(); i += piece) {
      writer.feed(std::span<const float>(x).subspan(i, std::min(piece, x.size() - i)));
    }
    if (envelope) *envelope = writer.envelope();
    return writer.finish();
  }
};

TEST_F(CameraSoundTest, WrittenInPiecesGivesWhatTheHeldSamplesGive) {
  const std::vector<float> x = take(21.0);
  for (std::size_t piece : {std::size_t{1}, std::size_t{479}, std::size_t{4096}, x.size()}) {
    std::vector<double> env;
    const CameraSound sound = written(x, piece, &env);
    ASSERT_EQ(sound.size(), x.size());
    EXPECT_EQ(env, rms_envelope(x, SR)) << piece;
    EXPECT_EQ(onsets_of_envelope(env), find_onsets(x, SR)) << piece;
    EXPECT_EQ(check_sound(sound), check_sound(x, SR)) << piece;
    EXPECT_EQ(downsample(sound), downsample(x, SR, SYNC_SR)) << piece;
    EXPECT_EQ(sound.samples(SR, 10), std::vector<float>(x.begin() + SR, x.begin() + SR + 10));
    EXPECT_EQ(sound.samples(x.size() - 5, 100).size(), 5u) << "cut at the end";
    EXPECT_TRUE(sound.samples(x.size() + 5, 100).empty());
  }
  EXPECT_FALSE(find_onsets(x, SR).empty());
}

TEST_F(CameraSoundTest, TheFileGoesWithItsLastHolder) {
  const fs::path file = dir / "sound.f32";
  {
    CameraSound copy;
    {
      const CameraSound sound = written(take(2.0), 1000);
      copy = sound;
    }
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(copy.samples(0, 3).size(), 3u);
  }
  EXPECT_FALSE(fs::exists(file));
  {
    CameraSoundWriter abandoned(SR, file);
    abandoned.feed(std::vector<float>(100, 0.5F));
  }
  EXPECT_FALSE(fs::exists(file)) << "a read that failed leaves nothing behind";
}

// The sound picture from a sound kept in a file is the one from the held
// samples, around a clap and around an in point near the take's start.
TEST_F(CameraSoundTest, SoundPictureReadsBackOnlyItsStretch) {
  const std::vector<float> x = take(21.0);
  const CameraSound sound = written(x, 4096);
  const std::vector<float> wav(static_cast<std::size_t>(30 * SYNC_SR), 0.25F);
  const auto onsets = find_onsets(x, SR);
  for (const auto& claps : {onsets, std::vector<Onset>{}}) {
    for (double in_s : {0.2, 19.9}) {
      Evidence from_file, from_memory;
      add_sound_picture(from_file, sound, claps, in_s, true, 1.5, stretch_of(wav));
      add_sound_picture(from_memory, x, SR, claps, in_s, true, 1.5, stretch_of(wav));
      ASSERT_TRUE(from_file.sound);
      EXPECT_EQ(from_file, from_memory) << in_s;
    }
  }
}

}  // namespace
}  // namespace tavel::analysis
