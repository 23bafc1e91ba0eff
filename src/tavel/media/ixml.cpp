/*
 * Turns an iXML document into recorder notes by following the XML reader's events. Collector keeps
 * the path of open elements and the text since the last tag; a closing tag files that text under
 * the field its full path names, and a closing TRACK hands the gathered track to keep_track.
 * parse_ixml cuts the padding, feeds the reader and asks for result() once the text has gone
 * through without a syntax error.
 */
#include "tavel/media/ixml.hpp"

#include <algorithm>
#include <charconv>

#include "tavel/util/xml_reader.hpp"

namespace tavel::media {
namespace {

// More channels than any recorder writes; a larger index is not a track.
constexpr std::int64_t MAX_TRACK_CHANNEL = 1024;

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view blank = " \t\r\n";
  const auto first = s.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

// The whole text must be a number in range: 12 is read, while 12a, an empty text or an overflow
// gives nothing.
std::optional<std::int64_t> whole_number(std::string_view s) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

class Collector : public util::xml::Events {
 public:
  void start(std::string_view name, const char**) override {
    path_.emplace_back(name);
    text_.clear();
    if (at({"BWFXML"})) seen_root_ = true;
    if (at({"BWFXML", "TRACK_LIST", "TRACK"})) track_ = {};
  }

  void end(std::string_view) override {
    const std::string value(trimmed(text_));
    if (at({"BWFXML", "SCENE"})) notes_.scene = value;
    if (at({"BWFXML", "TAKE"})) notes_.take = value;
    if (at({"BWFXML", "NOTE"})) notes_.note = value;
    if (at({"BWFXML", "CIRCLED"})) {
      if (value == "TRUE") notes_.circled = true;
      if (value == "FALSE") notes_.circled = false;
    }
    if (at({"BWFXML", "TRACK_LIST", "TRACK", "NAME"})) track_.name = value;
    if (at({"BWFXML", "TRACK_LIST", "TRACK", "INTERLEAVE_INDEX"})) track_.interleave = whole_number(value);
    if (at({"BWFXML", "TRACK_LIST", "TRACK", "CHANNEL_INDEX"})) track_.channel = whole_number(value);
    if (at({"BWFXML", "TRACK_LIST", "TRACK"})) keep_track();
    // The closing element has to stay on the path until the comparisons above are done.
    path_.pop_back();
    text_.clear();
  }

  void text(std::string_view piece) override { text_ += piece; }

  std::optional<RecorderNotes> result() {
    if (!seen_root_) return std::nullopt;
    std::stable_sort(notes_.tracks.begin(), notes_.tracks.end(),
                     [](const RecorderTrack& a, const RecorderTrack& b) { return a.channel < b.channel; });
    const bool empty = notes_.scene.empty() && notes_.take.empty() && notes_.note.empty() &&
                       !notes_.circled && notes_.tracks.empty();
    if (empty) return std::nullopt;
    return notes_;
  }

 private:
  struct Track {
    std::string name;
    std::optional<std::int64_t> interleave;  // the position among the file's channels
    std::optional<std::int64_t> channel;     // the recorder's input, when no position is given
  };

  // Compares the whole path from the root, so a NAME outside a TRACK is not taken for a track's
  // name.
  bool at(std::initializer_list<std::string_view> path) const {
    return std::equal(path_.begin(), path_.end(), path.begin(), path.end());
  }

  void keep_track() {
    // The position among the file's channels wins; when it is missing or not a number, the
    // recorder's input stands in.
    const std::optional<std::int64_t> channel = track_.interleave ? track_.interleave : track_.channel;
    if (track_.name.empty() || !channel || *channel < 1 || *channel > MAX_TRACK_CHANNEL) return;
    // The first named track to claim a channel keeps it, so channels are unique in the result.
    const bool repeated = std::any_of(notes_.tracks.begin(), notes_.tracks.end(),
                                      [&](const RecorderTrack& t) { return t.channel == *channel; });
    if (!repeated) notes_.tracks.push_back({*channel, track_.name});
  }

  std::vector<std::string> path_;
  std::string text_;
  Track track_;
  RecorderNotes notes_;
  bool seen_root_ = false;
};

}  // namespace

std::optional<RecorderNotes> parse_ixml(std::string_view document) {
  // Recorders pad the chunk so that it can be rewritten in place.
  const auto last = document.find_last_not_of(std::string_view(" \t\r\n\0", 5));
  document = last == std::string_view::npos ? std::string_view{} : document.substr(0, last + 1);
  // The limit applies to what is left after the padding is cut.
  if (document.empty() || document.size() > MAX_IXML_BYTES) return std::nullopt;
  Collector collector;
  try {
    util::xml::Reader reader(collector, false);
    reader.feed(document, true);
  } catch (const util::xml::SyntaxError&) {
    // Notes gathered before the syntax error are dropped with the collector.
    return std::nullopt;
  }
  return collector.result();
}

}  // namespace tavel::media
