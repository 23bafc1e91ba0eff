// A clip's progress through its phases.
#include "tavel/analysis/clip/progress.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavel::analysis {
namespace {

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

// The clip's one read of its sound and both picture stretches moves the
// clip across all three phases, and completes them in one report.
TEST(ClipProgress, OneReadSpansSeveralPhases) {
  std::vector<double> seen;
  ClipProgress p([&](double f) { seen.push_back(f); });
  auto read = p.within({"prep", "head", "tail"});
  read(5.0, 10.0);
  read(10.0, 10.0);
  p.finish({"prep", "head", "tail"});
  p.finish("sync");
  const std::vector<double> expected = {0.45, 0.9, 0.9, 1.0};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-12) << i;
}

}  // namespace
}  // namespace tavel::analysis
