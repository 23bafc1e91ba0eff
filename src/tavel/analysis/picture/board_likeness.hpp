// What tells a board from anything else that leaves (or enters) an edge
// band: a board is rigid and textured. Between two frames of its move its
// stripes and lettering travel as one piece, so a single translation carries
// the whole of it from one frame onto the next, and that translation only:
// off by a couple of pixels, its detail no longer lines up. A walking figure
// swings its limbs and its clothes fold, so no one translation carries it;
// a flat-coloured thing lines up under many translations, so none pins it.
// What the whole picture does (shake, a pan) is no object at all: the empty
// band, moved as the camera moved, already shows it.
//
// Measured on frames halved in both directions (2 x 2 boxes), which averages
// sensor noise and grain and quarters the cost of the search.
#pragma once

#include <cstdint>
#include <optional>

#include "tavel/analysis/picture/edge_motion.hpp"

namespace tavel::analysis {

// Translations searched, pixels of the halved frames either way along both
// axes: a board whipped out at 8 frames per second moves some 40 pixels of
// the frames read from one to the next, hand-held shake adds a few.
inline constexpr int BLOCK_SEARCH = 32;
// The slip, halved-frame pixels, at which a translation is off.
inline constexpr int BLOCK_SLIP = 2;
// The fewest object pixels (halved frame) that make a measurement.
inline constexpr int BLOCK_MIN_PIXELS = 24;
// A moving object with this much texture, which pins its translation, and
// less rigidity than this is no board. One with less texture shows too
// little to tell (a flat-coloured object, a board too dim or too covered to
// show its stripes) and is not set aside.
inline constexpr double BOARD_RIGIDITY_MIN = 0.6;
inline constexpr double BOARD_TEXTURE_MIN = 0.2;

// What moved in one region between two frames, against a frame in which the
// region is empty (the band after the board left, or before it came).
struct BlockMotion {
  int object_pixels = 0;  // pixels of the later frame's region that differ from the empty band
  int dx = 0, dy = 0;     // the translation carrying most of them from the earlier frame
  // Share of the object's pixels that translation carries.
  double rigidity = 0.0;
  // Share of those it loses when slipped by BLOCK_SLIP, in the axis where it
  // loses more: 0 for a flat object, near 1 for fine detail.
  double texture = 0.0;

  bool measured() const { return object_pixels >= BLOCK_MIN_PIXELS; }
  bool operator==(const BlockMotion&) const = default;
};

// The motion of the object in `region` (full-size frame coordinates) from
// `earlier` to `later`, three grey frames of height x width, with `empty`
// showing the region without it; `noise` is the clip's frame-difference
// noise (median per-pixel |difference| of consecutive frames, grey levels).
BlockMotion block_motion(const std::uint8_t* earlier, const std::uint8_t* later, const std::uint8_t* empty,
                         int height, int width, const Region& region, double noise);

// The two measurements of one move taken together: the larger rigidity and
// the larger texture of those measured; absent when neither was.
struct Likeness {
  double rigidity = 0.0;
  double texture = 0.0;
};
std::optional<Likeness> likeness(const BlockMotion& first, const BlockMotion& second);

// Whether a move so rigid and so textured may be a board's: false only when
// its texture pins a translation that carries too little of it.
bool board_like(double rigidity, double texture);

}  // namespace tavel::analysis
