// A recorder WAV's facts read from its header, without starting ffprobe:
// RIFF and RF64/BW64 files of integer or float PCM, plain or
// WAVE_FORMAT_EXTENSIBLE, with the Broadcast Wave time reference.
//
// The reader answers only for files it fully understands and gives the
// same readings ffprobe would. For anything else (other codecs, a data chunk
// of unknown or impossible size, repeated or short chunks, values outside
// the bounds the timing arithmetic accepts) it answers nothing, and the
// caller asks ffprobe, whose answer and error messages then decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavel/media/channel_peaks.hpp"
#include "tavel/media/probe.hpp"

namespace tavel::media {

// The readings of a file of `file_size` bytes whose bytes `read` delivers;
// `path` is only recorded. Pure apart from the reads.
//
// A chunk before the sound that claims more bytes than the file holds (a
// `fmt ` or `bext` of nearly 4 GB) makes the file no recording whatever reads
// it, and a reader that believed the size would allocate it: then nothing,
// and `refusal`, when given, says why, so that the caller refuses the file
// rather than hand it on.
std::optional<WavInfo> parse_wav_header(const std::filesystem::path& path, std::uint64_t file_size,
                                        const ReadAt& read, std::string* refusal = nullptr);

// The same for a file on disk; nothing when it cannot be opened.
std::optional<WavInfo> read_wav_header(const std::filesystem::path& path, std::string* refusal = nullptr);

// The first `seconds` of every channel (fewer for a shorter file), samples
// from -1 to 1, read straight from the data chunk: a look at a recording's
// sound without starting a media tool. Nothing for a file read_wav_header
// does not fully understand, or that cannot be read.
std::optional<std::vector<std::vector<float>>> read_wav_start(const std::filesystem::path& path,
                                                              double seconds);

}  // namespace tavel::media
