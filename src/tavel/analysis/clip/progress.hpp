// The progress of one clip through its phases (prep, head, tail, sync), each
// worth a fixed share of the clip, reported as one fraction.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "tavel/analysis/picture/edge_motion.hpp"

namespace tavel::analysis {

// Shares of one clip's progress, summing to 1.
struct ClipWeight {
  std::string_view phase;
  double weight;
};
inline constexpr std::array<ClipWeight, 4> CLIP_WEIGHTS = {
    {{"prep", 0.1}, {"head", 0.4}, {"tail", 0.4}, {"sync", 0.1}}};
// The weight of `phase`; 0 for a name that is not one of CLIP_WEIGHTS.
double clip_weight(std::string_view phase);

// One clip's fraction done, 0 to 1.
using ClipReport = std::function<void(double)>;

// Used by the clip's worker thread only (the picture reads call back on that
// thread too).
class ClipProgress {
 public:
  explicit ClipProgress(ClipReport report = {}) : report_(std::move(report)) {}

  bool on() const { return static_cast<bool>(report_); }
  // The phase is complete: its whole weight is added.
  void finish(std::string_view phase);
  // A callback of (seconds done, seconds in total) for the phase under way.
  ReadProgress within(std::string_view phase);
  // The same for one read that does the work of several phases, and their
  // completion, reported once.
  ReadProgress within(std::initializer_list<std::string_view> phases);
  void finish(std::initializer_list<std::string_view> phases);

  double fraction() const { return std::min(1.0, base_ + current_); }

 private:
  void report() const;

  ClipReport report_;
  double base_ = 0.0;
  double current_ = 0.0;
};

}  // namespace tavel::analysis
