// The FCP7 interchange file (xmeml version 5) as Premiere Pro imports it:
// the timeline records the assembly fills in, and the writer that turns them
// into the exact text of the file. The writer makes no editorial choice; it
// numbers items, writes each media file in full once per document and refers
// to it by id afterwards, and refuses text that XML 1.0 cannot carry.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "tavel/timeline/model.hpp"
#include "tavel/timing/timecode.hpp"
#include "tavel/util/errors.hpp"
#include "tavel/util/unicode.hpp"

namespace tavel::timeline {

// Defaults of a text block (the Text generator).
inline constexpr std::string_view TEXT_FONT = "HiraginoSans-W6";
inline constexpr double TEXT_FONT_SIZE = 22.22;
using Rgb = std::array<int, 3>;  // red, green, blue, 0 to 255
inline constexpr Rgb TEXT_RGB{255, 255, 255};
inline constexpr int TEXT_ALIGNMENT = 1;

// Separates the lines of a text block while the document is built; a private
// use character, so no sheet text can be mistaken for it. In the written file
// every one becomes CR_ENTITY, which Premiere Pro reads as a new text line.
inline constexpr char32_t LINE_BREAK = U'\uE000';
inline constexpr std::string_view LINE_BREAK_UTF8 = "\xEE\x80\x80";
inline constexpr std::string_view CR_ENTITY = "&#13;";

// Video tracks of the band images and of the title text blocks.
inline constexpr int BAND_TRACK = 4;
inline constexpr int TEXT_TRACK = 5;

struct Sequence;

// One clip on the timeline. Sequence frames [start, end) show source frames
// [in_, out). A sound item carries one channel of its media. An item of a
// nested sequence shows that sequence instead of a file: its media's id names
// the sequence (written in full at its first item, referred to by id after),
// its media's duration is the sequence's length.
struct Item {
  MediaFile media{};
  std::string kind{};  // "video" or "audio"
  int track = 1;       // 1-based among the tracks of that kind
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t in_ = 0;
  std::int64_t out = 0;
  int channel = 1;                          // 1-based source channel of a sound item
  std::string name{};                       // empty: the media's file name is shown
  std::optional<std::string> link_group{};  // items sharing a value are linked
  bool enabled = true;                      // false: placed, but neither seen nor heard
  std::shared_ptr<Sequence> sequence{};     // set: a nested sequence
  std::string id{};                         // assigned by the writer
  int clipindex = 0;                        // assigned by the writer
};

// One text block, written as a Text generator on a video track. It refers to
// no media and is never linked.
struct TextItem {
  std::vector<std::string> lines{};
  int track = 1;
  std::int64_t start = 0;
  std::int64_t end = 0;
  double horiz = 0.0;  // origin, see origin_from_px
  double vert = 0.0;
  std::string font = std::string(TEXT_FONT);
  double size = TEXT_FONT_SIZE;
  Rgb color = TEXT_RGB;
  std::string name{};  // empty: the joined text is shown
  std::string id{};    // assigned by the writer
  int clipindex = 0;   // assigned by the writer
};

using SequenceItem = std::variant<Item, TextItem>;

struct Sequence {
  std::string name{};
  timing::Rate rate{};
  int width = 1920;
  int height = 1080;
  int video_tracks = 5;
  int audio_tracks = 4;
  std::vector<SequenceItem> items{};  // in the order the caller added them
  std::vector<Marker> markers{};
};

// A text or attribute value holds a character that XML 1.0 cannot carry (a
// control character other than tab, line feed and carriage return, U+FFFE,
// U+FFFF) or bytes that are not UTF-8. Nothing is written.
class XmlCharError : public StopError {
 public:
  XmlCharError(const std::string& message, std::string element, std::string text, std::size_t offset)
      : StopError(message), element(std::move(element)), text(std::move(text)), offset(offset) {}
  std::string element;  // name of the element (or element@attribute) that held it
  std::string text;     // the whole value
  std::size_t offset;   // byte offset of the refused character in `text`
};

// Callers check user text with it before a build gets this far, and name
// where it came from.
using util::find_xml_invalid;

// Throws XmlCharError naming `where` (an element, or element@attribute) when
// `text` holds a character that XML 1.0 cannot carry.
void require_xml_text(std::string_view where, std::string_view text);

// A small element tree: an element holds either text or child elements.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<XmlElement> children;

  XmlElement& add(std::string child_name, std::string child_text = {});
};

// How an element tree is printed: spaces per level, and whether line feeds,
// carriage returns and tabs in values become character references (so that
// attribute normalisation cannot fold them into blanks).
struct XmlStyle {
  std::size_t indent = 2;
  bool escape_breaks = false;
};

// Appends `e` and its children at nesting `depth`, one element per line,
// entity-escaped. Throws XmlCharError.
void format_element(std::string& out, const XmlElement& e, std::size_t depth, const XmlStyle& style = {});

// The text of a whole file with `root` as its root element: declaration,
// doctype, two-space indents, entity escaping, LINE_BREAK turned into
// CR_ENTITY, a line feed after every line. Throws XmlCharError.
std::string format_document(const XmlElement& root);

// The state of one document being written: file ids written in full, the
// running item number and the running sequence number, all shared by the
// document's sequences.
class Writer {
 public:
  // Appends the `sequence` element of `seq` to `parent`, assigning the ids
  // and clip indexes of its items (written back into `seq`).
  void sequence(XmlElement& parent, Sequence& seq);

 private:
  void clipitem(XmlElement& track, const Item& item, const Sequence& seq,
                const std::vector<const SequenceItem*>& links);
  void file(XmlElement& parent, const MediaFile& media);
  void nested(XmlElement& parent, const Item& item);

  std::unordered_set<std::string> written_files_;
  std::map<std::string, std::string> written_sequences_;  // nested sequence ids by their item's media id
  std::int64_t item_number_ = 0;
  std::int64_t sequence_number_ = 0;
};

// Appends one Text generator element for a text block.
void generatoritem(XmlElement& parent, const std::vector<std::string>& lines, std::int64_t start,
                   std::int64_t end, timing::Rate rate, double horiz, double vert,
                   std::string_view font = TEXT_FONT, double size = TEXT_FONT_SIZE, Rgb color = TEXT_RGB,
                   std::string_view name = {}, std::string_view id = "generatoritem-1");

// The audio track of the recorder WAV's first placed channel; the others
// follow on the tracks after it.
inline constexpr int RECORDER_FIRST_TRACK = 3;

// The xmeml sequence of a laid-out timeline: per take, in this order, the
// picture on V1, the OK copy on V2, the camera sound on A1/A2 (linked with the
// picture), the band on V4 and the text block on V5, the recorder WAV's
// channels on A3 up (A3 and A4 in the mix layout, linked to each other). The
// order fixes the ids and links the writer gives. A sequence has four audio
// tracks, more when a take's recorder channels reach beyond A4.
//
// A take shot by several cameras shows, on V1 and V2, its multicam sequence
// (below) in place of the camera clip, linked as that clip would be with the
// take's camera sound on A1/A2; the band, text block and recorder WAV stand
// as for one camera.
Sequence xmeml_sequence(const Timeline& timeline);

// Appends the items of one take to `seq`, in the order above.
void append_take(Sequence& seq, const Take& take);

// The nested sequence of a take shot by several cameras, named after it
// (take_name), as long as the take: each camera on a video track of its own,
// V1, V2, V3 in camera order, lined up by its offset and with a gap where it
// did not record; the recorder WAV's channels from A1; then each camera's own
// sound on tracks of its own, linked with its picture and turned off (two
// microphones of one scene played together phase), but for the first camera's
// where the take has no recorder sound. Premiere's Multi-Camera ▸ Enable on
// its clip makes the tracks the angles.
// At the rate and picture size of `format`.
Sequence multicam_sequence(const Take& take, const Sequence& format);

// The whole file text of `sequences` (ids are assigned, as by write_xmeml).
std::string xmeml_text(std::vector<Sequence>& sequences, std::string_view project_name = "dailies");

// Writes `sequences` in order as one xmeml document at `out`, replacing any
// file there in one step (util::replace_file), so an interrupted write never
// leaves half a timeline. Throws XmlCharError before touching the file;
// write failures (missing folder, permission, full disk) come back as
// std::filesystem::filesystem_error. The folder is not created.
void write_xmeml(std::vector<Sequence>& sequences, const std::filesystem::path& out,
                 std::string_view project_name = "dailies");

// "file://localhost" + the absolute, link-resolved path, NFC-normalised and
// percent-encoded byte by byte (all but ASCII letters, digits and "_.-~/").
std::string pathurl(const std::filesystem::path& path);

// Text generator origin of a pixel position (top-left origin): (0, 0) is the
// frame's centre, 1.0 the full frame width (horiz) or height (vert).
std::pair<double, double> origin_from_px(double x, double y, double width = 1920, double height = 1080);

}  // namespace tavel::timeline
