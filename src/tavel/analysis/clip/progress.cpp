/*
 * Turns finished phases and the read under way into progress reports for one clip: finish adds
 * phase weights to a base capped at 1, and within supplies a callback that sets the current part.
 */
#include "tavel/analysis/clip/progress.hpp"

namespace tavel::analysis {

double clip_weight(std::string_view phase) {
  for (const auto& w : CLIP_WEIGHTS) {
    if (w.phase == phase) return w.weight;
  }
  return 0.0;
}

void ClipProgress::finish(std::string_view phase) { finish({phase}); }

ReadProgress ClipProgress::within(std::string_view phase) { return within({phase}); }

void ClipProgress::finish(std::initializer_list<std::string_view> phases) {
  for (const std::string_view phase : phases) base_ = std::min(1.0, base_ + clip_weight(phase));
  current_ = 0.0;
  report();
}

ReadProgress ClipProgress::within(std::initializer_list<std::string_view> phases) {
  double weight = 0.0;
  for (const std::string_view phase : phases) weight += clip_weight(phase);
  // The callback holds a pointer to this object, so it must not outlive it. With a weight of 0.4,
  // 5 done of 10 gives 0.2.
  return [this, weight](double done, double total) {
    current_ = total > 0 ? weight * done / total : 0.0;
    report();
  };
}

void ClipProgress::report() const {
  if (report_) report_(fraction());
}

}  // namespace tavel::analysis
