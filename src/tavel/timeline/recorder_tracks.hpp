// Which tracks of a recorder's WAV go on the timeline, and what they are
// called. The mix layout places the first two tracks (a recorder's mix, or a
// stereo pair) as always; the all layout places every track that carries
// sound, each on an audio track of its own, so that an editor gets the boom
// and every lav of a poly WAV without relinking. Names come from the
// recorder's iXML ("Boom", "Lav1", "MixL").
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/media/probe.hpp"
#include "tavel/timeline/model.hpp"

namespace tavel::timeline {

enum class RecorderTracks { mix, all };

// The names the command line uses; the first is the default.
inline constexpr std::array<std::string_view, 2> RECORDER_TRACKS_NAMES{"mix", "all"};

// A track whose sampled peak stays below this (about -70 dBFS) carries no
// sound: an input the recorder armed with nothing plugged in, or one it
// recorded as digital silence. A boom or lav in a quiet room still rises above it.
inline constexpr double SILENT_PEAK = 3.1623e-4;

// "mix" or "all"; nothing for any other text.
std::optional<RecorderTracks> parse_recorder_tracks(std::string_view text);

// The channels of `wav` placed, in channel order. Mix: the first one or two,
// named only where the recorder named them. All: every channel that is not
// silent by its measured peak (a channel never measured counts as sound, so
// nothing is lost to an old cache entry), each named; when every channel is
// silent, the first one, so that the take keeps its recorder sound.
std::vector<RecorderChannel> recorder_channels(const media::WavInfo& wav, RecorderTracks layout);

// The recorder's name of each track as the reports show it, "1:MixL 2:MixR
// 3:Boom"; empty when the recorder named none.
std::string recorder_tracks_text(const media::WavInfo& wav);

}  // namespace tavel::timeline
