// How a clip's recorder WAV lines up with the picture: the record that the
// analysis stores per clip and the build reads back to place the WAV.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavel::analysis {

// `offset_frames` is where the clip's first frame falls on the WAV, in frames
// of the sequence rate counted from the WAV's first sample; absent when the
// WAV is not placed. `method` is one of "tc", "waveform", "unsynced", "none",
// "tc_auto", "tc_auto+xcorr"; `detail` says what the method saw.
// `offset_s` is the same offset in seconds, not rounded, so that a build at
// another rate can place the WAV; entries from before it was kept have none.
struct SyncRecord {
  std::string method;
  std::optional<std::int64_t> offset_frames;
  std::string detail;
  std::optional<double> offset_s = std::nullopt;

  bool operator==(const SyncRecord&) const = default;
};

// Whose offset a confident mismatch between timecode and sound places:
// the sound's (the editor hears what the picture shows) or the timecode's.
inline constexpr std::array<std::string_view, 2> SYNC_TRUSTS = {"waveform", "tc"};
inline constexpr std::string_view DEFAULT_SYNC_TRUST = "waveform";

// Clip flag: the sound could not be lined up with enough confidence.
inline constexpr std::string_view AUDIO_UNSYNCED = "audio_unsynced";
// Clip flag: the camera's sound places the WAV elsewhere than the timecode does.
inline constexpr std::string_view TC_WAVEFORM_MISMATCH = "tc_waveform_mismatch";
// Clip flag: the recorder's clock drifts by more than half a frame over the clip.
inline constexpr std::string_view DRIFT = "drift";

// What the camera's own sound said about a placed WAV. `status` is
// "verified", "mismatch" or "unchecked" for a placement by timecode, and
// empty for a waveform placement, where only the drift is measured.
struct SyncCheckRecord {
  std::string status;
  std::string reason;                            // why unchecked
  std::optional<std::int64_t> offset_frames;     // where the sound puts the clip's first frame
  std::optional<std::int64_t> tc_offset_frames;  // where the timecode puts it
  std::string trust;                             // on a mismatch: whose offset was wanted, "waveform" or "tc"
  std::int64_t windows = 0;                      // windows of camera sound aligned
  std::int64_t agreeing = 0;                     // of them on one line
  std::optional<double> drift_ppm;               // positive when the recorder's clock runs fast
  std::optional<double> drift_end_ms;            // the sound's slip at the clip's end
  bool whole_take = false;                       // the whole take found the sound's offset, no window could
  std::string key;  // the method's label (sync_check_key); empty in older entries

  bool operator==(const SyncCheckRecord&) const = default;
};

}  // namespace tavel::analysis
