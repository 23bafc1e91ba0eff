/*
 * Adds timecode carried as sound to a planned shoot. plan_b_camera appends one clip per row of
 * B_CLIPS, each starting after the one before, so the earlier clips must already be in the plan.
 * plan_recorder_ltc instead alters two existing clips in place, found by index.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "demo_kinds.hpp"
#include "demo_plan.hpp"

namespace demo {
namespace {

// One clip of the B camera: how its timecode reaches it.
struct BClip {
  bool container_tc;
  bool camera_ltc;
  double level_db;
  double starts_s;
  bool drop_frame_2997;
  // Added to the start frame for the LTC label alone: 3 makes the sound read three frames ahead of
  // the clip's own timecode.
  int frames_off;
  bool wav_ltc;
};
constexpr BClip B_CLIPS[] = {
    {false, true, -18.0, 0.0, false, 0, false},  // LTC instead of container timecode
    {false, true, -18.0, 1.5, false, 0, false},  // the box plugged in late
    {false, true, -40.0, 0.0, false, 0, false},  // a quiet feed
    {false, true, -18.0, 0.0, true, 0, false},   // 29.97 drop-frame
    {true, true, -18.0, 0.0, false, 3, false},   // container timecode and LTC disagree
    {true, false, 0.0, 0.0, false, 0, true},     // the recorder's WAV carries the LTC
};

}  // namespace

void plan_b_camera(Plan& plan, Rng& rng) {
  std::int64_t free_from = 0;  // samples since midnight
  for (const Clip& c : plan.clips)
    free_from = std::max(free_from, c.camera_start_sample() + c.camera_samples());
  int k = 0;
  for (const BClip& b : B_CLIPS) {
    Clip c;
    c.index = static_cast<int>(plan.clips.size());
    c.day = 2;
    c.key = fmt::format("B002C{:03}", ++k);
    c.path = fs::path("Day2") / fmt::format("{}_261215_R2CD.mov", c.key);
    if (b.drop_frame_2997) {
      c.fps_num = 30000;
      c.drop_frame = true;
    }
    // Labels count 30 frames a second even though 29.97 are shot.
    const int timebase = b.drop_frame_2997 ? 30 : TIMEBASE;
    // Whole frames; at 29.97 multiples of 5, which last whole samples.
    const int step = b.drop_frame_2997 ? 5 : 1;
    // Rounds to whole steps: 10 s at 29.97 is 299.7 frames, or 59.94 steps, which becomes 60 steps
    // and 300 frames.
    c.frames = static_cast<int>(std::lround(plan.options.seconds * c.fps() / step)) * step;
    const std::int64_t gap = (rng.integer(60, 180) + 1) * std::int64_t{SR};
    // The divisions round down by less than one step, at most 5 frames or 0.17 s. The extra second
    // in the gap covers that, so at least 60 s stay free before the clip.
    c.start_frame =
        ((free_from + gap) * c.fps_num / (std::int64_t{SR} * c.fps_den) / step + rng.integer(0, 5)) * step;
    c.timecode = label_text(label_of(c.start_frame, timebase, c.drop_frame));
    c.has_tc = b.container_tc;
    free_from = c.camera_start_sample() + c.camera_samples();
    plan_take(c, rng);
    plan_recording(c, c.index, rng);
    c.wav_ltc = b.wav_ltc;
    if (b.camera_ltc) {
      c.camera_ltc = CameraLtc{label_text(label_of(c.start_frame + b.frames_off, timebase, c.drop_frame)),
                               b.frames_off, b.level_db, b.starts_s};
    }
    plan.clips.push_back(c);
  }
}

void plan_recorder_ltc(Plan& plan) {
  const auto off = static_cast<std::int64_t>(std::lround(RECORDER_CLOCK_OFF_S * SR));
  for (const int i : {RECORDER_LTC_CLIP, RECORDER_SPLIT_CLIP}) {
    // A shoot with too few clips goes without these recorders.
    if (i >= static_cast<int>(plan.clips.size())) continue;
    Clip& c = plan.clips[static_cast<std::size_t>(i)];
    c.wav_ltc = true;
    c.wav_clock_off_samples = off;
    if (i == RECORDER_SPLIT_CLIP) {
      c.wav_split = true;
      // Only the stem changes: X.WAV becomes X_Tr1.WAV in the same folder.
      c.wav_path =
          c.wav_path.parent_path() / (c.wav_path.stem().string() + "_Tr1" + c.wav_path.extension().string());
    }
  }
}

}  // namespace demo
