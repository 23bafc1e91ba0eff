#include "tavel/timeline/model.hpp"

#include <algorithm>

namespace tavel::timeline {

LinedUpSpan sound_span(const Take& take) {
  const RecorderSound& sound = *take.sound;
  return {take.start + sound.head, take.end - sound.tail, take.in_ + sound.head + sound.offset,
          take.out - sound.tail + sound.offset};
}

LinedUpSpan angle_span(const Take& take, const Angle& angle) {
  return {take.start + angle.head, take.end - angle.tail, take.in_ + angle.head + angle.offset,
          take.out - angle.tail + angle.offset};
}

std::int64_t duration(const Timeline& timeline) {
  std::int64_t end = 0;
  for (const auto& cut : timeline.cuts) {
    for (const auto& take : cut.takes) end = std::max(end, take.end);
  }
  return end;
}

std::vector<const Take*> takes(const Timeline& timeline) {
  std::vector<const Take*> all;
  for (const auto& cut : timeline.cuts) {
    for (const auto& take : cut.takes) all.push_back(&take);
  }
  return all;
}

}  // namespace tavel::timeline
