/*
 * Fixes the rounding and text forms of doubles: rounding to an integer, the shortest text that
 * reads back as the same value, and text with a set number of decimals.
 */
#include "tavel/util/numbers.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tavel::util {
namespace {

// 2.5 goes down to 2 and 3.5 up to 4. A double still holds 1e12 + 0.5 exactly, so that is a true
// tie as well and goes to the even 1000000000000.
TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
  const struct {
    double in;
    std::int64_t out;
  } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2},
               {239.76, 240}, {2.4999, 2}, {-2.6, -3}, {1e12 + 0.5, 1000000000000}};
  for (const auto& c : cases) EXPECT_EQ(round_half_even(c.in), c.out) << c.in;
}

// The table brackets both switches to exponent form: 9999999999999998.0 is written out but 1e16 is
// not, and 0.0001 is written out but 0.00001 is not. Minus zero keeps its sign.
TEST(Shortest, MatchesTheRoundTripConvention) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "0.0"},        {1.0, "1.0"},          {-2.0, "-2.0"},      {0.1, "0.1"},
      {23.976, "23.976"},  {47.952, "47.952"},    {1.0 / 3, "0.3333333333333333"},
      {1e16, "1e+16"},     {1.5e16, "1.5e+16"},   {9999999999999998.0, "9999999999999998.0"},
      {0.0001, "0.0001"},  {0.00001, "1e-05"},    {1.25e-7, "1.25e-07"}, {123456.0, "123456.0"},
      {1e22, "1e+22"},     {-0.0, "-0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest(c.in), c.out) << c.out;
}

TEST(Shortest, NonFiniteValues) {
  EXPECT_EQ(shortest(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(shortest(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(shortest(std::numeric_limits<double>::quiet_NaN()), "nan");
}

// Only values that binary holds exactly can tie, such as 0.25 and 0.75. -0.05 is stored slightly
// further from zero, so it is no tie and gives -0.1.
TEST(Fixed, RoundsTheExactValueTiesToEven) {
  const struct {
    double in;
    int decimals;
    const char* out;
  } cases[] = {{0.25, 1, "0.2"}, {0.75, 1, "0.8"}, {2.5, 0, "2"}, {3.5, 0, "4"},
               {1.005, 2, "1.00"},  // 1.005 is slightly below in binary
               {12.34567, 3, "12.346"}, {-0.05, 1, "-0.1"}, {7.0, 1, "7.0"}};
  for (const auto& c : cases) EXPECT_EQ(fixed(c.in, c.decimals), c.out) << c.in;
}

}  // namespace
}  // namespace tavel::util
