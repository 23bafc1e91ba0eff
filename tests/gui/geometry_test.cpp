#include "gui/geometry.hpp"

#include <gtest/gtest.h>

using tavel::app::Rect;
using namespace tavel::gui;

TEST(Geometry, MainScreenFirstAndYUpward) {
  // A 1920x1080 main screen with a 1280x1024 screen to its right whose top is
  // 100 px lower, listed first by the toolkit.
  const Rect main{0, 0, 1920, 1080};
  const Rect side{1920, 100, 1280, 1024};
  const auto stored = stored_screens({side, main});
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(stored[1], (Rect{1920, 1080 - 1124, 1280, 1024}));
  EXPECT_TRUE(stored_screens({}).empty());
  // Without a screen at the origin the first one listed counts as main.
  EXPECT_EQ(main_screen({side}), side);
}

TEST(Geometry, FramesRoundTrip) {
  const Rect main{0, 0, 1920, 1080};
  const Rect window{100, 50, 560, 620};  // top-left corner 50 px below the top
  const Rect stored = to_stored(window, main);
  EXPECT_EQ(stored, (Rect{100, 1080 - 670, 560, 620}));
  EXPECT_EQ(to_toolkit(stored, main), window);
  // The stored default frame centred on the main screen lands centred in the toolkit too.
  const Rect centred = tavel::app::centred(560, 620, stored_screens({main})[0]);
  EXPECT_EQ(to_toolkit(centred, main), (Rect{680, 230, 560, 620}));
}
