/*
 * Turns rows of RGBA pixels into a complete PNG held in a string. encode_rgba_png checks the size,
 * filtered_runs describes the filtered scanlines as runs of equal bytes, zlib_compress_runs packs
 * them, and put_chunk wraps each part with its length and checksum. The filtered image is never
 * laid out in full as plain bytes.
 */
#include "tavel/timeline/rgba_png.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "tavel/timeline/run_deflate.hpp"

namespace tavel::timeline {
namespace {

// PNG row filter types.
constexpr std::uint8_t FILTER_NONE = 0;
constexpr std::uint8_t FILTER_SUB = 1;
constexpr std::uint8_t FILTER_UP = 2;
constexpr std::size_t BYTES_PER_PIXEL = 4;
constexpr std::uint32_t MAX_DIMENSION = 0x7FFFFFFF;

// PNG numbers have the highest byte first: 1920 is written as 00 00 07 80.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written, because the checksum covers the type and the data but not
  // the length.
  const auto start = out.size();
  out += type;
  out += data;
  const auto* typed = reinterpret_cast<const Bytef*>(out.data() + start);
  put_u32(out, static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), typed, out.size() - start)));
}

// The filtered scanlines (filter byte, then the row) as runs.
std::vector<ByteRun> filtered_runs(std::size_t stride, std::span<const std::uint8_t* const> rows) {
  std::vector<ByteRun> runs;
  const std::uint8_t* above = nullptr;
  bool above_is_zero = false;
  for (const std::uint8_t* row : rows) {
    // Comparing the pointers first saves reading rows that share their storage.
    if (above && (row == above || std::memcmp(row, above, stride) == 0)) {
      // above_is_zero still holds here, since the row has the same bytes as the one above.
      if (above_is_zero) {
        append_run(runs, FILTER_NONE, 1 + stride);
      } else {
        append_run(runs, FILTER_UP, 1);
        append_run(runs, 0, stride);
      }
    } else {
      above_is_zero = std::all_of(row, row + stride, [](std::uint8_t b) { return b == 0; });
      if (above_is_zero) {
        append_run(runs, FILTER_NONE, 1 + stride);
      } else {
        append_run(runs, FILTER_SUB, 1);
        for (std::size_t i = 0; i < stride; ++i) {
          // The first pixel has no left neighbour and counts it as zero. Differences wrap at 256,
          // as PNG expects: 10 after 250 gives 16.
          const std::uint8_t left = i >= BYTES_PER_PIXEL ? row[i - BYTES_PER_PIXEL] : 0;
          append_run(runs, static_cast<std::uint8_t>(row[i] - left), 1);
        }
      }
    }
    above = row;
  }
  return runs;
}

}  // namespace

std::string encode_rgba_png(int width, std::span<const std::uint8_t* const> rows) {
  // Dividing the limit by four, and not multiplying the width, keeps the test itself from
  // overflowing.
  if (width < 1 || rows.empty() || static_cast<std::uint32_t>(width) > MAX_DIMENSION / BYTES_PER_PIXEL ||
      rows.size() > MAX_DIMENSION) {
    throw std::invalid_argument("PNG image of " + std::to_string(width) + " x " +
                                std::to_string(rows.size()) + " pixels");
  }
  const auto stride = static_cast<std::size_t>(width) * BYTES_PER_PIXEL;

  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(rows.size()));
  // 8 bits per channel, RGBA, deflate, adaptive filtering, no interlacing.
  header += std::string_view("\x08\x06\x00\x00\x00", 5);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", zlib_compress_runs(filtered_runs(stride, rows)));
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace tavel::timeline
