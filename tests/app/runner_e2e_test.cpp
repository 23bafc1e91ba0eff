// The runner with the real stages on a small generated shoot (real ffmpeg).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "awake_fake.hpp"
#include "support/testing.hpp"
#include "tavel/app/runner.hpp"
#include "tavel/media/process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavel::app::Runner;
using tavel::app::RunProgress;
using tavel::app::RunResult;

namespace {

struct Outcome {
  std::vector<std::string> log;
  std::vector<RunProgress> progress;
  RunResult result;
};

// Runs the project once and blocks until the done callback has stored the result, so the caller
// gets a finished record. A run that takes over 300 seconds fails the expectation instead of
// hanging the test.
Outcome run_once(const fs::path& project, tavel::testing::FakeInhibitors& awake) {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  Outcome outcome;
  tavel::app::RunnerOptions options;
  options.acquire_awake = awake.acquire();
  // Declared after the mutex, the condition variable and the outcome, which its callbacks use by
  // reference, so it is destroyed before them.
  Runner runner(
      [&](std::string_view line) {
        std::lock_guard lock(mutex);
        outcome.log.emplace_back(line);
      },
      [&](const RunResult& r) {
        std::lock_guard lock(mutex);
        outcome.result = r;
        finished = true;
        // Notified with the mutex still held, so the waiting function cannot return and destroy
        // the condition variable during this call.
        cv.notify_all();
      },
      [&](const RunProgress& p) {
        std::lock_guard lock(mutex);
        outcome.progress.push_back(p);
      },
      options);
  EXPECT_TRUE(runner.start("run", project.string(), 500, false));
  std::unique_lock lock(mutex);
  EXPECT_TRUE(cv.wait_for(lock, 300s, [&] { return finished; }));
  return outcome;
}

TEST(RunnerEndToEnd, DemoShootThenAllReused) {
  tavel::testing::TempDir dir;
  const fs::path project = dir / "Demo";
  const auto made = tavel::media::run(
      {MAKE_DEMO_PROJECT, project.string(), "--clips", "3", "--seconds", "8", "--size", "320x180"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  tavel::testing::FakeInhibitors awake;

  const Outcome first = run_once(project, awake);
  std::string log;
  for (const auto& line : first.log) log += line + "\n";
  ASSERT_TRUE(first.result.ok) << log;
  EXPECT_EQ(first.result.xml, (project / "TAVEL_TOOLS" / "Demo.xml").string());
  EXPECT_GE(first.result.cuts, 1);
  EXPECT_EQ(first.result.cuts, tavel::app::count_cuts(first.result.xml));
  EXPECT_GT(first.result.elapsed_s, 0.0);
  EXPECT_EQ(awake.taken(), 1);
  EXPECT_EQ(awake.held(), 0);

  // The stages arrive in order, each at least once, ending with "done".
  const std::vector<std::string> order = {"scan", "analyze", "build", "done"};
  // The position only moves forward, and repeated records of one stage leave it where it is. A
  // late "analyze" after "build" would push it from 2 to 4, past the end, and fail the check
  // below.
  std::size_t at = 0;
  for (const auto& p : first.progress) {
    while (at < order.size() && p.stage != order[at]) ++at;
    ASSERT_LT(at, order.size()) << "stage " << p.stage << " out of order";
  }
  EXPECT_EQ(first.progress.back().stage, "done");
  // The demo was made with three clips and nothing was cached, so all three are fresh here and all
  // three are reused in the second run.
  EXPECT_EQ(first.progress.back().fresh_total, 3);
  EXPECT_EQ(first.progress.back().fresh_done, 3);

  // Everything is in the cache now: nothing fresh, so never a remaining time.
  const Outcome second = run_once(project, awake);
  ASSERT_TRUE(second.result.ok);
  EXPECT_EQ(second.result.cuts, first.result.cuts);
  for (const auto& p : second.progress) {
    EXPECT_EQ(p.fresh_total, 0);
    EXPECT_FALSE(p.remain_s.has_value());
  }
  EXPECT_EQ(second.progress.back().reused, 3);
}

}  // namespace
