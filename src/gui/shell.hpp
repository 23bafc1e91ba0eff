// What the bridge needs from the window that hosts the page: running a script
// in the page and the three native dialogs. The real window implements it on
// the toolkit's main loop; tests give a scripted stand-in, so everything the
// bridge decides can be checked without a display.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavel::gui {

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs one script expression in the page. Callable from any thread: the
  // window carries it to its main loop and returns without waiting. Failures
  // (no page yet, a script error) are dropped; the host never needs a result.
  virtual void evaluate(std::string script) = 0;

  // Modal dialogs, called from the bridge's threads (never the main loop);
  // each waits for the user's answer.
  // One folder, starting in `start_dir` (the toolkit's own choice when
  // empty), or nothing when the user cancels.
  virtual std::optional<std::filesystem::path> choose_folder(const std::filesystem::path& start_dir) = 0;
  // A file to save, starting in `start_dir` with `proposed_name` filled in;
  // nothing when the user cancels. Replacing an existing file is confirmed
  // by the dialog itself.
  virtual std::optional<std::filesystem::path> save_file(const std::filesystem::path& start_dir,
                                                         std::string_view proposed_name) = 0;
  // Yes/no question; true only for yes.
  virtual bool confirm(std::string_view title, std::string_view text) = 0;
};

}  // namespace tavel::gui
