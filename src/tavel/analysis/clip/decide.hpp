// The judge stage of a clip: the in and out points by the chosen judge, from
// the grey reads the read stage brought in where it could, and the pictures
// and scores the report shows of that decision.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One read of the judge: the stretch it asked for and the frames it brought.
struct PictureRead {
  ReadWindow window;
  int frames = 0;  // at SAMPLE_FPS, the first at window.start
};

// How far before the container's length a read that reaches the clip's end
// may stop before the picture counts as cut short (a card copy broken off):
// a whole read to the end stops within a sample or two of it.
inline constexpr double CUT_SHORT_S = 1.0;

// The frames a clip claiming `nb_frames` at `clip_fps` really holds, when
// a read that reaches its end stopped more than CUT_SHORT_S before it: the
// frames up to the last one any read decoded (at most a sample, 1/SAMPLE_FPS
// s, fewer than decode). Nothing when the picture lasts, or no read reached
// the end (judges that read no picture).
std::optional<std::int64_t> decoded_frames(const std::vector<PictureRead>& reads, double clip_fps,
                                           std::int64_t nb_frames);

// The note on such a clip.
std::string cut_short_note(std::int64_t decoded, std::int64_t claimed);

// The scan function for detect_edge: serves the reads made `ahead` (reading
// any other window itself), reports the head and tail reads to `progress`
// (when someone listens), keeps their frames and scores in `capture` and
// adds each read to `reads`.
ScanFunction scan_fn(const std::filesystem::path& clip, double clip_fps, const media::VideoInfo& video,
                     ClipProgress& progress, GreyReads& ahead, EvidenceCapture& capture,
                     std::vector<PictureRead>& reads);

// The fused judge's reads of one clip of `duration_s`: serves the reads made
// `ahead`, reads any other stretch itself and reports those reads to
// `progress` as the phase "head" or "tail" they belong to.
class FusedReads {
 public:
  FusedReads(std::filesystem::path clip, double duration_s, ClipProgress& progress, GreyReads& ahead);
  FrameStack read(double start, double duration);
  // Finishes the phases of the reads made here; call once, after the last.
  void finish();
  const std::vector<PictureRead>& reads() const { return reads_; }

 private:
  FrameStack read_stretch(double start, double duration);

  std::filesystem::path clip_;
  std::array<ReadWindow, 2> windows_;
  ClipProgress& progress_;
  GreyReads& ahead_;
  int phase_ = -1;  // the phase of the last read made here: 0 head, 1 tail
  std::vector<PictureRead> reads_;
};

// The decision and what the report shows of it.
struct ClipDecision {
  SlateResult slate;
  Evidence evidence;  // thumbnails and score series; the sound picture comes later
};

// Decides the clip `video` (whose still frames are named after `key` in
// `frames_dir`) from what `read` holds, taking its grey reads; finishes the
// phases "head" and "tail". When the picture judge's reads show the picture
// cut short (decoded_frames), the clip is what decodes: `read` gets the note
// and the frame count, and the judge decides again on them. `recorder` are
// the claps of the placed recorder WAV on the clip's time line, which the
// fused judge pairs where no camera clap does.
ClipDecision decide_clip(const std::filesystem::path& video, const std::string& key, ClipRead& read,
                         ClipJudge judge, const std::filesystem::path& frames_dir, ClipProgress& progress,
                         const std::vector<Onset>& recorder = {});

}  // namespace tavel::analysis
