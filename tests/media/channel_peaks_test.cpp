// The per-channel peaks read from a sparse sample of a recording's PCM.
#include "tavel/media/channel_peaks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tavel::media {
namespace {

// Little-endian bytes of one sample at `value` of full scale.
std::string sample_bytes(double value, int bits, bool floating) {
  std::string out;
  auto le = [&out](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  if (floating && bits == 32) {
    std::uint32_t raw = 0;
    const float f = static_cast<float>(value);
    std::memcpy(&raw, &f, 4);
    le(raw, 4);
  } else if (floating) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, &value, 8);
    le(raw, 8);
  } else if (bits == 8) {
    le(static_cast<std::uint64_t>(std::lround(128.0 + value * 127.0)), 1);
  } else {
    const double scale = std::ldexp(1.0, bits - 1) - 1.0;
    le(static_cast<std::uint64_t>(static_cast<std::int64_t>(std::lround(value * scale))), bits / 8);
  }
  return out;
}

struct Pcm {
  std::string bytes;
  PcmLayout layout;
};

// `frames` frames of `levels.size()` channels, each channel a square wave of
// its level, with a header of `header` bytes in front.
Pcm square(const std::vector<double>& levels, std::int64_t frames, int bits, bool floating,
           std::size_t header = 44) {
  Pcm pcm{std::string(header, 'h'),
          {header, frames, static_cast<std::int64_t>(levels.size()), bits, floating}};
  for (std::int64_t f = 0; f < frames; ++f) {
    for (const double level : levels) pcm.bytes += sample_bytes(f % 2 ? level : -level, bits, floating);
  }
  return pcm;
}

ReadAt reader(const std::string& bytes) {
  return [&bytes](std::uint64_t offset, std::span<std::byte> into) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(into.size(), bytes.size() - offset);
    std::memcpy(into.data(), bytes.data() + offset, n);
    return n;
  };
}

TEST(ChannelPeaks, EverySampleFormatReadsEachChannelsLevel) {
  const std::vector<double> levels{0.5, 0.0, 0.001, 1.0};
  struct Case {
    int bits;
    bool floating;
    double tolerance;
  };
  for (const Case c : {Case{8, false, 0.01}, Case{16, false, 1e-4}, Case{24, false, 1e-6},
                       Case{32, false, 1e-6}, Case{32, true, 1e-6}, Case{64, true, 1e-9}}) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.floating ? " float" : " int"));
    const Pcm pcm = square(levels, 500, c.bits, c.floating);
    const auto peaks = channel_peaks(pcm.layout, reader(pcm.bytes));
    ASSERT_EQ(peaks.size(), levels.size());
    for (std::size_t ch = 0; ch < levels.size(); ++ch) EXPECT_NEAR(peaks[ch], levels[ch], c.tolerance);
  }
}

// Only a sparse sample is read, but it reaches both ends of the recording:
// a track that only speaks at the very end is not taken for silence.
TEST(ChannelPeaks, TheSampleReachesBothEndsAndReadsLittle) {
  const std::int64_t frames = PEAK_STRETCH_FRAMES * PEAK_STRETCHES * 10;
  Pcm pcm = square({0.0, 0.0}, frames, 16, false, 0);
  const std::size_t frame_bytes = 4;
  // Channel 1 sounds only in the first frame, channel 2 only in the last.
  pcm.bytes.replace(0, 2, sample_bytes(0.25, 16, false));
  pcm.bytes.replace(pcm.bytes.size() - frame_bytes + 2, 2, sample_bytes(-0.5, 16, false));
  std::size_t read_bytes = 0;
  const ReadAt counting = [&](std::uint64_t offset, std::span<std::byte> into) {
    const std::size_t n = reader(pcm.bytes)(offset, into);
    read_bytes += n;
    return n;
  };
  const auto peaks = channel_peaks(pcm.layout, counting);
  ASSERT_EQ(peaks.size(), 2u);
  EXPECT_NEAR(peaks[0], 0.25, 1e-4);
  EXPECT_NEAR(peaks[1], 0.5, 1e-4);
  EXPECT_EQ(read_bytes, static_cast<std::size_t>(PEAK_STRETCHES * PEAK_STRETCH_FRAMES) * frame_bytes);
}

TEST(ChannelPeaks, ShortUnreadableAndEmptyRecordings) {
  const Pcm shorter = square({0.5}, 10, 16, false);  // shorter than one stretch: read whole
  const auto peaks = channel_peaks(shorter.layout, reader(shorter.bytes));
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_NEAR(peaks[0], 0.5, 1e-4);

  const std::string nothing;
  EXPECT_TRUE(channel_peaks(shorter.layout, reader(nothing)).empty());  // the file went away
  EXPECT_TRUE(channel_peaks(PcmLayout{44, 0, 2, 16, false}, reader(shorter.bytes)).empty());
}

}  // namespace
}  // namespace tavel::media
