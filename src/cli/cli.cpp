#include "cli/cli.hpp"

#include <cstdio>

namespace tavel::cli {

int main(const std::vector<std::string>&) {
  std::fputs("orvane-tavel cli: the command line is not built yet\n", stderr);
  return 1;
}

}  // namespace tavel::cli
