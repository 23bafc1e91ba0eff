// The picture of a demo take: a plain set (wall, floor, window), an actor
// drifting in the centre, and the board, all from ffmpeg's own sources, as
// one filter graph; and where the board truly is, frame by frame, for
// truth.json.
#pragma once

#include <optional>
#include <string>

#include "demo_shoot.hpp"

namespace demo {

// ffmpeg's lavfi graph of the clip's picture at w x h.
std::string video_graph(const Clip& c, int w, int h);

// The first frame at or after `from` (clip seconds) whose picture shows the
// board (or not): its time in the clip, or nothing.
std::optional<double> first_frame(const Clip& c, int w, int h, double from, bool visible);

}  // namespace demo
