// orvane-tavel: `cli` as the first argument selects the command line;
// anything else opens the desktop window.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "cli") {
    return tavel::cli::main(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fputs(
      "orvane-tavel: the desktop window is not built yet in this version.\n"
      "Use the command line instead: orvane-tavel cli --help\n",
      stderr);
  return 1;
}
