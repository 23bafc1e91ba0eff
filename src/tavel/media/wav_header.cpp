/*
 * Walks the chunks of a WAV file through a read-by-offset callback and turns them into a WavInfo,
 * giving up with an empty result on whatever it can't vouch for. parse_layout does the walk, with
 * parse_format deciding which sample formats are accepted, and it also keeps where the sound lies.
 * parse_wav_header passes on the readings alone, while read_wav_start uses that position to decode
 * the first frames. FileReads supplies the callback for files on disk, so the same parser works on
 * any other source of bytes.
 */
#include "tavel/media/wav_header.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "tavel/media/channel_peaks.hpp"

namespace fs = std::filesystem;

namespace tavel::media {
namespace {

constexpr std::uint16_t FORMAT_PCM = 0x0001;
constexpr std::uint16_t FORMAT_FLOAT = 0x0003;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The last 12 bytes of a KSDATAFORMAT_SUBTYPE GUID whose first 4 bytes are a
// plain format code.
constexpr std::array<std::uint8_t, 12> SUBTYPE_TAIL = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                       0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// A 32-bit size that stands for "see ds64" in RF64 and "unknown" in RIFF.
constexpr std::uint32_t SIZE_IN_DS64 = 0xFFFFFFFF;
// The bext fields before TimeReference: Description 256, Originator 32,
// OriginatorReference 32, OriginationDate 10, OriginationTime 8.
constexpr std::uint64_t BEXT_TIME_REFERENCE_AT = 338;

// Assembled byte by byte in little-endian order, so neither the host's byte order nor alignment
// matters: 0x44 0xAC gives 0xAC44, which is 44100.
std::uint16_t u16(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | std::to_integer<unsigned>(p[1]) << 8);
}
std::uint32_t u32(const std::byte* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const std::byte* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

// Compares exactly four bytes, so `id` must have at least four characters; shorter chunk names
// carry their padding space, as in "fmt ".
bool is(const std::byte* p, std::string_view id) { return std::memcmp(p, id.data(), 4) == 0; }

// Exactly `N` bytes at `offset`, or nothing.
template <std::size_t N>
std::optional<std::array<std::byte, N>> read_exact(const ReadAt& read, std::uint64_t offset) {
  std::array<std::byte, N> out{};
  // A short read counts as failure, so callers never parse the zeros left in the tail.
  if (read(offset, out) != N) return std::nullopt;
  return out;
}

struct Format {
  std::int64_t channels = 0;
  std::int64_t sr = 0;
  std::int64_t bits = 0;
  bool floating = false;
};

// A header read in full, with where its sound begins.
struct Layout {
  WavInfo info;
  // Holds plain positions and counts, not sound; the samples are fetched later through a reader.
  PcmLayout pcm;
};

// The fmt chunk of integer or float PCM whose block is whole samples of
// every channel; nothing for any other.
std::optional<Format> parse_format(const ReadAt& read, std::uint64_t at, std::uint64_t size) {
  // The upper bound is the size of the buffer below; the lower one covers the fields up to the bit
  // depth at offset 14.
  if (size < 16 || size > 64) return std::nullopt;
  std::array<std::byte, 64> body{};
  if (read(at, std::span(body).first(size)) != size) return std::nullopt;
  const std::uint16_t tag = u16(&body[0]);
  Format f{u16(&body[2]), u32(&body[4]), u16(&body[14])};
  const std::uint16_t block_align = u16(&body[12]);
  std::uint16_t code = tag;
  if (tag == FORMAT_EXTENSIBLE) {
    // The sub-format GUID fills bytes 24 to 39, hence 40 bytes in all, 22 of them after the
    // extension's own size field at 16.
    if (size < 40 || u16(&body[16]) < 22) return std::nullopt;
    // Zero is accepted as unstated. Otherwise it must equal the container width, so 24 valid bits
    // in a 32-bit container are turned down.
    const std::uint16_t valid_bits = u16(&body[18]);
    if (valid_bits != 0 && valid_bits != f.bits) return std::nullopt;
    // The GUID's first four bytes hold the code in little-endian order; the upper half at 26 must
    // be zero for the 16 bits at 24 to be the whole code.
    if (std::memcmp(&body[28], SUBTYPE_TAIL.data(), SUBTYPE_TAIL.size()) != 0 || u16(&body[26]) != 0)
      return std::nullopt;
    code = u16(&body[24]);
  }
  const bool pcm = code == FORMAT_PCM && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
  const bool fp = code == FORMAT_FLOAT && (f.bits == 32 || f.bits == 64);
  if (!pcm && !fp) return std::nullopt;
  f.floating = fp;
  if (f.channels <= 0 || f.channels > MAX_CHANNELS || f.sr <= 0 || f.sr > MAX_SAMPLE_RATE)
    return std::nullopt;
  // Frames must be packed without padding: 24-bit stereo needs 2 * 24 / 8 = 6. Later code computes
  // the block size from channels and bits and relies on this.
  if (block_align != f.channels * f.bits / 8) return std::nullopt;
  f.floating = fp;
  return f;
}

std::optional<Layout> parse_layout(const fs::path& path, std::uint64_t file_size, const ReadAt& read,
                                   std::string* refusal) {
  // The RIFF size at offset 4 is not consulted; the real file size bounds the walk instead.
  const auto riff = read_exact<12>(read, 0);
  if (!riff || !is(&(*riff)[8], "WAVE")) return std::nullopt;
  const bool rf64 = is(riff->data(), "RF64") || is(riff->data(), "BW64");
  if (!rf64 && !is(riff->data(), "RIFF")) return std::nullopt;

  std::uint64_t at = 12;
  std::optional<std::uint64_t> ds64_data_size;
  if (rf64) {
    // In RF64 and BW64 the ds64 chunk must come first. Its 64-bit data size sits at 16, after the
    // 8-byte chunk header and one other 64-bit field.
    const auto ds64 = read_exact<8 + 24>(read, at);
    if (!ds64 || !is(ds64->data(), "ds64") || u32(&(*ds64)[4]) < 24) return std::nullopt;
    ds64_data_size = u64(&(*ds64)[16]);
    at += 8 + static_cast<std::uint64_t>(u32(&(*ds64)[4]));
  }

  std::optional<Format> format;
  std::optional<std::uint64_t> data_size;
  std::uint64_t data_at = 0;
  std::optional<std::int64_t> time_reference;
  std::optional<RecorderNotes> recorder;
  bool seen_bext = false;
  bool seen_ixml = false;
  // Leaves at least 8 bytes for a chunk header, so `body` never passes the end and `file_size -
  // body` cannot wrap around.
  while (at + 8 <= file_size) {
    const auto head = read_exact<8>(read, at);
    if (!head) return std::nullopt;
    const std::uint32_t size32 = u32(&(*head)[4]);
    std::uint64_t size = size32;
    const std::uint64_t body = at + 8;
    // The data chunk is exempt because its 32-bit size may be a placeholder; it gets its own check
    // below. Once format and sound are both known, an oversized trailing chunk no longer causes a
    // refusal.
    if (!is(head->data(), "data") && !(format && data_size) && size > file_size - body) {
      // The only place that sets `refusal`; other failures leave it untouched, which lets a caller
      // tell the two apart.
      if (refusal) {
        std::string id(reinterpret_cast<const char*>(head->data()), 4);
        while (id.ends_with(' ')) id.pop_back();  // "fmt "
        *refusal = "WAV の " + id + " チャンクの大きさ（" + std::to_string(size) +
                   " バイト）がファイルを超えています";
      }
      return std::nullopt;
    }
    if (is(head->data(), "fmt ")) {
      if (format) return std::nullopt;
      format = parse_format(read, body, size);
      if (!format) return std::nullopt;
    } else if (is(head->data(), "data")) {
      // The format must precede the sound, and a second data chunk makes the file ambiguous.
      if (!format || data_size) return std::nullopt;
      if (rf64) {
        size = *ds64_data_size;
      } else if (size32 == 0 || size32 == SIZE_IN_DS64) {
        return std::nullopt;  // a recording still being written: its length is not in the header
      }
      if (size > file_size - body) return std::nullopt;  // cut short
      data_size = size;
      data_at = body;
    } else if (is(head->data(), "bext")) {
      // The time reference is 8 bytes at 338, so the chunk needs at least 346.
      if (seen_bext || size < BEXT_TIME_REFERENCE_AT + 8) return std::nullopt;
      const auto reference = read_exact<8>(read, body + BEXT_TIME_REFERENCE_AT);
      if (!reference) return std::nullopt;
      const std::uint64_t samples = u64(reference->data());
      // The result is signed, and a larger value would turn negative in the cast.
      if (samples > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      time_reference = static_cast<std::int64_t>(samples);
      seen_bext = true;
    } else if (is(head->data(), "iXML") && !seen_ixml) {
      // The recorder's notes are a bonus: a damaged or oversized chunk is
      // passed over, never a reason to doubt the rest of the header.
      seen_ixml = true;
      // Checked before allocating, so the size in the file cannot dictate the memory used. A short
      // read leaves `recorder` empty.
      if (size <= MAX_IXML_BYTES) {
        std::string text(static_cast<std::size_t>(size), '\0');
        if (read(body, std::as_writable_bytes(std::span(text))) == size) recorder = parse_ixml(text);
      }
    }
    // Chunks start on even offsets: an odd-sized one is followed by a pad byte.
    at = body + size + (size & 1);
  }
  if (!format || !data_size) return std::nullopt;

  const auto block = static_cast<std::uint64_t>(format->channels * format->bits / 8);
  // Rounds down, dropping an incomplete last frame: 1003 bytes in blocks of 6 give 167 frames. The
  // block is never zero, since parse_format requires a positive channel count and at least 8 bits.
  const std::uint64_t samples = *data_size / block;
  if (samples > static_cast<std::uint64_t>(MAX_SAMPLES)) return std::nullopt;

  WavInfo info;
  info.path = path;
  info.sr = format->sr;
  info.channels = format->channels;
  info.depth = format->bits;
  info.n_samples = static_cast<std::int64_t>(samples);
  info.time_reference = time_reference;
  info.recorder = std::move(recorder);
  const PcmLayout pcm{data_at, info.n_samples, format->channels, format->bits, format->floating};
  // Needs the finished `pcm`, and reads through the same callback as the header.
  info.channel_peaks = channel_peaks(pcm, read);
  return Layout{std::move(info), pcm};
}

// The file's bytes by offset, for the parser.
class FileReads {
 public:
  explicit FileReads(const fs::path& path) : in_(path, std::ios::binary) {}
  bool open() const { return static_cast<bool>(in_); }
  std::size_t operator()(std::uint64_t offset, std::span<std::byte> into) {
    // An earlier short read leaves the stream in a failed state, which would make the next read
    // fail too. Clearing it keeps calls independent; the returned count reveals a short read.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
};

}  // namespace

std::optional<WavInfo> parse_wav_header(const fs::path& path, std::uint64_t file_size, const ReadAt& read,
                                        std::string* refusal) {
  auto layout = parse_layout(path, file_size, read, refusal);
  if (!layout) return std::nullopt;
  return std::move(layout->info);
}

std::optional<WavInfo> read_wav_header(const fs::path& path, std::string* refusal) {
  FileReads reads(path);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!reads.open() || ec) return std::nullopt;
  // FileReads owns an ifstream and cannot be copied, so it goes by reference and must stay alive
  // during the call.
  return parse_wav_header(path, size, std::ref(reads), refusal);
}

std::optional<std::vector<std::vector<float>>> read_wav_start(const fs::path& path, double seconds) {
  FileReads reads(path);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!reads.open() || ec) return std::nullopt;
  const auto layout = parse_layout(path, size, std::ref(reads), nullptr);
  if (!layout) return std::nullopt;
  const PcmLayout& pcm = layout->pcm;
  // Clamped as doubles before the cast, so a huge `seconds` cannot overflow it and a negative one
  // gives zero frames. Half a second at 48000 Hz asks for 24000 frames, but a file of 10000 yields
  // 10000.
  const auto frames = static_cast<std::size_t>(std::min<double>(
      static_cast<double>(pcm.frames), std::max(seconds, 0.0) * static_cast<double>(layout->info.sr)));
  const auto width = static_cast<std::size_t>(pcm.bits / 8);
  const auto block = width * static_cast<std::size_t>(pcm.channels);
  // Bounded by the data chunk, which parse_layout has already checked against the file size.
  std::vector<std::byte> bytes(frames * block);
  if (reads(pcm.data_at, bytes) != bytes.size()) return std::nullopt;
  std::vector<std::vector<float>> channels(static_cast<std::size_t>(pcm.channels), std::vector<float>(frames));
  // Splits interleaved frames into one vector per channel. In 16-bit stereo, frame 3 of channel 1
  // starts at byte 3 * 4 + 1 * 2 = 14.
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels.size(); ++c)
      channels[c][i] = static_cast<float>(pcm_sample(&bytes[i * block + c * width], pcm));
  }
  return channels;
}

}  // namespace tavel::media
