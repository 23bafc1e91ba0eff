// How loud each channel of a PCM recording gets, from a sparse sample of its
// sound: enough to tell a track that carries sound from one the recorder
// armed but left unplugged, for a fraction of what decoding the whole file costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tavel::media {

// Stretches read, spread evenly over the recording, and the length of each
// in sample frames (50 ms at 48 kHz): 1.6 s of sound whatever the file's length.
inline constexpr std::int64_t PEAK_STRETCHES = 32;
inline constexpr std::int64_t PEAK_STRETCH_FRAMES = 2400;

// Where the interleaved samples of a recording lie and how they are coded.
struct PcmLayout {
  std::uint64_t data_at = 0;  // file offset of the first sample
  std::int64_t frames = 0;    // sample frames (one sample of every channel)
  std::int64_t channels = 0;
  std::int64_t bits = 0;  // 8, 16, 24 or 32 for integers; 32 or 64 for floats
  bool floating = false;
};

// Reads up to `into.size()` bytes at `offset` into `into` and returns how
// many were read (fewer at the end of the file).
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::byte> into)>;

// One little-endian sample at `p`, coded as `layout` says, as a fraction of
// full scale (-1 to 1).
double pcm_sample(const std::byte* p, const PcmLayout& layout);

// The highest absolute sample of each channel over the sampled stretches, 1.0
// being full scale; empty when nothing could be read.
std::vector<double> channel_peaks(const PcmLayout& layout, const ReadAt& read);

}  // namespace tavel::media
