// The analysis stage: for every clip a sheet row names (or the matcher adds)
// it reuses the clip's cache entry when that still describes the files, and
// otherwise analyses the clip on a pool of worker threads. The stage plans
// (plan.hpp), runs the pool (clip_pool.hpp) and sums up; one clip's analysis
// is the line of stages in clip/analyze_clip.hpp. Log lines come only from
// the calling thread; progress goes to an optional callback.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/clip/analyze_clip.hpp"
#include "tavel/analysis/clip_pool.hpp"
#include "tavel/analysis/evidence.hpp"
#include "tavel/analysis/picture/edge_motion.hpp"
#include "tavel/analysis/picture/judge.hpp"
#include "tavel/analysis/picture/vision.hpp"
#include "tavel/analysis/plan.hpp"
#include "tavel/analysis/shard.hpp"
#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/sound/placement.hpp"
#include "tavel/analysis/sound/sync_check.hpp"
#include "tavel/analysis/sync_record.hpp"
#include "tavel/intake/scan.hpp"
#include "tavel/media/probe.hpp"
#include "tavel/timing/timecode.hpp"
#include "tavel/util/log.hpp"

namespace tavel::analysis {

inline constexpr std::array<std::string_view, 4> JUDGES = {"edge", "none", "api", "fused"};
inline constexpr std::string_view DEFAULT_JUDGE = "edge";
inline constexpr std::string_view FRAMES_DIRNAME = "frames";

struct AnalyzeSummary {
  std::vector<std::string> analyzed;  // sorted
  std::vector<std::string> skipped;   // in row order
  double elapsed_s = 0.0;
  std::int64_t vision_calls = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  // US dollars; absent for the judge "api" with a model without a price.
  std::optional<double> cost_usd = 0.0;
};

// Analysis was stopped from outside (the user pressed Ctrl-C); entries of the
// clips that had finished are saved, nothing else is.
class AnalyzeCancelled : public std::runtime_error {
 public:
  AnalyzeCancelled() : std::runtime_error("analysis cancelled") {}
};

// The judge label stored in the cache: analyzer_key() for "edge",
// fused_analyzer_key() for "fused", else the name, followed by ":" and the
// model for judges other than "none".
std::string analyzer_name(std::string_view judge_name, const std::optional<std::string>& model);

struct AnalyzeOptions {
  std::string judge_name = std::string(DEFAULT_JUDGE);
  std::string vision_model = std::string(DEFAULT_MODEL);
  bool force = false;
  // Clips analysed side by side; nothing: as many as the machine's processors
  // and memory allow (default_workers in workers.hpp).
  std::optional<int> workers;
  // One of SYNC_TRUSTS.
  std::string sync_trust = std::string(DEFAULT_SYNC_TRUST);
  bool sync_check = true;
  // LTC_AUTO: read LTC from the clips' sound; LTC_OFF: never.
  std::string ltc = std::string(LTC_AUTO);
  // By default log lines go to standard output.
  Log log;
  ProgressFn progress;
  // Set from outside (a signal handler may set it) to stop the stage: clips
  // not yet started are dropped, running media tools are ended, and the
  // stage throws AnalyzeCancelled once the running clips have returned.
  const std::atomic<bool>* cancel = nullptr;
  // Only this shard's part of the clips is looked at (see shard.hpp); the
  // others are left to the processes of the other shards.
  std::optional<Shard> shard;
};

// The stage. Problems of the material never stop it: a clip file that cannot
// be probed or read gets an entry flagged MEDIA_UNREADABLE, a WAV that cannot
// be probed is left out with a note, an entry that cannot be saved is noted
// on its clip. Throws StopError with the user's message for a judge name not
// in JUDGES, a sync trust not in SYNC_TRUSTS, an unusable vision judge, and a
// clip whose analysis failed otherwise (a media tool missing, the output
// folder; after the other clips have finished and saved their entries);
// AnalyzeCancelled when `cancel` was set.
AnalyzeSummary analyze(const intake::Sources& sources, const std::filesystem::path& out, double fps,
                       const AnalyzeOptions& options = {});

}  // namespace tavel::analysis
