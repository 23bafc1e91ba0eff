#include "cli/progress_line.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tavel::cli {
namespace {

TEST(ProgressLine, TextShowsDoneOfTotalElapsedAndTimeLeft) {
  const struct {
    std::int64_t reused, fresh_total, fresh_done;
    double fresh_frac, elapsed;
    const char* text;
  } cases[] = {
      // Nothing analysed yet: no pace to estimate from.
      {3, 2, 0, 0.0, 1.0, "解析 3.0/5 本 | 経過 0:01 | 残り 約 --:--"},
      // Three reused, one done and one half way: 4.5 of 5; 1.5 of 2 fresh took
      // 90 s, so the last half takes about 30 s.
      {3, 2, 1, 1.5, 90.0, "解析 4.5/5 本 | 経過 1:30 | 残り 約 0:30"},
      {0, 4, 1, 1.0, 3725.0, "解析 1.0/4 本 | 経過 1:02:05 | 残り 約 3:06:15"},
      {2, 0, 0, 0.0, 0.4, "解析 2.0/2 本 | 経過 0:00 | 残り 約 0:00"},
      {0, 2, 2, 2.0, 61.0, "解析 2.0/2 本 | 経過 1:01 | 残り 約 0:00"},
  };
  for (const auto& c : cases) {
    analysis::AnalyzeProgress p;
    p.reused = c.reused;
    p.fresh_total = c.fresh_total;
    p.fresh_done = c.fresh_done;
    p.fresh_frac = c.fresh_frac;
    EXPECT_EQ(progress_text(p, c.elapsed), c.text);
  }
}

// Not a terminal: no callback at all, and log lines pass through untouched.
TEST(ProgressLine, StaysSilentWhenStandardErrorIsNotATerminal) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    ProgressLine line(file);
    EXPECT_FALSE(line.active());
    EXPECT_FALSE(line.callback());
    std::string seen;
    line.wrap([&](std::string_view s) { seen += s; })("[A001] 完了");
    EXPECT_EQ(seen, "[A001] 完了");
  }
  EXPECT_EQ(std::ftell(file), 0L);
  std::fclose(file);
}

}  // namespace
}  // namespace tavel::cli
