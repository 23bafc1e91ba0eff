/*
 * Turns encoded pictures into tightly packed RGB buffers and back, and scales and cuts those
 * buffers, leaving the coding and resampling to stb. Decoding forces three channels, so the other
 * functions can count on three bytes per pixel. Functions that take an Image first pass it through
 * check, because stb and the row copies read through raw pointers sized from width and height. A
 * picture that does not decode gives an empty optional from decode_image, while the other failures
 * throw.
 */
#include "tavel/analysis/picture/image.hpp"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>

// The stb implementations come from Debian's libstb (linked through
// pkg-config), so no translation unit of ours compiles them.

namespace tavel::analysis {
namespace {

// stb may hand over its output in several pieces, so each call appends to the string that context
// points at instead of replacing it.
void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A 4 x 2 picture must hold exactly 24 bytes; a shorter buffer would let stb or crop read past its
// end.
void check(const Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() !=
          static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
    throw std::invalid_argument("image size does not match its pixel data");
  }
}

}  // namespace

std::optional<Image> decode_image(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  int w = 0;
  int h = 0;
  int channels = 0;
  // The final argument 3 makes stb convert to RGB whatever the source holds; channels only reports
  // the source's own count, so it must not be used to size the buffer. The deleter frees stb's
  // memory on each return path.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                            &w, &h, &channels, 3),
      stbi_image_free);
  if (!pixels || w <= 0 || h <= 0) return std::nullopt;
  Image image{w, h, {}};
  image.rgb.assign(pixels.get(),
                   pixels.get() + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  return image;
}

Image read_image(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open picture " + path.string());
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Reaching the end of the file is the normal way out of the read, so only bad() counts as a
  // failure here.
  if (in.bad()) throw std::runtime_error("cannot read picture " + path.string());
  auto image = decode_image(bytes);
  if (!image) throw std::runtime_error("not a PNG or JPEG picture: " + path.string());
  return std::move(*image);
}

// Rows have no padding, so both strides passed to stb are simply width * 3.
Image resize_bicubic(const Image& image, int width, int height) {
  check(image);
  if (width <= 0 || height <= 0) throw std::invalid_argument("resize to an empty picture");
  Image out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  // Pixel values are scaled as they are, without a gamma round trip, the
  // way common image libraries scale 8-bit RGB.
  if (!stbir_resize_uint8_generic(image.rgb.data(), image.width, image.height, image.width * 3,
                                  out.rgb.data(), width, height, width * 3, 3, STBIR_ALPHA_CHANNEL_NONE, 0,
                                  STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR,
                                  nullptr)) {
    throw std::runtime_error("picture scaling failed");
  }
  return out;
}

Image crop(const Image& image, int x, int y, int width, int height) {
  check(image);
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > image.width || y + height > image.height) {
    throw std::invalid_argument("crop rectangle lies outside the picture");
  }
  Image out{width, height, {}};
  out.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  for (int row = y; row < y + height; ++row) {
    // Offset of the first wanted byte in this row: with a picture 100 wide, row 2 and x 5 give (2
    // * 100 + 5) * 3 = 615.
    const auto* begin = image.rgb.data() + (static_cast<std::size_t>(row) * image.width + x) * 3;
    out.rgb.insert(out.rgb.end(), begin, begin + static_cast<std::size_t>(width) * 3);
  }
  return out;
}

std::string encode_png(const Image& image) {
  check(image);
  std::string out;
  if (!stbi_write_png_to_func(append_bytes, &out, image.width, image.height, 3, image.rgb.data(),
                              image.width * 3)) {
    throw std::runtime_error("PNG encoding failed");
  }
  return out;
}

std::string encode_jpeg(const Image& image, int quality) {
  check(image);
  std::string out;
  // Unlike the PNG writer, this call takes no stride and expects packed rows, which is what check
  // has just confirmed.
  if (!stbi_write_jpg_to_func(append_bytes, &out, image.width, image.height, 3, image.rgb.data(), quality)) {
    throw std::runtime_error("JPEG encoding failed");
  }
  return out;
}

}  // namespace tavel::analysis
