/*
 * Feeds short grey streams to Y4mReader and checks the size, frame count and pixels it reports, or
 * the Y4mError it throws. The reader writes pixels into a vector owned by the caller, which each
 * test declares first so that it outlives the reader.
 */
#include "tavel/media/y4m.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavel::media::Y4mError;
using tavel::media::Y4mReader;

// Two 3x2 grey frames, the second with a frame parameter, as ffmpeg writes them.
const std::string HEADER = "YUV4MPEG2 W3 H2 F8:1 Ip A1:1 Cmono XCOLORRANGE=FULL\n";
// The second frame starts with byte 0x0a, a newline, so pixel data has to be taken by count (3 * 2
// = 6 bytes) and not up to a line end.
const std::string STREAM = HEADER + "FRAME\n" + std::string("\x01\x02\x03\x04\x05\x06", 6) + "FRAME Ixyz\n" +
                           std::string("\x0a\x0b\x0c\x0d\x0e\x0f", 6);
const std::vector<std::uint8_t> PIXELS = {1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15};

TEST(Y4mReader, SameFramesWhereverTheChunksBreak) {
  // Size 1 breaks the stream at each position, inside headers and frames alike, and the last size
  // feeds it whole.
  for (std::size_t size = 1; size <= STREAM.size(); ++size) {
    std::vector<std::uint8_t> pixels;
    Y4mReader reader(pixels);
    for (std::size_t at = 0; at < STREAM.size(); at += size) reader.feed(std::string_view(STREAM).substr(at, size));
    EXPECT_EQ(reader.width(), 3) << "chunks of " << size;
    EXPECT_EQ(reader.height(), 2) << "chunks of " << size;
    EXPECT_EQ(reader.frames(), 2u) << "chunks of " << size;
    EXPECT_EQ(pixels, PIXELS) << "chunks of " << size;
  }
}

TEST(Y4mReader, AFrameCutOffIsNotCounted) {
  std::vector<std::uint8_t> pixels;
  Y4mReader reader(pixels);
  // The second frame has 5 of its 6 bytes.
  reader.feed(std::string_view(STREAM).substr(0, STREAM.size() - 1));
  EXPECT_EQ(reader.frames(), 1u);
  EXPECT_EQ(reader.width(), 3);
}

TEST(Y4mReader, NoStreamYetMeansNoSize) {
  std::vector<std::uint8_t> pixels;
  Y4mReader reader(pixels);
  // The width is already readable, but the header line hasn't ended.
  reader.feed("YUV4MPEG2 W3");
  EXPECT_EQ(reader.width(), 0);
  EXPECT_EQ(reader.frames(), 0u);
}

TEST(Y4mReader, RefusesWhatIsNotAGreyStream) {
  const std::string frame = "FRAME\n" + std::string(6, '\0');
  const struct {
    std::string stream;
    const char* why;
  } cases[] = {
      {"P5\n3 2\n255\n", "not a YUV4MPEG2 stream"},
      {"YUV4MPEG2 W3 H2 F8:1\n" + frame, "colour defaults to 4:2:0, three planes"},
      {"YUV4MPEG2 W3 H2 C420jpeg\n" + frame, "three planes"},
      {"YUV4MPEG2 H2 Cmono\n", "no width"},
      {"YUV4MPEG2 W0 H2 Cmono\n", "zero width"},
      {"YUV4MPEG2 W3x H2 Cmono\n", "width not a number"},
      {HEADER + "FRAMX\n", "no frame header"},
      {HEADER + std::string(2000, 'F'), "endless header"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> pixels;
    Y4mReader reader(pixels);
    // The 2,000 bytes without a newline must be refused, not buffered while waiting for one.
    EXPECT_THROW(reader.feed(c.stream), Y4mError) << c.why;
  }
}

}  // namespace
