// The analysis driver's pieces that need no media: labels, clip progress and
// its arithmetic, the shared WAV facts, and the sync decision of a named WAV.
#include "tavel/analysis/analyze.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "tavel/util/errors.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {
namespace {

TEST(AnalyzerName, LabelsOfTheThreeJudges) {
  EXPECT_EQ(analyzer_name("edge", std::nullopt), "edge:0.565:1:1");
  EXPECT_EQ(analyzer_name("edge", "claude-sonnet-5"), "edge:0.565:1:1");
  EXPECT_EQ(analyzer_name("none", "claude-sonnet-5"), "none");
  EXPECT_EQ(analyzer_name("none", std::nullopt), "none");
  EXPECT_EQ(analyzer_name("api", "claude-sonnet-5"), "api:claude-sonnet-5");
  EXPECT_EQ(analyzer_name("api", std::nullopt), "api");
}

TEST(ClipProgress, PhasesAddTheirWeightsAndScansReportWithin) {
  std::vector<double> seen;
  ClipProgress p([&](double f) { seen.push_back(f); });
  EXPECT_TRUE(p.on());
  p.finish("prep");
  auto head = p.within("head");
  head(5.0, 10.0);
  head(10.0, 10.0);
  head(1.0, 0.0);  // no total: nothing of the phase yet
  p.finish("head");
  p.finish("tail");
  p.finish("sync");
  p.finish("sync");  // never beyond 1
  const std::vector<double> expected = {0.1, 0.3, 0.5, 0.1, 0.5, 0.9, 1.0, 1.0};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-12) << i;
  EXPECT_FALSE(ClipProgress().on());
  double sum = 0;
  for (const auto& w : CLIP_WEIGHTS) sum += w.weight;
  EXPECT_DOUBLE_EQ(sum, 1.0);
}

TEST(AnalyzeProgress, ReusedClipsCountAsDone) {
  AnalyzeProgress p;
  p.reused = 3;
  p.fresh_total = 2;
  p.fresh_done = 1;
  p.fresh_frac = 1 + 0.5;
  EXPECT_EQ(p.total(), 5);
  EXPECT_DOUBLE_EQ(p.done(), 4.5);
}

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
      EXPECT_EQ(wavs.get("/a/T002.WAV").path, "/a/T002.WAV");
      const auto all = wavs.all();
      ASSERT_EQ(all.size(), 3u);
      EXPECT_EQ(all[2].path, "/b/T003.WAV");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(probes.load(), 3);
  EXPECT_EQ(wavs.paths(), paths);
}

// A 23.976 clip starting at 01:00:00:00 and a one-minute WAV at 48 kHz.
media::VideoInfo clip_with(std::optional<std::string> tc, std::int64_t channels = 2) {
  media::VideoInfo v;
  v.path = "/p/A001.mov";
  v.fps_num = 24000;
  v.fps_den = 1001;
  v.nb_frames = 480;
  v.timecode = std::move(tc);
  v.audio_channels = channels;
  return v;
}

media::WavInfo wav_from_sample(std::optional<std::int64_t> time_reference) {
  media::WavInfo w;
  w.path = "/p/T001.WAV";
  w.sr = 48000;
  w.channels = 1;
  w.n_samples = 48000 * 60;  // 1438 frames at 23.976
  w.time_reference = time_reference;
  return w;
}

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
    WaveSync wave;
    std::int64_t in_frame;
    std::int64_t out_frame;
    SyncRecord sync;
    std::vector<std::string> notes;
    bool waveform_called;
  };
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
       {1400.0 / rate.fps(), 9.0},
       0,
       480,
       {"unsynced", std::nullopt, "peak_ratio=9.0 (min 5.0)"},
       {"TC同期: タイムコード情報なし", "波形同期: WAV区間がクリップ区間を覆わない(offset=1400f)"},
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

TEST(Analyze, UnknownJudgeStopsBeforeAnyFolderIsMade) {
  const fs::path out = fs::temp_directory_path() / "tavel-analyze-never-made";
  AnalyzeOptions options;
  options.judge_name = "local";
  try {
    analyze(intake::Sources{}, out, 23.976, options);
    FAIL() << "no stop";
  } catch (const StopError& e) {
    EXPECT_STREQ(e.what(), "--judge は edge, none, api のどれか（local は未実装）: local");
  }
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace tavel::analysis
