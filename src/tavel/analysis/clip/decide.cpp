#include "tavel/analysis/clip/decide.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace tavel::analysis {

std::optional<std::int64_t> decoded_frames(const std::vector<PictureRead>& reads, double clip_fps,
                                           std::int64_t nb_frames) {
  if (!(clip_fps > 0) || nb_frames <= 0) return std::nullopt;
  const double duration = static_cast<double>(nb_frames) / clip_fps;
  constexpr double STEP = 1.0 / SAMPLE_FPS;
  bool reaches_end = false;
  std::optional<double> last_decoded;  // the time the last frame decoded shows
  for (const PictureRead& r : reads) {
    reaches_end = reaches_end || r.window.start + r.window.length >= duration - STEP;
    if (r.frames > 0) {
      const double last = r.window.start + (r.frames - 1) * STEP;
      last_decoded = std::max(last_decoded.value_or(last), last);
    }
  }
  const double picture_end = last_decoded ? *last_decoded + STEP : 0.0;
  if (!reaches_end || picture_end >= duration - CUT_SHORT_S) return std::nullopt;
  if (!last_decoded) return 0;
  // Every frame up to the one the last sample showed decodes.
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(*last_decoded * clip_fps)) + 1, 0,
                                  nb_frames);
}

std::string cut_short_note(std::int64_t decoded, std::int64_t claimed) {
  return fmt::format(
      "映像が途中で切れている: 読めるのは {} フレーム（ファイルの記載は {} フレーム）、読める分だけを使う",
      decoded, claimed);
}

ScanFunction scan_fn(const fs::path& clip, double clip_fps, const media::VideoInfo& video,
                     ClipProgress& progress, GreyReads& ahead, EvidenceCapture& capture,
                     std::vector<PictureRead>& reads) {
  const double duration = clip_fps > 0 ? static_cast<double>(video.nb_frames) / clip_fps : 0.0;
  auto calls = std::make_shared<int>(0);
  return [clip, duration, &progress, &ahead, &capture, &reads, calls](double t0, double t1) {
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
    KeptFrames frames = scan->take_frames();
    reads.push_back({window, frames.count});
    capture.keep_frames(std::move(frames), window.start);
    capture.keep_scores(scores);
    if (!counted) progress.finish(phase);
    return scores;
  };
}

FusedReads::FusedReads(fs::path clip, double duration_s, ClipProgress& progress, GreyReads& ahead)
    : clip_(std::move(clip)), windows_(judge_windows(duration_s)), progress_(progress), ahead_(ahead) {}

FrameStack FusedReads::read(double start, double duration) {
  FrameStack frames = read_stretch(start, duration);
  reads_.push_back({{start, duration}, frames.count});
  return frames;
}

FrameStack FusedReads::read_stretch(double start, double duration) {
  // A read made ahead was counted with the read that made it.
  if (std::optional<FrameStack> frames = ahead_.take({start, duration})) return std::move(*frames);
  // The head is read forward from the clip's start, the tail backward from
  // its end, and the head's reads end before the tail's window begins.
  const int phase = start > 0.0 && start >= windows_[1].start - 1e-9 ? 1 : 0;
  const std::string_view name = phase == 0 ? "head" : "tail";
  if (phase_ == 0 && phase == 1) progress_.finish("head");
  phase_ = phase;
  ReadProgress within;
  if (progress_.on()) {
    // Seconds of the window read before this read, on the side it is read from.
    const ReadWindow& window = windows_[phase];
    const double before =
        phase == 0 ? start - window.start : window.start + window.length - (start + duration);
    within = [report = progress_.within(name), before, total = window.length](double done, double) {
      report(std::min(before + done, total), total);
    };
  }
  return read_gray(clip_, start, duration, SAMPLE_FPS, WIDTH, within);
}

void FusedReads::finish() {
  if (phase_ == 0) progress_.finish("head");
  if (phase_ >= 0) progress_.finish("tail");
  phase_ = 2;
}

namespace {

// One decision on the clip as `read` has it; the judge's picture reads go to `reads`.
ClipDecision judge_clip(const fs::path& video, const std::string& key, ClipRead& read, ClipJudge judge,
                        const fs::path& frames_dir, ClipProgress& progress,
                        const std::vector<Onset>& recorder, std::vector<PictureRead>& reads) {
  const media::VideoInfo& v = read.video;
  const double clip_fps = read.clip_fps;
  const std::vector<Onset>& onsets = read.onsets;
  ClipDecision out;
  SlateResult& slate = out.slate;
  EvidenceCapture capture;
  if (judge.picture == "edge") {
    slate = detect_edge(video, clip_fps, v.nb_frames, static_cast<std::int64_t>(onsets.size()),
                        scan_fn(video, clip_fps, v, progress, read.ahead, capture, reads));
  } else if (judge.picture == "fused") {
    FusedReads fused(video, clip_fps > 0 ? static_cast<double>(v.nb_frames) / clip_fps : 0.0, progress,
                     read.ahead);
    slate = detect_fused(
        video, clip_fps, v.nb_frames, onsets, v.audio_channels > 0,
        [&fused](double start, double duration) { return fused.read(start, duration); },
        [&capture](KeptFrames frames, double start) { capture.keep_frames(std::move(frames), start); },
        recorder);
    fused.finish();
    reads = fused.reads();
  } else {
    slate = detect(video, key, onsets, clip_fps, v.nb_frames, frames_dir, judge.object);
    progress.finish("head");
    progress.finish("tail");
  }
  out.evidence = picture_evidence(capture, slate, clip_fps, v.nb_frames, video);
  return out;
}

}  // namespace

ClipDecision decide_clip(const fs::path& video, const std::string& key, ClipRead& read, ClipJudge judge,
                         const fs::path& frames_dir, ClipProgress& progress,
                         const std::vector<Onset>& recorder) {
  std::vector<PictureRead> reads;
  ClipDecision decision = judge_clip(video, key, read, judge, frames_dir, progress, recorder, reads);
  const auto decoded = decoded_frames(reads, read.clip_fps, read.video.nb_frames);
  if (!decoded) return decision;
  read.notes.push_back(cut_short_note(*decoded, read.video.nb_frames));
  read.video.nb_frames = *decoded;
  // The phases were reported with the first decision; this one reads only what decodes.
  ClipProgress unreported;
  std::vector<PictureRead> again;
  return judge_clip(video, key, read, judge, frames_dir, unreported, recorder, again);
}

}  // namespace tavel::analysis
