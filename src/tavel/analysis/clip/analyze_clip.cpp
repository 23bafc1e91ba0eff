/*
 * Runs one clip through reading, LTC search, decision, sync and sound picture, and packs the
 * results into a cache entry. One ClipRead passes through the stages and is changed on the way:
 * decide_clip can lower its frame count and add a note, so the sync must come after it. The
 * decision and sync are settled together, with at most one second round when the recorder's claps
 * move a point.
 */
#include "tavel/analysis/clip/analyze_clip.hpp"

#include <chrono>
#include <system_error>
#include <vector>

#include "tavel/analysis/clip/ltc.hpp"
#include "tavel/analysis/clip/recorder_claps.hpp"
#include "tavel/util/clock.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {
namespace {

using Clock = std::chrono::steady_clock;

// Still images of an earlier analysis of this clip, and of no other clip.
void remove_old_frames(const fs::path& frames_dir, const std::string& key) {
  std::error_code ec;
  if (!fs::is_directory(frames_dir, ec)) return;
  for (auto it = fs::directory_iterator(frames_dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (is_frame_file_of(it->path().filename().native(), key)) {
      // A separate error code keeps a failed delete from ending the loop, whose condition tests
      // ec.
      std::error_code remove_ec;
      fs::remove(it->path(), remove_ec);
    }
  }
}

}  // namespace

Record analyze_clip(const std::string& clip, const fs::path& video, const std::optional<fs::path>& wav,
                    const std::string& audio_ref, timing::Rate rate, ClipJudge judge,
                    const std::string& label, const fs::path& frames_dir, WavProbes* probes,
                    const ClipReport& report, const SyncPolicy& policy) {
  const auto start = Clock::now();
  ClipProgress progress(report);
  std::optional<WavProbes> own_probes;
  // Without shared probes, a local set with no paths is used; it lives in own_probes because the
  // pointer is needed until the record is made.
  if (!probes) probes = &own_probes.emplace(std::vector<fs::path>{});
  const std::string key = frame_key(clip);
  remove_old_frames(frames_dir, key);
  const bool audio_empty = audio_ref.empty();

  const ClipReadRequest request{video,
                                wav,
                                audio_empty,
                                rate,
                                judge.picture == "edge" || judge.picture == "fused",
                                judge.picture == "edge",
                                policy,
                                frames_dir / (key + "_sync")};
  ClipRead read = read_clip(request, *probes, progress);
  const int channel_count = read.video.audio_channels;
  const std::optional<CameraLtc> ltc =
      read_clip_ltc(read, policy.check, [&video, channel_count](int sr, const std::vector<int>& keep) {
        return media::read_mono_of(video, sr, channel_count, keep);
      });
  ClipDecision decision = decide_clip(video, key, read, judge, frames_dir, progress);
  ClipSync sync = sync_clip(read, wav, audio_empty, decision.slate, rate, policy, *probes);
  if (wants_recorder_claps(decision.slate)) {
    // The camera did not hear the board's clap; the placed recorder may
    // have. The placement comes after the decision it checks, so a decision
    // the recorder's claps change is placed again.
    const double duration_s =
        read.clip_fps > 0 ? static_cast<double>(read.video.nb_frames) / read.clip_fps : 0.0;
    // The duration uses the frame count decide_clip may have lowered: 1500 frames at 25 fps give
    // 60 s, and a rate of 0 gives 0 s.
    const std::vector<Onset> recorder = recorder_claps(sync, duration_s, rate);
    if (!recorder.empty()) {
      ClipProgress unreported;
      ClipDecision again = decide_clip(video, key, read, judge, frames_dir, unreported, recorder);
      // Only the two points count: if both stay the same, the first decision is kept whole, with
      // its evidence, and the sync still fits it.
      if (again.slate.in_frame != decision.slate.in_frame ||
          again.slate.out_frame != decision.slate.out_frame) {
        decision = std::move(again);
        sync = sync_clip(read, wav, audio_empty, decision.slate, rate, policy, *probes);
      }
    }
  }
  // Comes after the last possible sync_clip, since a second placement replaces the whole ClipSync.
  name_tc_source(sync.sync, ltc);
  progress.finish("sync");
  add_clip_sound_picture(decision.evidence, read, sync, decision.slate, rate);

  const ClipRun run{label, util::now_jst("%Y-%m-%dT%H:%M:%S+09:00"),
                    std::chrono::duration<double>(Clock::now() - start).count(), audio_empty,
                    probes->paths()};
  Record record = record_clip(clip, rate, read, std::move(decision), std::move(sync), run);
  record.ltc = ltc;
  // Set even when no LTC was found, so an entry without ltc still tells whether the search was on.
  record.ltc_mode = std::string(policy.ltc ? LTC_AUTO : LTC_OFF);
  return record;
}

}  // namespace tavel::analysis
