#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "tavel/platform/platform.hpp"

namespace {

TEST(CpuCount, FollowsTheAffinityMask) {
  EXPECT_GE(tavel::platform::cpu_count(), 1);
  // A batch scheduler that gives the job one processor does so through the mask.
  int restricted = 0;
  std::thread([&restricted] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<int>(::sched_getcpu() < 0 ? 0 : ::sched_getcpu()), &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) return;
    restricted = tavel::platform::cpu_count();
  }).join();
  if (restricted == 0) GTEST_SKIP() << "this machine does not let a thread narrow its affinity";
  EXPECT_EQ(restricted, 1);
}

}  // namespace
