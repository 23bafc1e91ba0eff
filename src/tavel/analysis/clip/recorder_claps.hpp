// The claps of the recorder for the fused judge: where the camera's own
// microphone is too far from the board to hear its sticks, the recorder's
// microphone usually hears them, and its placement puts them on the clip.
#pragma once

#include <vector>

#include "tavel/analysis/clip/sync.hpp"
#include "tavel/analysis/picture/slate.hpp"
#include "tavel/analysis/sound/audio.hpp"
#include "tavel/timing/timecode.hpp"

namespace tavel::analysis {

// Whether the fused decision `slate` set an end's board aside for want of a
// camera clap (with camera sound: without it no clap is asked for).
bool wants_recorder_claps(const SlateResult& slate);

// The claps the placed WAV of `sync` hears over a clip of `duration_s`, on
// the clip's time line (rounded to 4 decimals); nothing when no WAV is placed
// or it cannot be read.
std::vector<Onset> recorder_claps(const ClipSync& sync, double duration_s, timing::Rate rate);

}  // namespace tavel::analysis
