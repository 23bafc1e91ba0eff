// How the fused judge reads a clip. The boards sit at the clip's ends, so the
// head is read forward from the clip's start and the tail backward from its
// end, a chunk at a time, each only until its end is decided (its event found
// with the frames around it, and with sound its clap) or no clap is left that
// could decide it; never beyond the stretches the edge judge reads. The
// frames' features are kept; of the frames only those the report may show.
#pragma once

#include <functional>
#include <vector>

#include "tavel/analysis/picture/edge_motion.hpp"
#include "tavel/analysis/picture/fused.hpp"
#include "tavel/analysis/sound/audio.hpp"

namespace tavel::analysis {

// Seconds of picture one read brings at most, unless the stretch left is
// under one and a half of them: then it is read whole.
inline constexpr double FUSED_CHUNK_S = 10.0;

// Reads the grey frames from `start` for `duration` seconds.
using FrameReader = std::function<FrameStack(double start, double duration)>;
// Takes some frames of one read whose frame k shows start + k / SAMPLE_FPS.
using FrameKeeper = std::function<void(KeptFrames frames, double start)>;

// The reads of the head window, in order: forward from its start.
std::vector<ReadWindow> head_chunks(const ReadWindow& window);
// The reads of the tail window, in order: backward from its end. All but
// the first start on the grid of frames counted back from the window's end.
std::vector<ReadWindow> tail_chunks(const ReadWindow& window);

// Whether the judge reads both windows of a clip of `duration_s` whole, one
// read each: then a read made ahead of the judge can bring them.
bool fused_reads_whole(double duration_s);

// Reads the head (at most the first 30 % of the clip and the 3 s after) and
// then the tail (at most its second half), the stretches the edge judge
// reads, and decides. `sound` tells whether the clip has camera sound;
// `onsets` are its claps, and `recorder` those of the placed recorder WAV on
// the clip's time line, which count only where no camera clap pairs. `keep`,
// when given, receives the frames the report may show: the first of the head
// and the last of the tail, and those around each end's event, the in point
// and the out point.
FusedDecision decide_fused(double duration_s, const FrameReader& read, const std::vector<Onset>& onsets,
                           bool sound, const FrameKeeper& keep = {}, const std::vector<Onset>& recorder = {});

}  // namespace tavel::analysis
