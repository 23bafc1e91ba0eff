// The sound of the set. The scene is one signal on the recorder's time line;
// the camera hears a stretch of it (quieter, with its own hiss) and the
// recorder all of it, so claps, room tone and voices line up exactly at the
// true offset. LTC, the set's timecode as sound, is made here too.
#pragma once

#include <cstdint>
#include <vector>

#include "demo_shoot.hpp"

namespace demo {

// Room tone: low-passed noise around -45 dBFS.
std::vector<float> room_tone(std::int64_t samples, Rng& rng);
// Voices with slow attacks from `from` to `to` (samples), so that nothing but
// the claps looks like a clap.
void add_voice(std::vector<float>& x, std::int64_t from, std::int64_t to, Rng& rng);

// The take's scene on the recorder's time line (48 kHz, from its first sample).
std::vector<float> scene_sound(const Clip& c);

// `n` samples of LTC from `label` at the first sample, `skip` samples into that frame.
std::vector<float> ltc_sound(const Label& label, double fps, double level_db, std::int64_t skip,
                             std::int64_t n);

}  // namespace demo
