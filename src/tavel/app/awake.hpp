// Keeping the machine awake while a run goes on: one idle inhibitor at a time,
// released when the run ends. The inhibitor also ends by itself when the
// program ends in any way, killed included (see platform::inhibit_idle), so
// a crashed run never leaves the machine sleepless.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "tavel/platform/platform.hpp"

namespace tavel::app {

// The reason the system shows for the hold.
inline constexpr std::string_view AWAKE_REASON = "Analysing clips and building the timeline";

class KeepAwake {
 public:
  // Takes the hold; nothing when it cannot be had. Replaceable for tests.
  using Acquire = std::function<std::optional<platform::IdleInhibitor>(std::string_view why)>;

  explicit KeepAwake(Acquire acquire = platform::inhibit_idle) : acquire_(std::move(acquire)) {}
  ~KeepAwake() { stop(); }
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  // True when this call began keeping awake; false when a hold is already
  // taken (nested use takes nothing more) or none can be had, in which case
  // the caller carries on without it.
  bool start();
  // Releases the hold; harmless when there is none.
  void stop();
  bool active() const;

 private:
  Acquire acquire_;
  mutable std::mutex mutex_;  // guards hold_
  std::optional<platform::IdleInhibitor> hold_;
};

// Keeps awake for the life of the scope. A scope inside another leaves the
// outer hold alone when it ends: only the scope whose start took the hold
// releases it.
class AwakeScope {
 public:
  explicit AwakeScope(KeepAwake& awake) : awake_(awake), began_(awake.start()) {}
  ~AwakeScope() {
    if (began_) awake_.stop();
  }
  AwakeScope(const AwakeScope&) = delete;
  AwakeScope& operator=(const AwakeScope&) = delete;

  bool began() const { return began_; }

 private:
  KeepAwake& awake_;
  bool began_;
};

}  // namespace tavel::app
