// 8-bit RGB pictures for the still frames a judge looks at: decoding what
// ffmpeg hands over, scaling, cropping, and encoding as PNG or JPEG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavel::analysis {

// Rows top to bottom, three bytes (R, G, B) per pixel, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// Decodes a PNG or JPEG (any bit depth, with or without alpha or palette)
// into 8-bit RGB; nothing when the bytes are not a picture.
std::optional<Image> decode_image(std::string_view bytes);

// Reads and decodes a picture file; throws std::runtime_error naming the file
// when it cannot be read or decoded.
Image read_image(const std::filesystem::path& path);

// Scales with a bicubic (Catmull-Rom) filter; enlarges as well as shrinks.
Image resize_bicubic(const Image& image, int width, int height);

// The rectangle of `width` x `height` pixels whose top-left pixel is (x, y);
// the rectangle must lie inside the picture.
Image crop(const Image& image, int x, int y, int width, int height);

// Lossless PNG bytes.
std::string encode_png(const Image& image);

// Baseline JPEG bytes at `quality` (1 to 100).
std::string encode_jpeg(const Image& image, int quality);

}  // namespace tavel::analysis
