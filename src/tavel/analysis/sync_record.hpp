// How a clip's recorder WAV lines up with the picture: the record that the
// analysis stores per clip and the build reads back to place the WAV.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavel::analysis {

// `offset_frames` is where the clip's first frame falls on the WAV, in frames
// of the sequence rate counted from the WAV's first sample; absent when the
// WAV is not placed. `method` is one of "tc", "waveform", "unsynced", "none",
// "tc_auto", "tc_auto+xcorr"; `detail` says what the method saw.
struct SyncRecord {
  std::string method;
  std::optional<std::int64_t> offset_frames;
  std::string detail;

  bool operator==(const SyncRecord&) const = default;
};

// Clip flag: the sound could not be lined up with enough confidence.
inline constexpr std::string_view AUDIO_UNSYNCED = "audio_unsynced";

}  // namespace tavel::analysis
