#include "tavel/util/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tavel::util {
namespace {

TEST(WorkerPool, AlwaysHasAtLeastOneThread) {
  for (int workers : {-3, 0, 1, 3})
    EXPECT_EQ(WorkerPool(workers).size(), static_cast<std::size_t>(std::max(1, workers)));
}

TEST(WorkerPool, RunsEveryTaskOnItsThreads) {
  std::mutex mutex;
  std::set<std::thread::id> seen;
  std::atomic<int> done{0};
  {
    WorkerPool pool(3);
    for (int i = 0; i < 50; ++i) {
      pool.submit([&] {
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
        ++done;
      });
    }
    pool.wait_idle();
    EXPECT_EQ(done.load(), 50);
  }
  EXPECT_FALSE(seen.count(std::this_thread::get_id()));
  // An upper bound only: one quick worker may take several tasks, or all 50.
  EXPECT_LE(seen.size(), 3u);
}

// One worker held inside a task: the queued tasks behind it can be dropped,
// the running one still finishes.
TEST(WorkerPool, CancelDropsOnlyTasksThatHaveNotStarted) {
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  bool release = false;
  std::vector<int> ran;
  // With a single worker, the blocked first task keeps the next four queued.
  WorkerPool pool(1);
  pool.submit([&] {
    std::unique_lock lock(mutex);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    ran.push_back(0);
  });
  for (int i = 1; i <= 4; ++i) {
    pool.submit([&, i] {
      std::lock_guard lock(mutex);
      ran.push_back(i);
    });
  }
  {
    std::unique_lock lock(mutex);
    // Without this wait the first task could still be queued and be cancelled too, making the
    // count 5.
    cv.wait(lock, [&] { return started; });
  }
  EXPECT_EQ(pool.cancel_pending(), 4u);
  {
    // Changed under the mutex so the worker cannot miss the wake-up between testing `release` and
    // sleeping.
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  pool.wait_idle();
  EXPECT_EQ(ran, std::vector<int>{0});
}

TEST(WorkerPool, DestructionDropsWaitingTasksAndJoins) {
  // The running task holds the only worker until the pool is being
  // destroyed, so the waiting tasks are still queued when it clears them,
  // however late the scheduler runs either thread.
  struct Leaving {
    std::atomic<bool>& flag;
    WorkerPool pool{1};
    ~Leaving() { flag = true; }  // runs before the pool member is destroyed
  };
  std::atomic<bool> leaving{false};
  std::atomic<bool> started{false};
  std::atomic<int> done{0};
  {
    Leaving scope{leaving};
    scope.pool.submit([&] {
      started = true;
      while (!leaving) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++done;
    });
    for (int i = 0; i < 100; ++i) scope.pool.submit([&] { ++done; });
    while (!started) std::this_thread::yield();
  }
  EXPECT_EQ(done.load(), 1);
}

}  // namespace
}  // namespace tavel::util
