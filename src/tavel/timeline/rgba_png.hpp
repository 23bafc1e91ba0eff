// PNG files of 8-bit RGBA images given row by row. Each row is filtered the
// cheap way that suits images of few distinct rows, such as band images:
// a transparent row is sent as it is (all zeros), a row equal to the one
// above as its difference from it (all zeros again), any other row as the
// difference from its left neighbour. The filtered rows go to
// run_deflate as runs, so equal rows cost next to nothing in time and size.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tavel::timeline {

// The PNG of an image `width` pixels wide whose rows, top to bottom, each
// point at width × 4 bytes of R, G, B, A; rows may share their storage.
// Throws std::invalid_argument for an empty image or one beyond PNG's size
// limits.
std::string encode_rgba_png(int width, std::span<const std::uint8_t* const> rows);

}  // namespace tavel::timeline
