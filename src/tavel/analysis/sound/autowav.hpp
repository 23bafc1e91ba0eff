// Choosing a clip's recorder WAV when its sheet row names none: timecode
// decides which WAVs can belong to the clip (their recording covers the whole
// clip), the clearest waveform correlation decides among several, and the
// WAV is always placed by timecode.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/analysis/sound/coverage.hpp"
#include "tavel/analysis/sync_record.hpp"
#include "tavel/media/probe.hpp"
#include "tavel/timing/timecode.hpp"

namespace tavel::analysis {

// Clip flag (and, for a clip with timecode, the sync detail) when no WAV
// could be chosen by timecode.
inline constexpr std::string_view NO_WAV_COVERING_TC = "no_wav_covering_tc";

// The outcome for one clip.
struct AutoWav {
  std::optional<media::WavInfo> wav;  // absent when none was chosen
  SyncRecord sync;
  std::vector<std::string> flags;
  std::vector<std::string> notes;
};

// A WAV whose recording covers the clip, with the clip's exact offset on it.
struct CoveringWav {
  media::WavInfo wav;
  double offset_frames = 0.0;
};

// Peak ratio of the waveform sync between a clip's sound and a WAV.
using PeakRatioFn = std::function<double(const media::VideoInfo&, const media::WavInfo&)>;

// Where the clip's first frame falls on the WAV, in sequence frames counted
// from the WAV's first sample, with its fraction: the difference of the two
// times of day. Absent when the clip has no (readable) timecode or the WAV no
// time reference.
std::optional<double> tc_offset_frames(const media::VideoInfo& clip, const media::WavInfo& wav,
                                       timing::Rate rate);

// "wav_start_tc={WAV's start} exact={offset, 3 decimals}" of a placement by
// timecode at `exact` sequence frames; drop-frame text at 29.97 and 59.94.
std::string tc_detail(const media::WavInfo& wav, double exact, timing::Rate rate);

// The WAVs that cover the clip from its first to its last frame, in the order given.
std::vector<CoveringWav> covering(const media::VideoInfo& clip, const std::vector<media::WavInfo>& wavs,
                                  timing::Rate rate);

// The WAVs that have sound, by timecode, for some frame of `take` (sequence
// frames of the clip), in the order given.
std::vector<CoveringWav> covering_part(const media::VideoInfo& clip, const std::vector<media::WavInfo>& wavs,
                                       timing::Rate rate, FrameSpan take);

// waveform_sync's peak ratio between the clip's sound and the WAV, both read
// at SYNC_SR. A WAV that cannot be decoded has the ratio 0; a failure of the
// clip's sound propagates.
double xcorr_peak_ratio(const media::VideoInfo& clip, const media::WavInfo& wav);
// The same hearing only the `keep` channels (counted from 1) of the clip's
// sound: the others carry no sound of the scene (LTC).
PeakRatioFn xcorr_peak_ratio_of(std::vector<int> keep);
// The same against `camera`, the clip's sound at SYNC_SR already decoded;
// only the WAVs are read. `camera` must outlive the function.
PeakRatioFn xcorr_peak_ratio_against(std::span<const float> camera);

// Chooses the clip's WAV among `wavs` (given in path order). `peak_ratio` is
// asked only when several WAVs cover the clip and the clip has sound; a clip
// without sound then gets "unsynced" and a note asking for the WAV's name in
// the sheet. When no WAV covers the whole clip, the WAVs that cover part of
// `take` (sequence frames of the clip; the whole clip when absent) are chosen
// among the same way: the recorder stopped early or rolled late.
AutoWav find(const media::VideoInfo& clip, const std::vector<media::WavInfo>& wavs, timing::Rate rate,
             const PeakRatioFn& peak_ratio = xcorr_peak_ratio, std::optional<FrameSpan> take = std::nullopt);

}  // namespace tavel::analysis
