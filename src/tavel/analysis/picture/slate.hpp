// The slate decision: for one clip, the frame where the take begins (in
// point) and the frame where it ends (out point), and how each was found.
// Four judges: "edge" (picture motion at the frame edges, detect_edge),
// "fused" (the board's detail in the edge bands checked against the claps,
// detect_fused), "none" (the strongest clap near each end, detect without a
// judge) and a judge object shown still frames around the clap candidates
// (detect with a judge, the vision judge in practice). Also prepares those
// still frames.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/analysis/picture/edge_motion.hpp"
#include "tavel/analysis/picture/fused.hpp"
#include "tavel/analysis/picture/fused_reads.hpp"
#include "tavel/analysis/picture/image.hpp"
#include "tavel/analysis/picture/judge.hpp"
#include "tavel/analysis/sound/audio.hpp"

namespace tavel::analysis {

inline constexpr std::array<double, 3> FRAME_OFFSETS = {-0.3, 0.0,
                                                        0.3};  // frames judged around a head candidate
inline constexpr int FULL_WIDTH = 1280;                        // width of the "full" view
inline constexpr int CROP_WIDTH = 640;         // width of the edge crops (at most the frame's own)
inline constexpr int MIN_TRUE = 2;             // head candidate confirmed with 2 of its 3 frames
inline constexpr double HEAD_RATIO = 0.3;      // head candidates and head scan: first 30 %
inline constexpr double TAIL_RATIO = 0.5;      // tail candidates: second half
inline constexpr double TAIL_MIN_GAP_S = 5.0;  // a tail candidate lies at least this long after the in point
inline constexpr double MIN_TAKE_S = 2.0;      // shorter takes lose their out point
inline constexpr double HEAD_SCAN_STEP_S = 0.5;  // spacing of the judge's head scan
inline constexpr int SCAN_BATCH = 4;             // scan times per judge call
inline constexpr int HEAD_MAX_CANDIDATES = 12;
inline constexpr int TAIL_MAX_CANDIDATES = 6;
inline constexpr int TAIL_BATCH = 4;  // tail candidates per judge call
inline constexpr std::array<std::string_view, 3> TAIL_VIEWS = {"full", "right", "left"};
inline constexpr double EDGE_RATIO_AUDIO = 0.2;  // judge "none": onsets in the first and last 20 %
inline constexpr std::string_view HEAD_FALLBACK = "head_fallback";
inline constexpr std::string_view FALLBACK = "fallback";
inline constexpr std::string_view VISION_METHOD = "vision";  // method of a judge that names none
inline constexpr std::string_view TOO_SHORT_FLAG = "too_short_rejected";

// One judge call.
struct Judgment {
  std::string kind;                        // "head", "scan" or "tail"
  std::vector<double> times;               // prepared frame time, or the requested one when none was prepared
  std::vector<std::optional<bool>> flags;  // slate seen; absent when the frame was not judged
  std::vector<std::string> wheres;         // where the slate is; empty when not judged
  std::optional<bool> verdict;             // "head" calls: at least MIN_TRUE flags true
  std::string error;                       // empty when the call went through

  // The middle time of a three-frame "head" call, otherwise the first time.
  double t() const;
};

// One end of the edge scan as the report keeps it (score and burst rounded
// to 4 decimals).
struct EdgePoint {
  double t = 0.0;
  double score = 0.0;
  std::string band;
  double burst = 0.0;
};

// The edge judge's scan record.
struct EdgeRecord {
  double theta = THETA;
  double pre_s = PRE_S;
  double post_s = POST_S;
  std::optional<EdgePoint> head;
  std::optional<EdgePoint> tail;
  std::optional<double> in_s;
  std::optional<double> out_s;
};

// The fused judge's record: its parameters, the evidence of each end (the
// event decided, or the strongest set aside; numbers rounded to 4 decimals)
// and the decided times.
struct FusedRecord {
  double theta = FUSED_THETA;
  double pre_s = PRE_S;
  double post_s = POST_S;
  bool sound = false;  // claps of the camera sound were there to confirm
  double noise = 0.0;  // frame-difference noise of the head, grey levels
  std::optional<BoardEvent> head;
  std::optional<BoardEvent> tail;
  std::optional<double> in_s;
  std::optional<double> out_s;
  // Frames the judge read of the head and of the tail; absent in entries
  // made before it counted them.
  std::optional<std::int64_t> head_frames;
  std::optional<std::int64_t> tail_frames;
};

// The decision for one clip; frames are the clip's own, `out_frame` exclusive.
struct SlateResult {
  std::int64_t in_frame = 0;
  std::int64_t out_frame = 0;
  std::string in_method;
  std::string out_method;
  std::vector<std::string> in_frames;   // file name of the full view at the in point
  std::vector<std::string> out_frames;  // the same at the out point
  std::int64_t candidates = 0;          // sound onsets of the clip
  std::int64_t vision_calls = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::vector<Judgment> judgments;
  std::vector<std::string> flags;
  std::vector<std::string> notes;
  std::optional<EdgeRecord> edge;    // judge "edge" only
  std::optional<FusedRecord> fused;  // judge "fused" only
};

// Makes the frame set of time t of a clip (see prepare_frames).
using FramePreparer =
    std::function<std::optional<FrameSet>(const std::filesystem::path& clip, const std::string& key, double t,
                                          double duration_s, const std::filesystem::path& frames_dir)>;

// The file name of one view of the frame at t: "{key}_t{t:07.2f}_{view}.png".
std::string frame_file_name(std::string_view key, double t, std::string_view view);

// The key that names a clip's still frames: the file-safe form of the clip
// name, followed by "~" and a hash of the name when the safe form differs
// from it. Clips whose names differ only in characters the safe form replaces
// (all-Japanese names all become "x") thus never share, or delete, each
// other's frames; plain names keep their plain frame names. Very long names
// are cut before the hash.
std::string frame_key(std::string_view clip);

// True when `name` is a frame file name made for exactly `key`.
bool is_frame_file_of(std::string_view name, std::string_view key);

// One decoded RGB picture of the clip at t, or nothing when ffmpeg gives none.
std::optional<Image> grab_frame(const std::filesystem::path& clip, double t);

// The four views of the frame at t (clamped to the clip) as PNG files in
// `frames_dir`; files that all exist already are reused without reading the
// clip. Nothing when no frame could be grabbed.
std::optional<FrameSet> prepare_frames(const std::filesystem::path& clip, const std::string& key, double t,
                                       double duration_s, const std::filesystem::path& frames_dir);

// The n onsets of largest ratio (earlier first among equals), in time order.
std::vector<Onset> strongest(const std::vector<Onset>& onsets, std::size_t n);

// Keeps the decision inside the clip and rejects out points less than
// MIN_TAKE_S after the in point (with a flag and a note).
SlateResult& clamp(SlateResult& result, std::int64_t nb_frames, double fps);

// Judge "none" (no judge object) or a judge object. `key` is the file-safe
// clip key that names the frame images. VisionUnavailable from the judge is
// not caught.
SlateResult detect(const std::filesystem::path& clip, const std::string& key, std::vector<Onset> onsets,
                   double fps, std::int64_t nb_frames, const std::filesystem::path& frames_dir,
                   Judge* judge = nullptr, const FramePreparer& preparer = prepare_frames);

// Judge "edge". Without a scan function the clip is scanned by `scan`
// without progress.
SlateResult detect_edge(const std::filesystem::path& clip, double fps, std::int64_t nb_frames,
                        std::int64_t onsets_count = 0, const ScanFunction& scan_fn = {});

// Judge "fused": the clip's claps are `onsets` and `sound` tells whether it
// has camera sound at all; `recorder` are the claps of the placed recorder
// WAV on the clip's time line, for ends no camera clap confirms. Without a
// reader the clip is read by read_gray without progress. `keep` receives the
// frames the report may show.
SlateResult detect_fused(const std::filesystem::path& clip, double fps, std::int64_t nb_frames,
                         const std::vector<Onset>& onsets, bool sound, const FrameReader& reader = {},
                         const FrameKeeper& keep = {}, const std::vector<Onset>& recorder = {});

}  // namespace tavel::analysis
