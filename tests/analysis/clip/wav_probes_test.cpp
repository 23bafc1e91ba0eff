// The WAV facts shared by the workers of one run.
#include "tavel/analysis/clip/wav_probes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace tavel::analysis
