// Ctrl-C during a long stage: the first SIGINT sets a flag that the stage
// polls and ends every running media tool at once; a second one ends the
// process without waiting any longer.
#pragma once

#include <atomic>
#include <stdexcept>

namespace tavel::cli {

// Exit status of a command stopped by the user, as shells report SIGINT.
inline constexpr int INTERRUPTED_STATUS = 130;

// The command was stopped by the user; main() exits with INTERRUPTED_STATUS.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// While an object lives, SIGINT sets `flag()` and ends the
// running child processes instead of killing this process; the previous
// handlers come back when it goes away.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  const std::atomic<bool>& flag() const;
};

}  // namespace tavel::cli
