// libFuzzer target for the WAV header reader: any bytes given as a recorder
// file must end in readings or in nothing (the caller then asks ffprobe),
// never a crash, a hang or an unbounded allocation. Run by scripts/fuzz.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "tavel/media/wav_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavel::media::ReadAt read = [&](std::uint64_t offset, std::span<std::byte> into) -> std::size_t {
    if (offset >= size) return 0;
    const auto n = std::min<std::size_t>(into.size(), size - static_cast<std::size_t>(offset));
    std::memcpy(into.data(), data + offset, n);
    return n;
  };
  (void)tavel::media::parse_wav_header("fuzz.wav", size, read);
  return 0;
}
