// The LTC stage of a clip, right after the read: looks for linear timecode
// in the first seconds of each channel of the camera's sound (read with the
// rest, ClipRead::channels). The channel that carries it gives the clip its
// timecode when the container states none, and is no camera sound: the
// claps, the waveform sync and the sync check hear the other channels only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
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

// probe_wav, and for a recording whose header states no time reference,
// the one its LTC gives (ltc_time_reference of the first channel that
// carries LTC in its first LTC_SCAN_SECONDS), as some recorders write the
// set's timecode on a spare track instead.
media::WavInfo probe_wav_reading_ltc(const std::filesystem::path& path);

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
