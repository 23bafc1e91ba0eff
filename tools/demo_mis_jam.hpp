// The mis-jam shoot of make_demo_project (--mis-jam): takes of several
// lengths whose recorder clock was set wrong by known amounts, as happens
// when a recorder is jammed from the wrong source or not again after its
// battery was changed; and for each length one take whose timecode is right.
//
// Camera and recorder hear one scene (dialogue, footsteps, room tone, a clap
// on most takes) the way two real microphones do: the recorder close and
// clean; the camera from across the room, so later, with the room's
// reflections, quieter, with its own hiss and mains hum, through a small
// microphone's roll-off, and stored as AAC in the clip. The recorder keeps
// rolling before and after the camera, and there is talk there too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demo_files.hpp"

namespace demo {

// Take lengths × mis-jams. Every mis-jam is used both ways (the recorder's
// clock late and early), and every length gets one take with correct timecode.
struct MisJamTable {
  std::vector<double> take_s;
  std::vector<double> mis_jam_s;        // how far the clock is off, seconds, > 0
  std::vector<std::string> mis_jam_as;  // as written ("2f", "0.5")
};

// "6,10,20,45@2f,0.5,2,10,60": take lengths in seconds, then mis-jams in
// seconds, or in frames with a trailing "f". Throws std::invalid_argument
// saying what is wrong.
MisJamTable parse_mis_jam_table(const std::string& text);

// Every choice is made here from the seed; the files are written by `write`.
Shoot mis_jam_shoot(const MisJamTable& table, std::uint64_t seed, int width, int height);

}  // namespace demo
