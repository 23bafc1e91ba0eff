// PNG decoding for the tests of the image writers, through libpng, which the
// product itself no longer uses: an independent reader of what we write.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavel::testing {

struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  const std::uint8_t* at(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

// The image in `png`, which must itself be 8-bit RGBA rather than something
// libpng converts (a test failure otherwise); empty when libpng rejects it.
Rgba decode_png(std::string_view png);

}  // namespace tavel::testing
