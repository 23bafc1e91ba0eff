// Processors the process may use, as its affinity mask says.
#include <sched.h>

#include <thread>

#include "tavel/platform/platform.hpp"

namespace tavel::platform {

int cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace tavel::platform
