// The recorder's WAVs of the demo shoot: 48 kHz, 24-bit, with a Broadcast
// Wave header whose time reference puts each on the time-of-day line, or a
// plain header and LTC on a second track instead.
#pragma once

#include <array>
#include <filesystem>

#include "demo_shoot.hpp"

namespace demo {

// The tracks of a poly WAV as a location recorder lays them out: the mix
// pair, the boom and the lavs at their own levels of the scene, one input
// armed with nothing plugged in (digital silence), one silent and one live
// track the mixer never named.
struct PolyTrack {
  const char* name;  // empty: not named in the iXML
  double gain;       // of the scene sound; 0: silent
};
inline constexpr std::array<PolyTrack, 8> POLY_TRACKS{{{"MixL", 1.0},
                                                       {"MixR", 1.0},
                                                       {"Boom", 0.8},
                                                       {"Lav1", 0.5},
                                                       {"Lav2", 0.4},
                                                       {"Lav3", 0.0},
                                                       {"", 0.0},
                                                       {"", 0.3}}};

// Tracks of the clip's own recording: the scene, and the LTC when it carries
// it; the POLY_TRACKS of a poly WAV.
int wav_channels(const Clip& c);

// Writes the clip's own recording under `root`.
void write_wav(const Clip& c, const std::filesystem::path& root);
// With wav_split: the recording's LTC track, its own file beside wav_path.
std::filesystem::path split_ltc_path(const Clip& c);
void write_split_ltc(const Clip& c, const std::filesystem::path& root);
// Writes the other room's recording under `root`.
void write_other_recording(const OtherRecording& r, const std::filesystem::path& root);

}  // namespace demo
