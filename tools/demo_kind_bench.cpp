#include <fmt/format.h>

#include "demo_kinds.hpp"

namespace demo {

// The other room's recorder starts 20-30 s before the take and stops 10-20 s
// after it: inside the minute or more between takes, so it covers no other.
OtherRecording plan_other_recording(const Clip& c, Rng& rng) {
  OtherRecording r;
  r.path = fs::path("audio") / fmt::format("Day{}", c.day) / "ROOM2_001.WAV";
  r.day = c.day;
  r.over_clip = c.index;
  const std::int64_t before = rng.integer(20, 30) * std::int64_t{SR} + rng.integer(0, SR - 1);
  const std::int64_t after = rng.integer(10, 20) * std::int64_t{SR} + rng.integer(0, SR - 1);
  r.time_reference = c.camera_start_sample() - before;
  r.samples = before + c.camera_samples() + after;
  r.sound_seed = rng.next();
  return r;
}

}  // namespace demo
