/*
 * Walks the matched rows once and sorts each clip into the queue, the reused list, the count for
 * other shards, or a log line alone. An entry is loaded only after the shard test, so clips of
 * other shards cost no load in this loop. Reuse is decided by a chain of checks that stops at the
 * first reason found; that text ends up in the clip's log line, and no reason means the entry
 * serves.
 */
#include "tavel/analysis/plan.hpp"

#include <string_view>

#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/clip/ltc.hpp"
#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/sound/placement.hpp"
#include "tavel/intake/sheet.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {
namespace {

constexpr std::string_view AUDIO_COLUMN = "音声ファイル";

// Why the clip is analysed; nothing when its entry serves.
std::optional<std::string> analyse_reason(const std::optional<Record>& entry, const fs::path& video,
                                          const std::optional<fs::path>& wav, const std::string& audio_ref,
                                          const ReuseRules& rules) {
  if (rules.force) return "--force";
  // A file that could not be read is tried again: a card still being
  // copied or a passing fault of the machine reads the next time.
  if (entry && entry->version == VERSION && is_unreadable(*entry)) return "前回は読めなかった";
  std::optional<std::string> reason =
      stale_reason(entry, video, wav, rules.label, rules.fps, audio_ref.empty(), rules.wavs);
  // From here on `entry` is dereferenced unchecked, which relies on stale_reason giving a reason
  // whenever there is no entry.
  if (!reason) reason = ltc_stale_reason(*entry, rules.ltc);
  if (!reason && rules.sync_check) reason = trust_stale_reason(*entry, rules.sync_trust);
  if (!reason && rules.sync_check) reason = check_stale_reason(*entry);
  if (!reason) reason = partial_stale_reason(*entry);
  if (!reason) reason = sound_stale_reason(*entry, sound_key());
  return reason;
}

}  // namespace

AnalysisPlan plan_clips(const intake::Matched& matched, const fs::path& cache_dir, const ReuseRules& rules,
                        const std::optional<Shard>& shard) {
  AnalysisPlan plan;
  if (shard) plan.mine = clips_of(shard_items(matched), *shard);
  std::set<std::string> seen;
  for (const auto& row : matched.rows) {
    const std::string clip = intake::clip(row);
    if (clip.empty()) continue;
    const auto video = intake::video_for(matched, row);
    // A row without video is passed over before its clip is marked seen, so a later row of the
    // same clip can still supply the media.
    if (!video || seen.count(clip)) continue;
    // Marked before the shard test so that repeats count once: two rows of one clip in another
    // shard add 1 to `elsewhere`, not 2.
    seen.insert(clip);
    if (plan.mine && !plan.mine->count(clip)) {
      ++plan.elsewhere;
      continue;
    }
    // WAV and audio text come from the clip's first row with video; later rows of that clip are
    // ignored.
    const auto wav = intake::wav_for(matched, row);
    const std::string audio_ref = intake::get(row, AUDIO_COLUMN);
    const auto entry = rules.force ? std::nullopt : load(cache_dir, clip);
    if (holds_no_picture(entry, *video)) {
      // Known from an earlier run: no clip, and nothing to probe again.
      plan.lines.push_back("[" + clip + "] " + no_picture_note(*video));
      continue;
    }
    const std::optional<std::string> reason = analyse_reason(entry, *video, wav, audio_ref, rules);
    if (!reason) {
      plan.skipped.push_back(clip);
      plan.lines.push_back("[" + clip + "] スキップ（cache が素材と一致）");
    } else {
      plan.queue.push_back({clip, *video, wav, audio_ref});
      plan.lines.push_back("[" + clip + "] 解析する（" + *reason + "）");
    }
  }
  return plan;
}

}  // namespace tavel::analysis
