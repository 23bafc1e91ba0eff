#include "tavel/app/awake.hpp"

namespace tavel::app {

bool KeepAwake::start() {
  std::lock_guard lock(mutex_);
  if (hold_) return false;
  if (!acquire_) return false;
  try {
    auto hold = acquire_(AWAKE_REASON);
    if (!hold || !hold->held()) return false;
    hold_ = std::move(hold);
  } catch (...) {
    // Staying awake is a courtesy; a run never fails for want of it.
    return false;
  }
  return true;
}

void KeepAwake::stop() {
  std::optional<platform::IdleInhibitor> hold;
  {
    std::lock_guard lock(mutex_);
    hold.swap(hold_);
  }
  if (hold) hold->release();
}

bool KeepAwake::active() const {
  std::lock_guard lock(mutex_);
  return hold_.has_value();
}

}  // namespace tavel::app
