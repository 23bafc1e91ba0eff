// The application's one window on Linux: a GTK window hosting the system web
// view (WebKitGTK) with the page loaded from its file URL, the page's calls
// arriving through a script message handler, native dialogs, the window
// frame restored before the first show and saved on every move, resize and
// close. Every toolkit call runs on the GTK main loop; other threads only
// hand work to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavel::gui {

// Name of the page's message handler: window.webkit.messageHandlers.tavel.
inline constexpr const char* HANDLER = "tavel";

// webui/index.html in the first of the program's resource folders that
// holds it; nothing when none does.
std::optional<std::filesystem::path> page_file();

// The one option of the window: `--automation` lets a WebDriver service
// (WebKitWebDriver, which starts the program with it) drive the page, the
// way the system's browser allows. Without it the page cannot be automated.
inline constexpr std::string_view AUTOMATION_OPTION = "--automation";

// Opens the window and runs until it closes. 0 then; 1 when there is no
// display to open it on or the page is missing (with a message on stderr).
int run_window(int argc, char** argv);

}  // namespace tavel::gui
