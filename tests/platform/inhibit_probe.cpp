// Helper process for the keep-awake tests: takes the idle inhibitor, starts a
// long-lived child (which must not inherit it), reports both on stdout and
// waits to be killed.
#include <spawn.h>
#include <unistd.h>

#include <cstdio>

#include "tavel/platform/platform.hpp"

extern char** environ;

int main() {
  auto held = tavel::platform::inhibit_idle("probe");
  pid_t child = -1;
  const char* argv[] = {"sleep", "60", nullptr};
  posix_spawnp(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
  std::printf("%s %d\n", held ? "held" : "none", static_cast<int>(child));
  std::fflush(stdout);
  while (true) ::pause();
}
