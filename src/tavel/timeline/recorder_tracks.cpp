/*
 * Picks the channels of a recorder's WAV that go on the timeline and names them. Both layouts
 * return at least one channel, in channel order, as RecorderSound expects of its tracks.
 */
#include "tavel/timeline/recorder_tracks.hpp"

#include <algorithm>

namespace tavel::timeline {
namespace {

std::string recorder_name(const media::WavInfo& wav, int channel) {
  if (!wav.recorder) return {};
  for (const auto& track : wav.recorder->tracks) {
    if (track.channel == channel) return track.name;
  }
  return {};
}

bool silent(const media::WavInfo& wav, int channel) {
  // Channels count from 1, peaks from 0. A channel without a measured peak is not taken as silent,
  // so it is kept.
  const auto at = static_cast<std::size_t>(channel - 1);
  return at < wav.channel_peaks.size() && wav.channel_peaks[at] < SILENT_PEAK;
}

}  // namespace

std::optional<RecorderTracks> parse_recorder_tracks(std::string_view text) {
  // The order of RECORDER_TRACKS_NAMES matters: mix first, then all.
  if (text == RECORDER_TRACKS_NAMES[0]) return RecorderTracks::mix;
  if (text == RECORDER_TRACKS_NAMES[1]) return RecorderTracks::all;
  return std::nullopt;
}

std::vector<RecorderChannel> recorder_channels(const media::WavInfo& wav, RecorderTracks layout) {
  // A count of zero is raised to one, so channel 1 is still placed.
  const int channels = static_cast<int>(std::max<std::int64_t>(wav.channels, 1));
  std::vector<RecorderChannel> placed;
  if (layout == RecorderTracks::mix) {
    for (int c = 1; c <= std::min(channels, 2); ++c) placed.push_back({c, recorder_name(wav, c)});
    return placed;
  }
  for (int c = 1; c <= channels; ++c) {
    // Skipped channels leave the numbering alone: with channel 2 of 4 silent, 1, 3 and 4 are
    // placed.
    if (silent(wav, c)) continue;
    std::string name = recorder_name(wav, c);
    if (name.empty()) name = "Track " + std::to_string(c);
    placed.push_back({c, std::move(name)});
  }
  // With every channel silent, channel 1 stands in.
  if (placed.empty()) {
    std::string name = recorder_name(wav, 1);
    placed.push_back({1, name.empty() ? "Track 1" : std::move(name)});
  }
  return placed;
}

std::string recorder_tracks_text(const media::WavInfo& wav) {
  if (!wav.recorder) return {};
  std::string text;
  for (const auto& track : wav.recorder->tracks) {
    if (!text.empty()) text += ' ';
    text += std::to_string(track.channel) + ":" + track.name;
  }
  return text;
}

}  // namespace tavel::timeline
