/*
 * Decodes a PNG from memory with libpng's simplified API: the header first, which gives the size
 * of the pixel buffer, then the pixels; a failure at either step returns an empty image.
 */
#include "png_decode.hpp"

#include <gtest/gtest.h>
#include <png.h>

namespace tavel::testing {

Rgba decode_png(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA));
  image.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return {};
  return out;
}

}  // namespace tavel::testing
