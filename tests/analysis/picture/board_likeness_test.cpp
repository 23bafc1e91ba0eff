#include "tavel/analysis/picture/board_likeness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tavel::analysis {
namespace {

constexpr int H = 64, W = 96;
// The band the object leaves through: the left 32 columns.
constexpr Region BAND{0, H, 0, 32};

using Frame = std::vector<std::uint8_t>;

// A set with some detail of its own (a window edge, a floor line) and a
// little noise, so that nothing is measured on a blank page.
Frame set_frame(std::mt19937& rng, int shift_x = 0, int shift_y = 0) {
  std::normal_distribution<double> noise(0.0, 2.0);
  Frame f(static_cast<std::size_t>(H) * W);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int sx = x - shift_x, sy = y - shift_y;
      double v = 70.0;
      if (sy > 48) v = 45.0;                            // floor
      if (sx > 60 && sx < 84 && sy > 8 && sy < 28) v = 150.0;  // window
      if (sx >= 4 && sx < 10 && sy > 30 && sy < 40) v = 110.0;  // a switch on the wall, in the band
      f[static_cast<std::size_t>(y) * W + x] = static_cast<std::uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
    }
  }
  return f;
}

// Paints `object(x, y)` (a grey level, or -1 where it is not) at (left, top).
void paint(Frame& f, int left, int top, int w, int h, const std::function<int(int, int)>& object) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int fx = left + x, fy = top + y, v = object(x, y);
      if (fx >= 0 && fx < W && fy >= 0 && fy < H && v >= 0) f[static_cast<std::size_t>(fy) * W + fx] = v;
    }
  }
}

// A board: diagonal stripes above, ruled lines below.
int board(int x, int y) {
  if (y < 8) return (x + y) % 8 < 4 ? 230 : 20;
  return y % 5 < 1 ? 40 : 190;
}

BlockMotion motion_of(const Frame& earlier, const Frame& later, const Frame& empty) {
  return block_motion(earlier.data(), later.data(), empty.data(), H, W, BAND, 2.0);
}

TEST(BoardLikeness, ARigidTexturedBlockLeavingIsABoard) {
  std::mt19937 rng(1);
  Frame earlier = set_frame(rng), later = set_frame(rng), empty = set_frame(rng);
  paint(earlier, 8, 16, 28, 28, board);
  paint(later, -6, 16, 28, 28, board);  // 14 pixels further out
  const BlockMotion m = motion_of(earlier, later, empty);
  ASSERT_TRUE(m.measured());
  EXPECT_EQ(m.dx, -7);  // halved pixels
  EXPECT_EQ(m.dy, 0);
  EXPECT_GT(m.rigidity, 0.9);
  EXPECT_GT(m.texture, BOARD_TEXTURE_MIN);
  EXPECT_TRUE(board_like(m.rigidity, m.texture));
}

TEST(BoardLikeness, ANonRigidFigureLeavingIsNotABoard) {
  // A figure in a checked shirt: between the frames its body moves out
  // while its legs swing the other way and its shirt's folds shift.
  std::mt19937 rng(2);
  Frame earlier = set_frame(rng), later = set_frame(rng), empty = set_frame(rng);
  const auto figure = [](int fold, int swing) {
    return [fold, swing](int x, int y) {
      if (y < 26) return ((x + fold * (y / 4 % 2)) / 4 + y / 4) % 2 ? 160 : 60;  // shirt, folds
      const int leg = x - 8 - swing * (y - 26) / 12;                                   // one leg, swinging
      return leg >= 0 && leg < 10 ? ((y / 3) % 2 ? 200 : 30) : -1;
    };
  };
  paint(earlier, 12, 6, 24, 56, figure(0, 3));
  paint(later, 2, 6, 24, 56, figure(3, -3));
  const BlockMotion m = motion_of(earlier, later, empty);
  ASSERT_TRUE(m.measured());
  EXPECT_GT(m.texture, BOARD_TEXTURE_MIN);
  EXPECT_LT(m.rigidity, BOARD_RIGIDITY_MIN);
  EXPECT_FALSE(board_like(m.rigidity, m.texture));
}

TEST(BoardLikeness, AFlatObjectShowsTooLittleToTell) {
  std::mt19937 rng(3);
  Frame earlier = set_frame(rng), later = set_frame(rng), empty = set_frame(rng);
  const auto flat = [](int, int) { return 140; };
  paint(earlier, 10, 10, 20, 44, flat);
  paint(later, 0, 10, 20, 44, flat);
  const BlockMotion m = motion_of(earlier, later, empty);
  ASSERT_TRUE(m.measured());
  EXPECT_LT(m.texture, BOARD_TEXTURE_MIN);  // many translations line it up
  EXPECT_TRUE(board_like(m.rigidity, m.texture));
}

TEST(BoardLikeness, WholeFrameShakeIsNoObject) {
  // The camera moves by (3, 2) pixels and by (-5, 1): the set moves as one,
  // and the empty band moved with it shows every pixel.
  std::mt19937 rng(4);
  const Frame empty = set_frame(rng);
  for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{3, 2}, {-5, 1}}) {
    const Frame earlier = set_frame(rng, dx / 2, dy / 2), later = set_frame(rng, dx, dy);
    const BlockMotion m = motion_of(earlier, later, empty);
    EXPECT_FALSE(m.measured()) << dx << "," << dy << ": " << m.object_pixels << " object pixels";
  }
}

TEST(BoardLikeness, TwoMeasurementsTakeTheBetterOfEach) {
  BlockMotion none;  // nothing stood out
  BlockMotion a{100, -3, 0, 0.4, 0.7}, b{60, -5, 0, 0.9, 0.3};
  EXPECT_FALSE(likeness(none, none));
  const auto one = likeness(a, none);
  ASSERT_TRUE(one);
  EXPECT_DOUBLE_EQ(one->rigidity, 0.4);
  const auto both = likeness(a, b);
  ASSERT_TRUE(both);
  EXPECT_DOUBLE_EQ(both->rigidity, 0.9);
  EXPECT_DOUBLE_EQ(both->texture, 0.7);
}

}  // namespace
}  // namespace tavel::analysis
