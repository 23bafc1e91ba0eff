// Planning the demo shoot: the A camera's takes over two days, their boards,
// claps and recordings, the sheet's cuts and takes, and whatever the shoot
// kinds of demo_kinds.hpp add or reshape. Every random choice is made here,
// from the seed, before any file is written.
#pragma once

#include "demo_shoot.hpp"

namespace demo {

Plan make_plan(const Options& options);

// The board and the claps of a clean take.
void plan_take(Clip& c, Rng& rng);
// The recorder's WAV around the clip: its name, pre- and post-roll, its sound.
void plan_recording(Clip& c, int index, Rng& rng);

}  // namespace demo
