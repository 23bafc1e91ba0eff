/*
 * Splits a byte stream into header lines and pixel data, however the chunks happen to be cut.
 * feed() keeps its place in `part_`: one stream header, parsed by read_header, then a frame header
 * and frame data in turn. Unfinished header text waits in `line_`, while pixels go straight to the
 * caller's vector.
 */
#include "tavel/media/y4m.hpp"

#include <algorithm>
#include <charconv>

namespace tavel::media {
namespace {

// Headers are one short line; anything longer is not this format.
constexpr std::size_t MAX_HEADER = 1024;

int dimension(std::string_view field, std::string_view line) {
  int value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The whole field must be digits, so "640x" fails. Refusing 0 lets read_header take a zero size
  // as a missing field.
  if (error != std::errc() || end != field.data() + field.size() || value <= 0 || value > 65536) {
    throw Y4mError("bad picture size in stream header: " + std::string(line));
  }
  return value;
}

}  // namespace

void Y4mReader::read_header(const std::string& line) {
  constexpr std::string_view MAGIC = "YUV4MPEG2";
  if (!line.starts_with(MAGIC)) throw Y4mError("not a YUV4MPEG2 stream: " + line.substr(0, 40));
  std::string_view colour = "420jpeg";  // the format's default
  std::size_t start = MAGIC.size();
  while (start < line.size()) {
    // The first pass starts on the space after the magic and yields an empty field, which matches
    // nothing. For the last field find() gives npos, and min() turns that into the line's end.
    const std::size_t end = std::min(line.find(' ', start), line.size());
    const std::string_view field = std::string_view(line).substr(start, end - start);
    if (field.starts_with('W')) width_ = dimension(field.substr(1), line);
    if (field.starts_with('H')) height_ = dimension(field.substr(1), line);
    if (field.starts_with('C')) colour = field.substr(1);
    start = end + 1;
  }
  if (width_ == 0 || height_ == 0) throw Y4mError("no picture size in stream header: " + line);
  if (colour != "mono") throw Y4mError("not a grey stream (C" + std::string(colour) + "): " + line);
  frame_size_ = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
}

void Y4mReader::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    if (part_ == Part::frame_data) {
      const std::size_t take = std::min(frame_left_, chunk.size());
      // Bytes of an unfinished frame are already in `pixels_`, though `frames_` does not count
      // them yet.
      pixels_.insert(pixels_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
      chunk.remove_prefix(take);
      frame_left_ -= take;
      if (frame_left_ == 0) {
        ++frames_;
        part_ = Part::frame_header;
      }
      continue;
    }
    // A header line, possibly split across chunks.
    const std::size_t newline = chunk.find('\n');
    const std::size_t take = newline == std::string_view::npos ? chunk.size() : newline;
    line_.append(chunk.substr(0, take));
    // Tested before the newline, so text that never ends its line cannot pile up over many chunks.
    if (line_.size() > MAX_HEADER) throw Y4mError("stream header too long");
    if (newline == std::string_view::npos) return;
    chunk.remove_prefix(take + 1);
    if (part_ == Part::stream_header) {
      read_header(line_);
    } else if (!line_.starts_with("FRAME")) {
      throw Y4mError("frame header expected, found: " + line_.substr(0, 40));
    } else {
      frame_left_ = frame_size_;
    }
    part_ = part_ == Part::stream_header ? Part::frame_header : Part::frame_data;
    line_.clear();
  }
}

}  // namespace tavel::media
