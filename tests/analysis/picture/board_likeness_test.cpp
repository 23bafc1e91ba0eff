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
      if (sy > 48) v = 45.0;                                    // floor
      if (sx > 60 && sx < 84 && sy > 8 && sy < 28) v = 150.0;   // window
      if (sx >= 4 && sx < 10 && sy > 30 && sy < 40) v = 110.0;  // a switch on the wall, in the band
      f[static_cast<std::size_t>(y) * W + x] =
          static_cast<std::uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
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

BlockMotion motion_of(const Frame& earlier, const Frame& later, const Frame& empty,
                      const Region& band = BAND) {
  return block_motion(earlier.data(), later.data(), empty.data(), H, W, band, 2.0);
}

TEST(BoardLikeness, ARigidTexturedBlockLeavingThroughTheEdgeIsABoard) {
  std::mt19937 rng(1);
  Frame earlier = set_frame(rng), later = set_frame(rng), after = set_frame(rng), empty = set_frame(rng);
  paint(earlier, 16, 16, 28, 28, board);
  paint(later, 8, 16, 28, 28, board);  // 8 pixels a frame further out
  paint(after, 0, 16, 28, 28, board);
  const BlockMotion out = motion_of(earlier, later, empty);
  ASSERT_TRUE(out.measured());
  EXPECT_EQ(out.dx, -4);  // halved pixels
  EXPECT_EQ(out.dy, 0);
  EXPECT_GT(out.rigidity, 0.9);
  // Seen the other way in time (the frame after against the later one) the
  // board comes back in: the same translation, reversed.
  const auto l = leaving(out, motion_of(after, later, empty), "left");
  ASSERT_TRUE(l);
  EXPECT_DOUBLE_EQ(l->outward, 1.0);
  EXPECT_TRUE(board_like(*l));
  // Whipped out, it has mostly gone in the frame after: too little shows
  // there to tell which way it went, and nothing is set aside.
  Frame gone = set_frame(rng);
  paint(gone, -20, 16, 28, 28, board);
  EXPECT_FALSE(leaving(out, motion_of(gone, later, empty), "left"));
}

TEST(BoardLikeness, AFigurePassingAlongTheBandIsNotABoard) {
  // A tall figure walks out sideways: its head and shoulders, in a checked
  // shirt, cross the top band along its edge.
  constexpr Region TOP{0, 20, 0, W};
  std::mt19937 rng(2);
  Frame earlier = set_frame(rng), later = set_frame(rng), after = set_frame(rng), empty = set_frame(rng);
  const auto figure = [](int x, int y) {
    if (y < 10) return x >= 6 && x < 18 ? 170 : -1;  // head
    return ((x / 4) + (y / 4)) % 2 ? 150 : 60;       // shirt
  };
  paint(earlier, 30, 2, 24, 40, figure);
  paint(later, 42, 2, 24, 40, figure);
  paint(after, 54, 2, 24, 40, figure);
  const BlockMotion out = motion_of(earlier, later, empty, TOP), back = motion_of(after, later, empty, TOP);
  ASSERT_TRUE(out.measured());
  EXPECT_EQ(out.dx, 6);
  EXPECT_EQ(out.dy, 0);
  const auto l = leaving(out, back, "top");
  ASSERT_TRUE(l);
  EXPECT_DOUBLE_EQ(l->outward, 0.0);
  EXPECT_FALSE(board_like(*l));
}

TEST(BoardLikeness, WholeFrameShakeIsNoObject) {
  // The camera moves by (3, 2) pixels and by (-5, 1): the set moves as one,
  // and the empty band moved with it shows every pixel.
  std::mt19937 rng(4);
  const Frame empty = set_frame(rng);
  for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{3, 2}, {-5, 1}, {12, -9}}) {
    const Frame earlier = set_frame(rng, dx / 2, dy / 2), later = set_frame(rng, dx, dy);
    const BlockMotion m = motion_of(earlier, later, empty);
    EXPECT_FALSE(m.measured()) << dx << "," << dy << ": " << m.object_pixels << " object pixels";
    EXPECT_FALSE(leaving(m, m, "left")) << dx << "," << dy;
  }
}

TEST(BoardLikeness, TheWayAThingWentNeedsARigidMoveOnBothSides) {
  const BlockMotion unmeasured{10, -6, 0, 1.0};
  const BlockMotion loose{200, 0, -9, 0.3};  // no translation carries much of it
  const BlockMotion still{200, 1, 0, 0.95};  // it did not move
  const BlockMotion up{200, 1, -9, 0.9}, along{200, 9, 0, 0.95}, back_along{200, -9, 0, 0.97};
  const BlockMotion coming_back{200, -1, 9, 0.97};  // measured backward in time: turned round
  EXPECT_FALSE(leaving(up, unmeasured, "top"));
  EXPECT_FALSE(leaving(up, loose, "top"));
  EXPECT_FALSE(leaving(still, still, "top"));
  ASSERT_TRUE(leaving(up, coming_back, "top"));
  EXPECT_DOUBLE_EQ(leaving(up, coming_back, "top")->outward, 0.9);
  EXPECT_DOUBLE_EQ(leaving(up, coming_back, "top")->rigidity, 0.9);
  // Out through the edge on either side is enough; along it on both is not.
  EXPECT_DOUBLE_EQ(leaving(up, back_along, "top")->outward, 0.9);
  EXPECT_DOUBLE_EQ(leaving(along, back_along, "top")->outward, 0.0);
}

TEST(BoardLikeness, OutwardShareOfATranslation) {
  struct Case {
    int dx, dy;
    const char* band;
    double share;
  };
  for (const Case& c : std::vector<Case>{{0, -8, "top", 1.0},
                                         {0, 8, "bottom", 1.0},
                                         {-8, 0, "left", 1.0},
                                         {8, 0, "right", 1.0},
                                         {8, 0, "top", 0.0},
                                         {8, 0, "left", -1.0},
                                         {-6, -2, "top", 0.25},
                                         {0, 0, "top", 0.0}}) {
    EXPECT_DOUBLE_EQ(outward_share(c.dx, c.dy, c.band), c.share) << c.dx << "," << c.dy << " " << c.band;
  }
}

}  // namespace
}  // namespace tavel::analysis
