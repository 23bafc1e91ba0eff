/*
 * Estimates how loud each channel of a PCM recording gets by reading short stretches of it through
 * the caller's ReadAt. channel_peaks turns the layout into byte offsets, reads each stretch into
 * one reused buffer and passes its samples to pcm_sample, which assembles the bytes and scales
 * them. The largest finite magnitude per channel is the result.
 */
#include "tavel/media/channel_peaks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tavel::media {

double pcm_sample(const std::byte* p, const PcmLayout& layout) {
  const auto byte = [p](int i) { return std::to_integer<std::uint32_t>(p[i]); };
  if (layout.floating) {
    if (layout.bits == 32) {
      const std::uint32_t raw = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
      return static_cast<double>(std::bit_cast<float>(raw));
    }
    std::uint64_t raw = 0;
    for (int i = 7; i >= 0; --i) raw = raw << 8 | byte(i);
    return std::bit_cast<double>(raw);
  }
  switch (layout.bits) {
    case 8:
      return (static_cast<double>(byte(0)) - 128.0) / 128.0;  // 8-bit WAV is unsigned
    case 16:
      return static_cast<double>(static_cast<std::int16_t>(byte(0) | byte(1) << 8)) / 32768.0;
    case 24: {
      // The three bytes sit at the top of the word so that the arithmetic shift down by 8 copies
      // the sign: FF FF FF becomes FFFFFF00 and then -1.
      const std::int32_t v = static_cast<std::int32_t>((byte(0) << 8 | byte(1) << 16 | byte(2) << 24)) >> 8;
      return static_cast<double>(v) / 8388608.0;
    }
    default: {
      const std::int32_t v =
          static_cast<std::int32_t>(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
      return static_cast<double>(v) / 2147483648.0;
    }
  }
}

std::vector<double> channel_peaks(const PcmLayout& layout, const ReadAt& read) {
  if (layout.channels <= 0 || layout.frames <= 0 || layout.bits <= 0) return {};
  const auto sample_bytes = static_cast<std::size_t>(layout.bits / 8);
  const std::size_t frame_bytes = sample_bytes * static_cast<std::size_t>(layout.channels);
  const std::int64_t stretch = std::min(PEAK_STRETCH_FRAMES, layout.frames);
  // Only as many as fit whole, so stretches do not overlap: 6000 frames give two, starting at
  // frames 0 and 3600.
  const std::int64_t stretches = std::min(PEAK_STRETCHES, layout.frames / stretch);
  std::vector<double> peaks(static_cast<std::size_t>(layout.channels), 0.0);
  std::vector<std::byte> buffer(static_cast<std::size_t>(stretch) * frame_bytes);
  bool read_any = false;
  for (std::int64_t k = 0; k < stretches; ++k) {
    // Evenly spread, the first at the start and the last ending at the end.
    const std::int64_t first = stretches == 1 ? 0 : (layout.frames - stretch) * k / (stretches - 1);
    const std::size_t got =
        read(layout.data_at + static_cast<std::uint64_t>(first) * frame_bytes, buffer) / frame_bytes;
    read_any = read_any || got > 0;
    for (std::size_t f = 0; f < got; ++f) {
      for (std::size_t c = 0; c < peaks.size(); ++c) {
        const double v = std::fabs(pcm_sample(&buffer[f * frame_bytes + c * sample_bytes], layout));
        // An infinite float sample would otherwise stay as the peak.
        if (std::isfinite(v)) peaks[c] = std::max(peaks[c], v);
      }
    }
  }
  // Zero peaks mean silence that was read, so reading nothing has to give an empty list instead.
  if (!read_any) return {};
  return peaks;
}

}  // namespace tavel::media
