// The LTC stage of a clip, right after the read: looks for linear timecode
// in the first seconds of each channel of the camera's sound (read with the
// rest, ClipRead::channels). The channel that carries it gives the clip its
// timecode when the container states none, and is no camera sound: the
// claps, the waveform sync and the sync check hear the other channels only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/clip/read.hpp"
#include "tavel/analysis/sound/ltc.hpp"
#include "tavel/analysis/sync_record.hpp"

namespace tavel::analysis {

// The camera's sound mixed from only the `keep` channels (from 1) at `sr` Hz.
using ChannelMix = std::function<std::vector<float>(int sr, const std::vector<int>& keep)>;

// Reads the LTC of the clip in `read` and, when a channel carries it, changes
// `read` in place: the timecode (only when the container states none; else a
// disagreement beyond LTC_AGREE_FRAMES becomes a note), the camera sound and
// what is made from it (again from `mix` without the LTC channels; none at all
// when every channel carries LTC). `check` says whether the sync check wants
// its copy of the camera sound. Nothing when no channel carries LTC.
std::optional<CameraLtc> read_clip_ltc(ClipRead& read, bool check, const ChannelMix& mix);

// Seconds of a recording's own samples looked at before its channels are
// decoded for LTC; a recorder fed timecode carries it from its first sample.
inline constexpr double LTC_SIEVE_SECONDS = 1.0;
// LTC changes level 80 to 160 times a frame, 1918 to 4800 times a second
// from 23.976 to 30 fps; the sieve lets through a little more on each side.
inline constexpr double LTC_SIEVE_MIN_PER_S = 1500.0;
inline constexpr double LTC_SIEVE_MAX_PER_S = 5500.0;
// LTC sits at one of its two levels nearly all the time: at least this share
// of its samples lies beyond half its level (noise: about a twentieth).
inline constexpr double LTC_SIEVE_HIGH_SHARE = 0.5;

// Whether the first samples of a channel may be LTC: a signal above
// LTC_SILENCE_DB that stays near two levels and swings between them as
// often as LTC does.
// A sieve before the decoder: what it lets through is decoded, what it stops
// costs nothing more; LTC itself always passes.
bool may_carry_ltc(std::span<const float> samples, int sample_rate);

// The files of one recording split one file per track ("T001_Tr1.WAV",
// "T001_Tr2.WAV", "T001_LR.WAV"): the file's path without that suffix; its
// own stem for any other file.
std::filesystem::path recording_of(const std::filesystem::path& wav);

// probe_wav, with the time of day a recording's LTC track gives: among
// `wavs` (the project's), the file's own LTC (the first channel that carries
// it in its first LTC_SCAN_SECONDS), else the LTC of another file of the same
// recording (recording_of, same sample rate and length) moved by the
// difference of their headers. A header without a time reference takes the
// LTC's; one that differs from it by more than a frame gives way to it, and
// time_note names both. A file with a time reference whose own samples pass
// no channel through may_carry_ltc is not decoded.
std::function<media::WavInfo(const std::filesystem::path&)> recorder_ltc_probe(
    std::vector<std::filesystem::path> wavs);

// The sync detail of a WAV placed by the clip's timecode names where that
// timecode came from when it is LTC: " camera_tc=ltc ch2".
void name_tc_source(SyncRecord& sync, const std::optional<CameraLtc>& ltc);

// Whether an entry was analysed looking for LTC: its recorded ltc_mode; for
// an entry from before the mode was recorded, LTC_AUTO when it holds an LTC
// reading (only a build that looked wrote one), else nothing: it was made by
// a build that never looked for LTC.
std::optional<std::string> ltc_mode_of(const Record& record);

// Nothing when the entry serves a run whose LTC choice is `mode` (LTC_AUTO or
// LTC_OFF), else the reason to analyse the clip again. An entry made without
// looking for LTC serves LTC_OFF only, whether it says so or predates the
// choice: under LTC_AUTO its clip may have a timecode and camera sound that
// the entry does not know of.
std::optional<std::string> ltc_stale_reason(const Record& record, std::string_view mode);

}  // namespace tavel::analysis
