// What tells a board leaving (or entering) through an edge band from other
// things that change the band. A board leaves through the band's edge: it is
// carried or whipped out across the band, toward the edge, and being rigid
// it moves as one piece, so a single translation carries it from one frame
// onto the next and that translation points out through the edge. A figure
// walking out of frame sideways passes along the top band with its head and
// shoulders: that band's detail steps as the board's would, but what made
// the step moved along the edge, not out through it. What the whole picture
// does (shake, a pan) is no object at all: the empty band, moved as the
// camera moved, already shows it.
//
// Measured on frames halved in both directions (2 x 2 boxes), which averages
// sensor noise and grain and quarters the cost of the search.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tavel/analysis/picture/edge_motion.hpp"

namespace tavel::analysis {

// Translations searched, pixels of the halved frames either way along both
// axes: a board whipped out at 8 frames per second moves some 40 pixels of
// the frames read from one to the next, hand-held shake adds a few.
inline constexpr int BLOCK_SEARCH = 48;
// The fewest object pixels (halved frame) that make a measurement.
inline constexpr int BLOCK_MIN_PIXELS = 24;
// A translation shorter than this (halved-frame pixels, both axes together)
// is a thing standing still, which shows no way it goes.
inline constexpr int BLOCK_MIN_MOVE = 2;
// A translation carrying at least this share of the object is the object's
// own motion; a smaller one says too little to go by.
inline constexpr double BLOCK_RIGIDITY_MIN = 0.6;
// Share of that motion that must point out through the band's edge (1
// straight out, 0 along the edge): less is a thing passing along the band.
inline constexpr double OUTWARD_MIN = 0.15;

// What moved in one region between two frames, against a frame in which the
// region is empty (the band after the board left, or before it came).
struct BlockMotion {
  int object_pixels = 0;  // pixels of the later frame's region that differ from the empty band
  // The translation carrying most of them from the earlier frame, less the
  // camera's own motion between the two: the object's motion against the set.
  int dx = 0, dy = 0;
  double rigidity = 0.0;  // share of the object's pixels that translation carries

  bool measured() const { return object_pixels >= BLOCK_MIN_PIXELS; }
  bool operator==(const BlockMotion&) const = default;
};

// The motion of the object in `region` (full-size frame coordinates) from
// `earlier` to `later`, three grey frames of height x width, with `empty`
// showing the region without it; `noise` is the clip's frame-difference
// noise (median per-pixel |difference| of consecutive frames, grey levels).
BlockMotion block_motion(const std::uint8_t* earlier, const std::uint8_t* later, const std::uint8_t* empty,
                         int height, int width, const Region& region, double noise);

// The share of a translation (dx, dy) that points out of the frame through
// the edge of `band` ("top", "bottom", "left" or "right"): 1 straight out,
// 0 along the edge, -1 straight in (the axes' lengths added).
double outward_share(int dx, int dy, std::string_view band);

// How the thing of one board event moved, seen on both sides of the frame
// next to the event: the smaller rigidity, and the larger outward share, of
// the two motions. `out` is measured with time running the way the thing
// leaves (a head exit's frames forward, a tail entry's backward), `back`
// the other way. Absent unless both were measured, rigid and moving: a
// board that has mostly left on one side shows too little there.
struct Leaving {
  double rigidity = 0.0;
  double outward = 0.0;
};
std::optional<Leaving> leaving(const BlockMotion& out, const BlockMotion& back, std::string_view band);

// Whether a thing that moved so may be a board: false when it moved as one
// piece along the band rather than out through its edge.
bool board_like(const Leaving& l);

}  // namespace tavel::analysis
