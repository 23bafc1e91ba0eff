/*
 * Checks the arithmetic that sizes the analysis: how many workers a machine gets, how many of them
 * a set of clips can use, the order of the queue, and the decoder threads for each clip. Machines
 * are written out as a processor count and an optional memory figure, so the computer running the
 * tests does not shape the cases. The small helpers build job queues from clip names and read the
 * names back for comparison.
 */
#include "tavel/analysis/workers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tavel::analysis;

constexpr std::uint64_t MB = 1ull << 20;
constexpr std::uint64_t GB = 1ull << 30;

// Memory available in which the workers' three quarters hold `workers`
// workers beside the program itself.
std::uint64_t worth(double workers) {
  // Inverts the memory rule: three quarters of the result is the program's share plus the workers'
  // shares. The sum is done in double, so 2.5 workers stay 2.5 until the final cast, and values
  // such as 2.5 and 1.9 lie far enough from a whole number for that cast not to change the count.
  return static_cast<std::uint64_t>((static_cast<double>(BASE_MEMORY_BYTES) + workers * WORKER_MEMORY_BYTES) *
                                    4 / 3);
}

TEST(DefaultWorkers, OnePerProcessorAsFarAsTheMemoryGoes) {
  struct Case {
    const char* what;
    Machine machine;
    int workers;
  };
  // 64 workers' worth: memory that bounds nothing on these machines.
  const std::uint64_t plenty = 64 * WORKER_MEMORY_BYTES * 2;
  // For 8 GB, three quarters is 6144 MB, which would hold 12 workers of 512 MB; the program's own
  // share brings that down to 11.
  const Case cases[] = {
      {"memory unknown: the processors alone", {15, std::nullopt}, 15},
      {"plenty of memory", {15, plenty}, 15},
      {"one processor", {1, plenty}, 1},
      {"affinity reported as none", {0, plenty}, 1},
      {"8 GB: three quarters less the program, 512 MB a worker", {24, 8 * GB}, 11},
      {"two and a half workers' worth: two", {8, worth(2.5)}, 2},
      {"just under two workers' worth: one", {8, worth(1.9)}, 1},
      {"less than one worker's worth: still one", {8, 100 * MB}, 1},
      {"nothing available: still one", {8, 0}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(default_workers(c.machine), c.workers) << c.what;
}

// The count asked for, or else the machine's default, is capped by the clips and then raised to at
// least one.
TEST(PoolWorkers, AskedOrDefaultNoMoreThanTheClips) {
  const Machine machine{15, std::nullopt};
  EXPECT_EQ(pool_workers(std::nullopt, machine, 60), 15);
  EXPECT_EQ(pool_workers(std::nullopt, machine, 6), 6);  // more processors than clips
  EXPECT_EQ(pool_workers(4, machine, 60), 4);            // --workers overrides
  EXPECT_EQ(pool_workers(40, machine, 60), 40);          // even beyond the processors
  EXPECT_EQ(pool_workers(40, machine, 3), 3);
  EXPECT_EQ(pool_workers(0, machine, 3), 1);  // never below one
  EXPECT_EQ(pool_workers(-2, machine, 3), 1);
  EXPECT_EQ(pool_workers(std::nullopt, machine, 0), 1);  // nothing to analyse
}

std::vector<ClipJob> jobs(const std::vector<std::string>& clips) {
  std::vector<ClipJob> out;
  for (const auto& clip : clips) out.push_back({clip, clip + ".mov", std::nullopt, ""});
  return out;
}

std::vector<std::string> clips_of(const std::vector<ClipJob>& queue) {
  std::vector<std::string> out;
  for (const auto& job : queue) out.push_back(job.clip);
  return out;
}

TEST(HeaviestFirst, LongTakesStartFirstAndEqualWeightsKeepTheirOrder) {
  // Weights match the jobs by position. B and E both weigh 30 and keep their queue order, as do A
  // and C at 10.
  const auto sorted = heaviest_first(jobs({"A", "B", "C", "D", "E"}), {10, 30, 10, 900, 30});
  EXPECT_EQ(clips_of(sorted), (std::vector<std::string>{"D", "B", "E", "A", "C"}));
  EXPECT_EQ(sorted[0].video, "D.mov");  // the whole job moves with its clip
  EXPECT_TRUE(heaviest_first({}, {}).empty());
}

TEST(ClipDecoderThreads, EqualShareOrTheClipsPartOfTheWork) {
  struct Case {
    const char* what;
    int cores, workers;
    std::uint64_t weight, total;
    int threads;
  };
  // A clip gets the larger of cores / workers rounded down and cores * weight / total rounded up.
  // The long take gives 15 * 500 / 1000 = 7.5, so 8, against an equal share of 1. In the last case
  // 16 * 2^62 would not fit in 64 bits, yet two thirds of 16 must still come out as 11.
  const Case cases[] = {
      {"one worker: ffmpeg's own choice", 15, 1, 10, 10, 0},
      {"one core", 1, 4, 10, 40, 0},
      {"60 equal clips on 15 workers: one thread each", 15, 15, 10, 600, 1},
      {"60 equal clips on 4 workers: the old share", 15, 4, 10, 600, 3},
      {"6 equal clips on 15 processors: 2.5 rounded up", 15, 6, 10, 60, 3},
      {"8 equal clips on 15 processors", 15, 8, 10, 80, 2},
      {"a long take half of the work among 15 workers", 15, 15, 500, 1000, 8},
      {"the short clips beside it", 15, 15, 10, 1000, 1},
      {"a take that is all of the work: ffmpeg's own choice", 15, 15, 1000, 1000, 0},
      {"no weights known: the equal share", 15, 5, 0, 0, 3},
      {"huge files do not overflow", 16, 4, 1ull << 62, (1ull << 62) + (1ull << 61), 11},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clip_decoder_threads(c.cores, c.workers, c.weight, c.total), c.threads) << c.what;
}

TEST(ClipDecoderThreads, ByClipFromTheQueuesWeights) {
  // The total is 100 on 8 cores: the long clip gets 6.4 rounded up to 7, while the short ones' 0.8
  // gives way to the equal share, 8 / 3 = 2.
  const auto threads = decoder_threads_by_clip(jobs({"short1", "long", "short2"}), {10, 80, 10}, 8, 3);
  EXPECT_EQ(threads, (std::map<std::string, int>{{"long", 7}, {"short1", 2}, {"short2", 2}}));
}

}  // namespace
