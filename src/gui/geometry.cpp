/*
 * Converts rectangles by flipping y about the main screen's bottom edge; stored_screens picks that
 * screen with main_screen, then sends every rectangle through to_stored.
 */
#include "gui/geometry.hpp"

namespace tavel::gui {

std::optional<app::Rect> main_screen(const std::vector<app::Rect>& screens) {
  for (const app::Rect& screen : screens) {
    if (screen.x == 0 && screen.y == 0) return screen;
  }
  if (screens.empty()) return std::nullopt;
  return screens.front();
}

// Measures between bottom edges: on a 900-high main screen at y 0, y 100 with height 200 becomes
// 900 - 300 = 600.
app::Rect to_stored(const app::Rect& r, const app::Rect& main) {
  return {r.x - main.x, (main.y + main.height) - (r.y + r.height), r.width, r.height};
}

// The same flip undoes itself: 900 - (600 + 200) = 100.
app::Rect to_toolkit(const app::Rect& r, const app::Rect& main) {
  return {r.x + main.x, (main.y + main.height) - (r.y + r.height), r.width, r.height};
}

std::vector<app::Rect> stored_screens(const std::vector<app::Rect>& toolkit_screens) {
  const auto main = main_screen(toolkit_screens);
  if (!main) return {};
  std::vector<app::Rect> out;
  out.push_back(to_stored(*main, *main));
  bool skipped = false;
  for (const app::Rect& screen : toolkit_screens) {
    // Drops just one match, so a mirrored screen with an equal rectangle keeps its entry.
    if (!skipped && screen == *main) {
      skipped = true;
      continue;
    }
    out.push_back(to_stored(screen, *main));
  }
  return out;
}

}  // namespace tavel::gui
