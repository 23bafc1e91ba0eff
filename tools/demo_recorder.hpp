// The recorder's WAVs of the demo shoot: 48 kHz, 24-bit, with a Broadcast
// Wave header whose time reference puts each on the time-of-day line, or a
// plain header and LTC on a second track instead.
#pragma once

#include <filesystem>

#include "demo_shoot.hpp"

namespace demo {

// Tracks of the clip's own recording: the scene, and the LTC when it carries it.
int wav_channels(const Clip& c);

// Writes the clip's own recording under `root`.
void write_wav(const Clip& c, const std::filesystem::path& root);
// With wav_split: the recording's LTC track, its own file beside wav_path.
std::filesystem::path split_ltc_path(const Clip& c);
void write_split_ltc(const Clip& c, const std::filesystem::path& root);
// Writes the other room's recording under `root`.
void write_other_recording(const OtherRecording& r, const std::filesystem::path& root);

}  // namespace demo
