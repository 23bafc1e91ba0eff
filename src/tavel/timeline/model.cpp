/*
 * Works out where a take's cameras and recorder sound stand on the timeline, and what the take is
 * called. Nothing is cached: each call reads the model afresh, and the pointers handed out lead
 * into the caller's take or timeline, which must outlive them unchanged.
 */
#include "tavel/timeline/model.hpp"

#include <algorithm>

namespace tavel::timeline {

LinedUpSpan sound_span(const Take& take) {
  const RecorderSound& sound = *take.sound;
  // Head and tail trim both sides alike, so the lengths stay equal: start 100, end 200, in 10, out
  // 110, head 5, offset 3 give sequence [105, 200) and WAV [18, 113).
  return {take.start + sound.head, take.end - sound.tail, take.in_ + sound.head + sound.offset,
          take.out - sound.tail + sound.offset};
}

LinedUpSpan angle_span(const Take& take, const Angle& angle) {
  return {take.start + angle.head, take.end - angle.tail, take.in_ + angle.head + angle.offset,
          take.out - angle.tail + angle.offset};
}

std::vector<TakeCamera> take_cameras(const Take& take) {
  std::vector<TakeCamera> cameras{{take.camera_letter, take.log.clip, &take.camera, take.camera_channels, 0,
                                   LinedUpSpan{take.start, take.end, take.in_, take.out}, take.own_in,
                                   take.own_out}};
  for (const Angle& angle : take.angles) {
    cameras.push_back({angle.camera, angle.clip, &angle.file, angle.camera_channels, angle.offset,
                       angle_span(take, angle), angle.own_in, angle.own_out});
  }
  // Stable, so cameras with equal letters keep the order built above, the take's own first.
  std::stable_sort(cameras.begin(), cameras.end(),
                   [](const TakeCamera& a, const TakeCamera& b) { return a.letter < b.letter; });
  return cameras;
}

std::string take_name(const Take& take) {
  const TakeLog& log = take.log;
  if (!log.cut.empty() && !log.take.empty()) return log.cut + "-" + log.take;
  return log.clip.empty() ? take.camera.path.stem().string() : log.clip;
}

std::int64_t duration(const Timeline& timeline) {
  std::int64_t end = 0;
  for (const auto& cut : timeline.cuts) {
    // The largest end wins, so the result does not rest on take order.
    for (const auto& take : cut.takes) end = std::max(end, take.end);
  }
  return end;
}

std::vector<const Take*> takes(const Timeline& timeline) {
  std::vector<const Take*> all;
  for (const auto& cut : timeline.cuts) {
    // By reference: the address of a copy would dangle.
    for (const auto& take : cut.takes) all.push_back(&take);
  }
  return all;
}

bool has_angles(const Timeline& timeline) {
  const auto all = takes(timeline);
  return std::any_of(all.begin(), all.end(), [](const Take* take) { return !take->angles.empty(); });
}

}  // namespace tavel::timeline
