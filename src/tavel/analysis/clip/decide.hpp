// The judge stage of a clip: the in and out points by the chosen judge, from
// the grey reads the read stage brought in where it could, and the pictures
// and scores the report shows of that decision.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavel/analysis/clip/progress.hpp"
#include "tavel/analysis/clip/read.hpp"
#include "tavel/analysis/evidence.hpp"
#include "tavel/analysis/picture/edge_motion.hpp"
#include "tavel/analysis/picture/fused.hpp"
#include "tavel/analysis/picture/judge.hpp"
#include "tavel/analysis/picture/slate.hpp"
#include "tavel/media/probe.hpp"

namespace tavel::analysis {

// How one clip's in and out points are decided: a picture judge ("edge" or
// "fused"), or `detect` with the judge object (none: sound alone).
struct ClipJudge {
  std::string_view picture = "edge";  // empty: decided by `detect`
  Judge* object = nullptr;
};

// The scan function for detect_edge: serves the reads made `ahead` (reading
// any other window itself), reports the head and tail reads to `progress`
// (when someone listens) and keeps their frames and scores in `capture`.
ScanFunction scan_fn(const std::filesystem::path& clip, double clip_fps, const media::VideoInfo& video,
                     ClipProgress& progress, GreyReads& ahead, EvidenceCapture& capture);

// The fused judge's reads of one clip of `duration_s`: serves the reads made
// `ahead`, reads any other stretch itself and reports those reads to
// `progress` as the phase "head" or "tail" they belong to.
class FusedReads {
 public:
  FusedReads(std::filesystem::path clip, double duration_s, ClipProgress& progress, GreyReads& ahead);
  FrameStack read(double start, double duration);
  // Finishes the phases of the reads made here; call once, after the last.
  void finish();

 private:
  std::filesystem::path clip_;
  std::array<ReadWindow, 2> windows_;
  ClipProgress& progress_;
  GreyReads& ahead_;
  int phase_ = -1;  // the phase of the last read made here: 0 head, 1 tail
};

// The decision and what the report shows of it.
struct ClipDecision {
  SlateResult slate;
  Evidence evidence;  // thumbnails and score series; the sound picture comes later
};

// Decides the clip `video` (whose still frames are named after `key` in
// `frames_dir`) from what `read` holds, taking its grey reads; finishes the
// phases "head" and "tail".
ClipDecision decide_clip(const std::filesystem::path& video, const std::string& key, ClipRead& read,
                         ClipJudge judge, const std::filesystem::path& frames_dir, ClipProgress& progress);

}  // namespace tavel::analysis
