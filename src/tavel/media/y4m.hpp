// Grey frames from a YUV4MPEG2 stream, as ffmpeg's yuv4mpegpipe writes it,
// taken chunk by chunk as a child process delivers them. The stream states its
// own picture size, so a reader learns the height ffmpeg chose (after turning
// rotated pictures upright and rounding its scale) without asking ffprobe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavel::media {

class Y4mError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Y4mReader {
 public:
  // Each whole frame's bytes (height x width, row by row) are appended to
  // `pixels`, which must outlive the reader.
  explicit Y4mReader(std::vector<std::uint8_t>& pixels) : pixels_(pixels) {}

  // Takes the next bytes of the stream. Throws Y4mError for anything that is
  // not a one-plane grey ("Cmono") stream.
  void feed(std::string_view chunk);

  // 0 until the stream header has arrived.
  int width() const { return width_; }
  int height() const { return height_; }
  // Whole frames so far; a frame cut off by the end of the stream is not one.
  std::size_t frames() const { return frames_; }

 private:
  void read_header(const std::string& line);

  enum class Part { stream_header, frame_header, frame_data };
  std::vector<std::uint8_t>& pixels_;
  Part part_ = Part::stream_header;
  std::string line_;           // header text gathered so far
  std::size_t frame_size_ = 0;
  std::size_t frame_left_ = 0;  // bytes of the current frame still to come
  int width_ = 0;
  int height_ = 0;
  std::size_t frames_ = 0;
};

}  // namespace tavel::media
