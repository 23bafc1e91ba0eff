// The record stage of a clip: its cache entry, made from the records of the
// stages before it. The notes come in the order the stages made them: the
// read's (frame rate, no sound), the judge's, then the sync's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/clip/decide.hpp"
#include "tavel/analysis/clip/read.hpp"
#include "tavel/analysis/clip/sync.hpp"
#include "tavel/timing/timecode.hpp"

namespace tavel::analysis {

// What the record says of the run rather than of the clip.
struct ClipRun {
  std::string label;        // the judge label
  std::string analyzed_at;  // ISO 8601 in JST
  double elapsed_s = 0.0;
  bool wav_auto = false;                          // the row names no WAV
  std::vector<std::filesystem::path> audio_wavs;  // every WAV of the project, sorted
};

// The entry of `clip` (fingerprints of its files are taken now).
Record record_clip(const std::string& clip, timing::Rate rate, const ClipRead& read, ClipDecision decision,
                   ClipSync sync, const ClipRun& run);

}  // namespace tavel::analysis
