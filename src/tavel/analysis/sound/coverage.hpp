// How much of a take a placed WAV has sound for. A recorder stopped a moment
// before the camera, or rolled a moment after it, still places its sound
// over the part of the take it recorded; the clip carries AUDIO_PARTIAL and a
// note naming those seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavel/media/probe.hpp"
#include "tavel/timing/timecode.hpp"

namespace tavel::analysis {

// Clip flag: the recorder's sound covers only part of the take.
inline constexpr std::string_view AUDIO_PARTIAL = "audio_partial";

// Frames [in, out) of a clip in sequence frames; `out` exclusive.
struct FrameSpan {
  std::int64_t in = 0;
  std::int64_t out = 0;

  std::int64_t length() const noexcept { return out - in; }
  bool operator==(const FrameSpan&) const = default;
};

// The frames of `take` whose WAV frame (the frame plus `offset`, WAV frame
// minus clip frame) lies within the recording's `wav_frames` frames; absent
// when no frame of the take has recorder sound.
std::optional<FrameSpan> covered_span(FrameSpan take, std::int64_t offset, std::int64_t wav_frames);

// Whether the WAV at `offset` has sound for every frame of `take`.
bool covers_take(FrameSpan take, std::int64_t offset, std::int64_t wav_frames);

// The number of the take's frames with recorder sound at `offset`.
std::int64_t covered_frames(FrameSpan take, std::int64_t offset, std::int64_t wav_frames);

// The WAV's length in whole sequence frames; 0 without a sample rate.
std::int64_t wav_length_frames(const media::WavInfo& wav, timing::Rate rate);
// The sequence frames the WAV's sound reaches, its last part-frame counted:
// what a placed WAV has sound for. 0 without a sample rate.
std::int64_t wav_reach_frames(const media::WavInfo& wav, timing::Rate rate);

// "録音は 0.00–11.97 秒のみ（テイク 12.00 秒）": the seconds of the take,
// counted from its in point, that `covered` spans.
std::string partial_note(FrameSpan take, FrameSpan covered, timing::Rate rate);

}  // namespace tavel::analysis
