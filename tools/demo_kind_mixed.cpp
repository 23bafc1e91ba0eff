/*
 * Builds a whole plan of its own, one clip per row of the rate table picked by the project rate.
 * The clips follow each other on one time-of-day line counted in samples, because their frame
 * rates differ; free_from carries the end of each clip to the next. Frame counts and start frames
 * are kept to steps that last whole samples, so that line stays exact.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "demo_kinds.hpp"
#include "demo_plan.hpp"

namespace demo {
namespace {

// One clip's rate and how its timecode counts.
struct ClipRateCase {
  int fps_num, fps_den;
  // Frames counted per second in the label, so 30 for 29.97.
  int timebase;
  bool drop_frame;
  const char* name;  // the sheet's memo
};

constexpr ClipRateCase AT_23976[] = {
    {24, 1, 24, false, "24"},
    {25, 1, 25, false, "25"},
    {30000, 1001, 30, true, "29.97 DF"},
    {30000, 1001, 30, false, "29.97 NDF"},
    {50, 1, 50, false, "50"},
    {60000, 1001, 60, false, "59.94"},
};
constexpr ClipRateCase AT_25[] = {
    {24000, 1001, 24, false, "23.976"},
    {24000, 1001, 24, false, "23.976"},
    {24000, 1001, 24, false, "23.976"},
};

// Frames whose samples at 48 kHz are whole: at 29.97 and 59.94 a multiple of 5.
int frame_step(const ClipRateCase& r) {
  // One frame at 25 lasts 1920 samples, but one at 29.97 lasts 1601.6; five of them make 8008.
  return (std::int64_t{SR} * r.fps_den) % r.fps_num == 0 ? 1 : 5;
}

}  // namespace

Plan mixed_rates_plan(const Options& options) {
  Plan plan;
  plan.options = options;
  // options.mixed_rates must be set; a value other than 25 is planned as 23.976.
  const bool pal = *options.mixed_rates == 25.0;
  plan.fps_num = pal ? 25 : FPS_NUM;
  plan.fps_den = pal ? 1 : FPS_DEN;
  Rng rng(options.seed * 0x94d049bb133111ebULL + 0x3c5);
  const std::vector<ClipRateCase> rates =
      pal ? std::vector<ClipRateCase>(std::begin(AT_25), std::end(AT_25))
          : std::vector<ClipRateCase>(std::begin(AT_23976), std::end(AT_23976));
  // The first gap is counted from a moment between 10:00 and 10:10.
  std::int64_t free_from = (10 * 3600 + rng.integer(0, 600)) * std::int64_t{SR};  // samples since midnight
  int k = 0;
  for (const ClipRateCase& r : rates) {
    Clip c;
    // The index counts from 0, while the key and cut below use the raised k and count from 1.
    c.index = k++;
    c.day = 1;
    c.key = fmt::format("M001C{:03}", k);
    c.path = fs::path("Day1") / fmt::format("{}_261214_R1MX.mov", c.key);
    c.fps_num = r.fps_num;
    c.fps_den = r.fps_den;
    c.drop_frame = r.drop_frame;
    const int step = frame_step(r);
    c.frames = static_cast<int>(std::lround(options.seconds * c.fps() / step)) * step;
    const std::int64_t gap = (rng.integer(60, 180) + 1) * std::int64_t{SR};
    c.start_frame =
        ((free_from + gap) * c.fps_num / (std::int64_t{SR} * c.fps_den) / step + rng.integer(0, 5)) * step;
    c.timecode = label_text(label_of(c.start_frame, r.timebase, c.drop_frame));
    free_from = c.camera_start_sample() + c.camera_samples();
    plan_take(c, rng);
    plan_recording(c, c.index, rng);
    // Set after plan_take and plan_recording, so these values are the ones that stand in the plan.
    c.sheet_names_wav = false;
    c.take.cut = fmt::format("C{}", k);
    c.take.number = 1;
    c.take.judge = "OK";
    c.take.memo1 = std::string(r.name) + " fps";
    plan.clips.push_back(c);
  }
  plan.orphan.after_clip = -1;  // every row has its clip
  plan.sheet_path = fs::path("sheet") / "記録表_MIXED.xlsx";
  return plan;
}

}  // namespace demo
