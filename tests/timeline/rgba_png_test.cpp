/*
 * Checks that RGBA rows encoded as PNG decode to the same bytes, that long stretches of repeated
 * rows stay small, and that images without pixels are refused. Test rows are byte vectors whose
 * raw pointers go to encode_rgba_png along with the width; the result is read back through a
 * separate decoder and compared. The same buffer may appear at several row positions, and equal
 * bytes may sit in different buffers, so the cases cover both.
 */
#include "tavel/timeline/rgba_png.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "png_decode.hpp"

namespace tavel::timeline {
namespace {

using Row = std::vector<std::uint8_t>;

Row pixels(std::initializer_list<std::uint8_t> bytes) { return Row(bytes); }

// The image the row pointers describe, laid out top to bottom.
std::vector<std::uint8_t> flatten(const std::vector<const Row*>& rows) {
  std::vector<std::uint8_t> out;
  for (const Row* r : rows) out.insert(out.end(), r->begin(), r->end());
  return out;
}

TEST(RgbaPng, DecodesToTheSamePixels) {
  const Row clear(8, 0);
  const Row band = pixels({0, 0, 0, 0, 42, 42, 42, 230});
  // Row equality must not depend on pointer identity: band and band_copy hold the same bytes at
  // different addresses.
  const Row band_copy = band;  // equal bytes, other storage
  const Row opaque = pixels({255, 0, 0, 255, 0, 255, 0, 255});
  const Row clear_copy = clear;
  // A fixed seed repeats the same noise on each run, so a failure can be reproduced.
  std::mt19937 random(16);
  std::vector<Row> noise(6, Row(8));
  for (auto& r : noise) {
    for (auto& b : r) b = static_cast<std::uint8_t>(random());
  }
  const struct {
    const char* name;
    std::vector<const Row*> rows;
  } cases[] = {
      {"one clear row", {&clear}},
      {"band from the first row to the last", {&band, &band, &band}},
      {"clear, band, clear", {&clear, &clear, &band, &band, &band, &clear, &clear}},
      {"equal rows in separate storage", {&band, &band_copy, &clear, &clear_copy, &band_copy}},
      {"each row differs", {&opaque, &band, &clear, &opaque, &clear, &band}},
      {"noise", {&noise[0], &noise[1], &noise[2], &noise[3], &noise[4], &noise[5], &noise[5]}},
  };
  for (const auto& c : cases) {
    std::vector<const std::uint8_t*> rows;
    // These pointers borrow from the Row objects, which must outlive the encode call.
    for (const Row* r : c.rows) rows.push_back(r->data());
    const auto image = testing::decode_png(encode_rgba_png(2, rows));
    EXPECT_EQ(image.width, 2) << c.name;
    EXPECT_EQ(image.height, static_cast<int>(c.rows.size())) << c.name;
    EXPECT_EQ(image.pixels, flatten(c.rows)) << c.name;
  }
}

TEST(RgbaPng, AFullFrameOfBandRowsIsSmall) {
  // 1920 × 1080 with a band over 216 rows: what Pillow's defaults write in
  // 8648 bytes; deflate's best for these 8.3 MB is about 8 KB.
  const Row clear(1920 * 4, 0);
  Row band = clear;
  for (int x = 40; x <= 810; ++x) {
    band[static_cast<std::size_t>(x) * 4 + 0] = 42;
    band[static_cast<std::size_t>(x) * 4 + 1] = 42;
    band[static_cast<std::size_t>(x) * 4 + 2] = 42;
    band[static_cast<std::size_t>(x) * 4 + 3] = 230;
  }
  std::vector<const std::uint8_t*> rows(1080, clear.data());
  // Rows 39 to 254 inclusive make 216 band rows. The 1080 pointers refer to just two buffers.
  for (int y = 39; y <= 254; ++y) rows[static_cast<std::size_t>(y)] = band.data();
  const auto png = encode_rgba_png(1920, rows);
  EXPECT_LT(png.size(), 8648u);
  const auto image = testing::decode_png(png);
  ASSERT_EQ(image.height, 1080);
  // The half-open range from row 100 to row 101 covers one row, 1920 × 4 = 7680 bytes. Row 255
  // below is the first one after the band.
  EXPECT_EQ(std::vector<std::uint8_t>(image.at(0, 100), image.at(0, 101)), band);
  EXPECT_EQ(std::vector<std::uint8_t>(image.at(0, 255), image.at(0, 256)), clear);
}

TEST(RgbaPng, AnEmptyImageIsRefused) {
  const Row clear(4, 0);
  const std::vector<const std::uint8_t*> one{clear.data()};
  EXPECT_THROW(encode_rgba_png(0, one), std::invalid_argument);
  EXPECT_THROW(encode_rgba_png(-1, one), std::invalid_argument);
  // Here the width is valid and the row list is empty, so the height is zero.
  EXPECT_THROW(encode_rgba_png(1, {}), std::invalid_argument);
}

}  // namespace
}  // namespace tavel::timeline
