// The sync stage of a clip: which WAV belongs to it (the named one, or the
// one timecode chooses when the row names none), where it falls on the
// picture, and the check of that placement against the camera's own sound,
// reading the WAV from what the read stage brought in where it can.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/clip/read.hpp"
#include "tavel/analysis/clip/wav_probes.hpp"
#include "tavel/analysis/picture/slate.hpp"
#include "tavel/analysis/sound/placement.hpp"
#include "tavel/analysis/sound/sync_check.hpp"
#include "tavel/analysis/sync_record.hpp"
#include "tavel/timing/timecode.hpp"

namespace tavel::analysis {

// Stretches of the WAV at SYNC_SR, each read on its own from the file.
StretchReader wav_reader(const std::filesystem::path& wav);

// The WAV of a clip and its placement.
struct ClipSync {
  std::optional<media::WavInfo> wav;  // absent when none was named or found
  SyncRecord sync;
  std::optional<SyncCheckRecord> check;
  std::vector<std::string> flags;
  std::vector<std::string> notes;
  std::vector<float> whole_wav;  // the whole WAV at SYNC_SR, when the waveform step read it
  SharedStretch read_back;       // the stretch the check last read from the file, if any
  // The named WAV when it cannot be probed: the entry keeps its fingerprint,
  // so that it stays valid until that file changes.
  std::optional<std::filesystem::path> unreadable_wav;
  // When the row names no WAV: the notes of the WAVs left out of the choice
  // because they cannot be probed.
  std::vector<std::string> left_out_wavs;
};

// Places the `wav` the row names (`audio_empty`: it names none) for the
// decided `slate`. Takes the sounds `read` brought in for the waveform step.
ClipSync sync_clip(ClipRead& read, const std::optional<std::filesystem::path>& wav, bool audio_empty,
                   const SlateResult& slate, timing::Rate rate, const SyncPolicy& policy, WavProbes& probes);

}  // namespace tavel::analysis
