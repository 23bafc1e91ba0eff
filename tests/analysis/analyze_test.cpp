// The analysis driver's pieces that need no media: labels, the run's
// progress, the options it refuses, and which failures end the other clips.
#include "tavel/analysis/analyze.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <vector>

#include "tavel/analysis/clip_pool.hpp"
#include "tavel/util/errors.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {
namespace {

// The model name goes into the label of api alone. edge and none give the same text with or
// without a model, so a change of model does not change their labels.
TEST(AnalyzerName, LabelsOfTheThreeJudges) {
  EXPECT_EQ(analyzer_name("edge", std::nullopt), "edge:0.565:1:1");
  EXPECT_EQ(analyzer_name("edge", "claude-sonnet-5"), "edge:0.565:1:1");
  EXPECT_EQ(analyzer_name("none", "claude-sonnet-5"), "none");
  EXPECT_EQ(analyzer_name("none", std::nullopt), "none");
  EXPECT_EQ(analyzer_name("api", "claude-sonnet-5"), "api:claude-sonnet-5");
  EXPECT_EQ(analyzer_name("api", std::nullopt), "api");
}

TEST(AnalyzeProgress, ReusedClipsCountAsDone) {
  AnalyzeProgress p;
  p.reused = 3;
  p.fresh_total = 2;
  p.fresh_done = 1;
  // fresh_frac already holds the 1 of the finished clip beside the half of the running one, so
  // done() is 3 + 1.5 = 4.5. Adding fresh_done as well would count that clip twice and give 5.5.
  p.fresh_frac = 1 + 0.5;
  EXPECT_EQ(p.total(), 5);
  EXPECT_DOUBLE_EQ(p.done(), 4.5);
}

// A failure every clip would meet (the output folder full) drops the clips
// not yet started; a clip's own failure lets the others run and save.
TEST(RunClips, OnlyAFailureEveryClipWouldMeetDropsTheOthers) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    // How many of the four clips start, the failing one included.
    int ran;
  };
  const Case cases[] = {
      {"full output folder", [] { throw OutputNotWritable("Cannot write to /out (No space left on device)"); }, 1},
      {"the clip's own", [] { throw std::runtime_error("ffmpeg failed"); }, 4},
  };
  std::vector<ClipJob> queue;
  for (int i = 0; i < 4; ++i) queue.push_back({"C" + std::to_string(i), "/shoot/C.mov", std::nullopt, ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> ran{0};
    const ClipTask task = [&](const ClipJob& job, const ClipReport&) {
      // Counted before the failure is thrown, so C0 is in the number even though it leaves no
      // record.
      ++ran;
      if (job.clip == "C0") c.fail();
      return Record{};
    };
    AnalyzeProgress progress;
    progress.fresh_total = static_cast<std::int64_t>(queue.size());
    // The count of 1 for the full folder holds only while no other clip starts beside C0, so the
    // clips must run one at a time here.
    const PoolResult result = run_clips(queue, task, progress, {1, [](std::string_view) {}, {}, nullptr});
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(result.failed_clip, "C0");
    // C0 ran without a record to show for it: 1 - 1 = 0 finished in the first case, 4 - 1 = 3 in
    // the second.
    EXPECT_EQ(result.finished.size(), static_cast<std::size_t>(c.ran - 1));
  }
}

TEST(Analyze, UnknownSyncTrustStopsBeforeAnyFolderIsMade) {
  // The path must not exist beforehand, or the last check fails whatever analyze does. Each of the
  // two tests has a name of its own, so neither can disturb the other.
  const fs::path out = fs::temp_directory_path() / "tavel-analyze-never-made-trust";
  AnalyzeOptions options;
  options.sync_trust = "both";
  try {
    analyze(intake::Sources{}, out, 23.976, options);
    // Reached only if analyze returns. An exception of another type passes the catch below and
    // fails the test too.
    FAIL() << "no stop";
  } catch (const StopError& e) {
    EXPECT_STREQ(e.what(), "--sync-trust は waveform か tc: both");
  }
  EXPECT_FALSE(fs::exists(out));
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
  // Refusing the judge after making the folder would still give the right message, so the folder
  // is checked on its own.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace tavel::analysis
