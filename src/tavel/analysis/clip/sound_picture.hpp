// The evidence stage of a clip: the report's sound picture, the camera sound
// beside the placed WAV around the first clap, from the samples the read and
// sync stages hold where they can.
#pragma once

#include "tavel/analysis/clip/read.hpp"
#include "tavel/analysis/clip/sync.hpp"
#include "tavel/analysis/evidence.hpp"
#include "tavel/analysis/picture/slate.hpp"
#include "tavel/timing/timecode.hpp"

namespace tavel::analysis {

// Adds the sound picture (or the reason there is none) to `evidence`.
void add_clip_sound_picture(Evidence& evidence, const ClipRead& read, const ClipSync& sync,
                            const SlateResult& slate, timing::Rate rate);

}  // namespace tavel::analysis
