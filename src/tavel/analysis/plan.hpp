// The planning of one analysis run: which clips it looks at (every clip a
// sheet row names, or the matcher adds, once; only this shard's), and of
// those which reuse their cache entry and which are analysed, and why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tavel/analysis/shard.hpp"
#include "tavel/analysis/sound/ltc.hpp"
#include "tavel/intake/match.hpp"

namespace tavel::analysis {

// One clip to analyse.
struct ClipJob {
  std::string clip;
  std::filesystem::path video;
  std::optional<std::filesystem::path> wav;  // the named WAV the project holds
  std::string audio_ref;                     // the row's 音声ファイル text
};

// What decides whether an entry still serves.
struct ReuseRules {
  std::string label;  // the judge label
  double fps = 0.0;   // the sequence rate's
  bool force = false;
  bool sync_check = true;  // a mismatch found by the check depends on the trust
  std::string sync_trust;
  std::string ltc{LTC_AUTO};                // LTC_AUTO or LTC_OFF
  std::vector<std::filesystem::path> wavs;  // every WAV of the project, sorted
};

struct AnalysisPlan {
  std::vector<ClipJob> queue;                 // to analyse, in row order
  std::vector<std::string> skipped;           // reused, in row order
  std::vector<std::string> lines;             // one log line per clip looked at, in row order
  std::optional<std::set<std::string>> mine;  // with a shard: its clips
  std::int64_t elsewhere = 0;                 // clips of the other shards
};

// The plan for the rows of `matched`, entries read from `cache_dir` (none
// with `force`). A file whose entry says it holds no picture is no clip: it
// is neither reused nor analysed, only named in `lines`.
AnalysisPlan plan_clips(const intake::Matched& matched, const std::filesystem::path& cache_dir,
                        const ReuseRules& rules, const std::optional<Shard>& shard);

}  // namespace tavel::analysis
