// One clip's analysis as a short line of stages, each a function in its own
// file of this folder that takes the records of the stages before it and
// returns its own:
//
//   read_clip          (read.hpp)           probe and one ffmpeg run → ClipRead
//   read_clip_ltc      (ltc.hpp)            LTC in the sound: timecode, camera sound → ClipRead, CameraLtc
//   decide_clip        (decide.hpp)         in and out points by the judge → ClipDecision
//   sync_clip          (sync.hpp)           the WAV, its placement and check → ClipSync
//   add_clip_sound_picture (sound_picture.hpp)  the report's sound picture → ClipDecision::evidence
//   record_clip        (record.hpp)         the cache entry → Record
//
// Adding a stage: write it in a file of its own here, as a function of the
// records it reads that returns (or adds to) a record, with tests on plain
// records; then call it in analyze_clip between the stages whose records it
// reads and those that read what it learns. A stage that learns from the
// camera's sound already decoded (ClipRead::sound, at 48 kHz, from the
// clip's start) goes right after read_clip, where it can still change what
// the judge and the sync see (the clip's timecode in ClipRead::video, the
// claps in ClipRead::onsets). Nothing is shared between clips but the
// WavProbes; a stage runs on the clip's worker thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/clip/decide.hpp"
#include "tavel/analysis/clip/progress.hpp"
#include "tavel/analysis/clip/read.hpp"
#include "tavel/analysis/clip/record.hpp"
#include "tavel/analysis/clip/sound_picture.hpp"
#include "tavel/analysis/clip/sync.hpp"
#include "tavel/analysis/clip/wav_probes.hpp"
#include "tavel/analysis/sound/placement.hpp"
#include "tavel/timing/timecode.hpp"

namespace tavel::analysis {

// Analyses one clip on the calling thread and returns its cache entry, which
// the caller saves. `wav` is the named WAV's path (absent when the row names
// none or names one the project does not hold); `audio_ref` is the row's
// 音声ファイル text. Media failures of the clip itself propagate.
Record analyze_clip(const std::string& clip, const std::filesystem::path& video,
                    const std::optional<std::filesystem::path>& wav, const std::string& audio_ref,
                    timing::Rate rate, ClipJudge judge, const std::string& label,
                    const std::filesystem::path& frames_dir, WavProbes* probes = nullptr,
                    const ClipReport& report = {}, const SyncPolicy& policy = {});

}  // namespace tavel::analysis
