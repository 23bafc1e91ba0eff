// orvane-tavel: `cli` as the first argument selects the command line;
// anything else opens the desktop window.
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "gui/window.hpp"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "cli") {
    return tavel::cli::main(std::vector<std::string>(argv + 2, argv + argc));
  }
  return tavel::gui::run_window(argc, argv);
}
