// Window frames between the toolkit's screen coordinates (origin at the top
// left of the virtual screen, y downward) and the stored convention (origin
// at the bottom left of the main screen, y upward), in which a frame saved
// with one arrangement of screens is judged again with the next. Pure
// arithmetic: the window reads and sets the toolkit's values.
#pragma once

#include <optional>
#include <vector>

#include "tavel/app/settings.hpp"

namespace tavel::gui {

// The main screen among `screens` (toolkit coordinates): the one at the
// origin, else the first one; nothing for an empty list.
std::optional<app::Rect> main_screen(const std::vector<app::Rect>& screens);

// A rectangle in toolkit coordinates given in the stored convention, and back.
app::Rect to_stored(const app::Rect& toolkit, const app::Rect& main);
app::Rect to_toolkit(const app::Rect& stored, const app::Rect& main);

// The screens in the stored convention with the main screen first, the
// others in the toolkit's order.
std::vector<app::Rect> stored_screens(const std::vector<app::Rect>& toolkit_screens);

}  // namespace tavel::gui
