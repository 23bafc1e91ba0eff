// The WAV facts shared by the workers of one run.
#include "tavel/analysis/clip/wav_probes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "tavel/media/process.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {
namespace {

TEST(WavProbes, EachWavIsProbedOnceEvenWhenAskedAtTheSameMoment) {
  std::atomic<int> probes{0};
  const std::vector<fs::path> paths = {"/a/T001.WAV", "/a/T002.WAV", "/b/T003.WAV"};
  WavProbes wavs(paths, [&](const fs::path& p) {
    ++probes;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    media::WavInfo info;
    info.path = p;
    info.sr = 48000;
    return info;
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      EXPECT_EQ(wavs.get("/a/T002.WAV")->path, "/a/T002.WAV");
      const auto all = wavs.all();
      ASSERT_EQ(all.size(), 3u);
      EXPECT_EQ(all[2].path, "/b/T003.WAV");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(probes.load(), 3);
  EXPECT_EQ(wavs.paths(), paths);
}

// A WAV that cannot be probed is the WAV's problem: left out of all(),
// remembered with its reason (probed once), and never thrown at the clip that
// asked. A missing tool is no problem of a WAV and still stops.
TEST(WavProbes, AnUnreadableWavIsLeftOutAndRemembered) {
  int probes = 0;
  WavProbes wavs({"/a/T001.WAV", "/a/T002.WAV"}, [&](const fs::path& p) {
    ++probes;
    if (p == "/a/T002.WAV") throw media::MediaError("ffprobe が失敗しました（終了状態 1）: /a/T002.WAV\nbad");
    media::WavInfo info;
    info.path = p;
    return info;
  });
  EXPECT_FALSE(wavs.get("/a/T002.WAV"));
  ASSERT_EQ(wavs.all().size(), 1u);
  EXPECT_EQ(wavs.all()[0].path, "/a/T001.WAV");
  EXPECT_EQ(probes, 2);
  const std::map<fs::path, std::string> expected = {
      {"/a/T002.WAV", "ffprobe が失敗しました（終了状態 1）: T002.WAV / bad"}};
  EXPECT_EQ(wavs.unreadable(), expected);
  EXPECT_EQ(unreadable_wav_note("/a/T002.WAV", "bad"), "WAV を読めないため使わない: T002.WAV（bad）");

  WavProbes missing({"/a/T001.WAV"},
                    [](const fs::path&) -> media::WavInfo { throw media::ToolNotFound("ffprobe"); });
  EXPECT_THROW(missing.all(), media::ToolNotFound);
}

}  // namespace
}  // namespace tavel::analysis
