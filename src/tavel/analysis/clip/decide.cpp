#include "tavel/analysis/clip/decide.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace tavel::analysis {

ScanFunction scan_fn(const fs::path& clip, double clip_fps, const media::VideoInfo& video,
                     ClipProgress& progress, GreyReads& ahead, EvidenceCapture& capture) {
  const double duration = clip_fps > 0 ? static_cast<double>(video.nb_frames) / clip_fps : 0.0;
  auto calls = std::make_shared<int>(0);
  return [clip, duration, &progress, &ahead, &capture, calls](double t0, double t1) {
    // decide() scans the head first and the tail second.
    const std::string_view phase = (*calls)++ == 0 ? "head" : "tail";
    const ReadWindow window = scan_window(t0, t1, duration);
    std::vector<double> times = scan_times(t0, t1, SCAN_STEP_S);
    std::optional<EdgeScan> scan = ahead.take_scan(window, times);
    // A read made ahead was counted with the read that made it.
    const bool counted = scan.has_value();
    if (!scan) {
      scan =
          scan_read(clip, window, std::move(times), progress.on() ? progress.within(phase) : ReadProgress{});
    }
    auto scores = scan->scores();
    capture.keep_frames(scan->take_frames(), window.start);
    capture.keep_scores(scores);
    if (!counted) progress.finish(phase);
    return scores;
  };
}

FrameReader frame_reader(const fs::path& clip, ClipProgress& progress, GreyReads& ahead,
                         EvidenceCapture& capture) {
  auto calls = std::make_shared<int>(0);
  return [clip, &progress, &ahead, &capture, calls](double start, double duration) {
    // decide_fused() reads the head first and the tail second.
    const std::string_view phase = (*calls)++ == 0 ? "head" : "tail";
    std::optional<FrameStack> frames = ahead.take({start, duration});
    const bool counted = frames.has_value();  // with the read that made it
    if (!frames) {
      frames = read_gray(clip, start, duration, SAMPLE_FPS, WIDTH,
                         progress.on() ? progress.within(phase) : ReadProgress{});
    }
    capture.keep_frames(*frames, std::max(0.0, start));
    if (!counted) progress.finish(phase);
    return std::move(*frames);
  };
}

ClipDecision decide_clip(const fs::path& video, const std::string& key, ClipRead& read, ClipJudge judge,
                         const fs::path& frames_dir, ClipProgress& progress) {
  const media::VideoInfo& v = read.video;
  const double clip_fps = read.clip_fps;
  const std::vector<Onset>& onsets = read.onsets;
  ClipDecision out;
  SlateResult& slate = out.slate;
  EvidenceCapture capture;
  if (judge.picture == "edge") {
    slate = detect_edge(video, clip_fps, v.nb_frames, static_cast<std::int64_t>(onsets.size()),
                        scan_fn(video, clip_fps, v, progress, read.ahead, capture));
  } else if (judge.picture == "fused") {
    slate = detect_fused(video, clip_fps, v.nb_frames, onsets, v.audio_channels > 0,
                         frame_reader(video, progress, read.ahead, capture));
  } else {
    slate = detect(video, key, onsets, clip_fps, v.nb_frames, frames_dir, judge.object);
    progress.finish("head");
    progress.finish("tail");
  }
  out.evidence = picture_evidence(capture, slate, clip_fps, v.nb_frames, video);
  return out;
}

}  // namespace tavel::analysis
