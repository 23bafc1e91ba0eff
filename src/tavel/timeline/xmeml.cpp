/*
 * Turns a laid-out timeline into xmeml text in two stages. xmeml_sequence walks the cuts and,
 * through append_take, fills a Sequence with clip and text items; a take with extra angles gets a
 * nested Sequence from multicam_sequence. Writer::sequence then numbers those items, gathers their
 * links and builds a tree of XmlElement, which format_document checks, escapes and prints. One
 * Writer serves a whole document, because it holds the running counters and remembers which files
 * and nested sequences already stand in full. Order matters throughout: the order of items fixes
 * their ids, and ids must be assigned before a clip is written, since links quote them.
 */
#include "tavel/timeline/xmeml.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "tavel/util/files.hpp"
#include "tavel/util/numbers.hpp"
#include "tavel/util/unicode.hpp"

namespace tavel::timeline {
namespace {

// The value as the user can read it in a message: refused characters and
// bytes spelled out, since printing them raw would hide them again.
std::string readable(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto c = util::decode_utf8(text);
    if (!c) {
      out += fmt::format("<0x{:02X}>", static_cast<unsigned char>(text.front()));
      // Dropping exactly one byte guarantees progress and lets decoding pick up again at the next
      // good character. A lone 0xFF followed by "A" comes out as "<0xFF>A".
      text.remove_prefix(1);
      continue;
    }
    // The separator is a legal XML character, so the check below would let it through as an
    // unreadable private use glyph.
    if (c->code == LINE_BREAK) {
      out += " / ";
    } else if (!util::xml_char(c->code)) {
      out += fmt::format("<U+{:04X}>", static_cast<std::uint32_t>(c->code));
    } else {
      out.append(text.substr(0, c->length));
    }
    text.remove_prefix(c->length);
  }
  return out;
}

// Builds the message and throws; `at` must be an offset inside `text`, since the byte there is
// read when decoding fails. The raw value and offset travel in the exception beside the readable
// form, so a caller can locate the character itself.
[[noreturn]] void refuse(std::string_view where, std::string_view text, std::size_t at) {
  const auto c = util::decode_utf8(text.substr(at));
  const std::string what =
      c ? fmt::format("U+{:04X}", static_cast<std::uint32_t>(c->code))
        : fmt::format("UTF-8 でないバイト 0x{:02X}", static_cast<unsigned char>(text[at]));
  throw XmlCharError(
      fmt::format("XML に書けない文字 {} が {} の値「{}」にあります。その文字を取り除いてください", what,
                  where, readable(text)),
      std::string(where), std::string(text), at);
}

// The whole value is checked before any of it is appended. Working byte by byte is enough: the
// bytes of a multi-byte UTF-8 character are all 0x80 or above, so they match none of the cases and
// are copied as they are. LINE_BREAK passes through the same way and is replaced later, in
// format_document.
void append_escaped(std::string& out, std::string_view text, std::string_view where, bool escape_breaks) {
  require_xml_text(where, text);
  for (const char ch : text) {
    if (escape_breaks && (ch == '\n' || ch == '\r' || ch == '\t')) {
      // The reference carries the decimal character code, so a tab becomes "&#9;" and a line feed
      // "&#10;".
      out += "&#" + std::to_string(static_cast<int>(ch)) + ";";
      continue;
    }
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += ch;
    }
  }
}

std::string num(std::int64_t value) { return std::to_string(value); }

void add_rate(XmlElement& parent, timing::Rate rate) {
  auto& r = parent.add("rate");
  r.add("timebase", num(rate.timebase()));
  r.add("ntsc", rate.ntsc() ? "TRUE" : "FALSE");
}

// Picture characteristics, shared by the sequence format and a file's video.
void add_picture(XmlElement& samplecharacteristics, timing::Rate rate, std::optional<int> width,
                 std::optional<int> height) {
  add_rate(samplecharacteristics, rate);
  // An unknown size still yields the element, with no text, which format_element prints as
  // "<width/>".
  samplecharacteristics.add("width", width ? num(*width) : std::string());
  samplecharacteristics.add("height", height ? num(*height) : std::string());
  samplecharacteristics.add("anamorphic", "FALSE");
  samplecharacteristics.add("pixelaspectratio", "square");
  samplecharacteristics.add("fielddominance", "none");
}

// As XML can hold it; pathurl keeps the real bytes.
std::string file_name(const std::filesystem::path& path) {
  return util::shown_in_xml(path.filename().native());
}

// Text items have no kind of their own and count as video, so they share the numbering and track
// lookup of picture clips. The result refers into the item, or to the static string, and must not
// outlive the item.
const std::string& kind_of(const SequenceItem& item) {
  static const std::string VIDEO = "video";
  return std::holds_alternative<Item>(item) ? std::get<Item>(item).kind : VIDEO;
}

int track_of(const SequenceItem& item) {
  return std::visit([](const auto& i) { return i.track; }, item);
}

std::int64_t start_of(const SequenceItem& item) {
  return std::visit([](const auto& i) { return i.start; }, item);
}

std::int64_t end_of(const SequenceItem& item) {
  return std::visit([](const auto& i) { return i.end; }, item);
}

}  // namespace

void require_xml_text(std::string_view where, std::string_view text) {
  // The optional is tested, not the offset in it, so a bad character at offset 0 is refused too.
  if (const auto at = find_xml_invalid(text)) refuse(where, text, *at);
}

// The returned reference points into the `children` vector, so the next add on the same parent may
// invalidate it. Finish filling a child before adding its sibling; adding to the child itself is
// fine.
XmlElement& XmlElement::add(std::string child_name, std::string child_text) {
  children.push_back(XmlElement{std::move(child_name), {}, std::move(child_text), {}});
  return children.back();
}

void format_element(std::string& out, const XmlElement& e, std::size_t depth, const XmlStyle& style) {
  out.append(depth * style.indent, ' ');
  out += '<';
  out += e.name;
  for (const auto& [key, value] : e.attributes) {
    out += ' ';
    out += key;
    out += "=\"";
    // The label "name@key" tells an attribute from element text in the error, for example
    // "clipitem@id".
    append_escaped(out, value, e.name + "@" + key, style.escape_breaks);
    out += '"';
  }
  // Children win over text: if an element has both, its text is not printed. An element with
  // neither closes itself.
  if (!e.children.empty()) {
    out += ">\n";
    for (const auto& child : e.children) format_element(out, child, depth + 1, style);
    out.append(depth * style.indent, ' ');
    out += "</" + e.name + ">\n";
  } else if (!e.text.empty()) {
    out += '>';
    append_escaped(out, e.text, e.name, style.escape_breaks);
    out += "</" + e.name + ">\n";
  } else {
    out += "/>\n";
  }
}

std::string format_document(const XmlElement& root) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n";
  format_element(out, root, 0);
  // Only now, so that the entity is not escaped as text.
  std::string done;
  done.reserve(out.size());
  std::size_t from = 0;
  // Runs over the finished text, so separators in names and in values are both replaced. `from` is
  // always just past the last separator, whose three bytes are skipped, and the append after the
  // loop copies the tail, or everything when there was no separator. The byte search cannot hit
  // the middle of another character, because 0xEE only ever starts one in UTF-8.
  for (auto at = out.find(LINE_BREAK_UTF8); at != std::string::npos; at = out.find(LINE_BREAK_UTF8, from)) {
    done.append(out, from, at - from);
    done += CR_ENTITY;
    from = at + LINE_BREAK_UTF8.size();
  }
  done.append(out, from);
  return done;
}

void Writer::sequence(XmlElement& parent, Sequence& seq) {
  // Groups by (kind, track) in the order each first occurs among the items;
  // that order, not the track order, decides the numbering.
  struct Group {
    std::string kind;
    int track;
    std::vector<std::size_t> members;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < seq.items.size(); ++i) {
    const auto& kind = kind_of(seq.items[i]);
    const int track = track_of(seq.items[i]);
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const Group& g) { return g.kind == kind && g.track == track; });
    // insert returns an iterator to the new group, which is needed because growing the vector can
    // invalidate the old one.
    if (it == groups.end()) it = groups.insert(groups.end(), Group{kind, track, {}});
    it->members.push_back(i);
  }
  for (auto& group : groups) {
    // Items may be added in any order, but clipindex must follow time along the track. The stable
    // sort keeps items with equal starts in the order they were added, so the numbering is
    // repeatable.
    std::stable_sort(group.members.begin(), group.members.end(), [&](std::size_t a, std::size_t b) {
      return start_of(seq.items[a]) < start_of(seq.items[b]);
    });
    for (std::size_t pos = 0; pos < group.members.size(); ++pos) {
      // Clips and text blocks draw on one counter that runs on across sequences, so a number is
      // not reused even under the other prefix: clipitem-1 may be followed by generatoritem-2.
      ++item_number_;
      std::visit(
          [&](auto& item) {
            using T = std::decay_t<decltype(item)>;
            item.id = (std::is_same_v<T, TextItem> ? "generatoritem-" : "clipitem-") + num(item_number_);
            // The clip index restarts at 1 on each track, unlike the id. The links written later
            // quote it together with the track number.
            item.clipindex = static_cast<int>(pos) + 1;
          },
          seq.items[group.members[pos]]);
    }
  }
  // Maps a link group to its members in item order. The pointers lead into seq.items, which must
  // not grow or be reordered until the tracks are written. The map is local to this call, so a
  // group never reaches into another sequence.
  std::map<std::string, std::vector<const SequenceItem*>> links;
  for (const auto& item : seq.items) {
    if (const auto* media = std::get_if<Item>(&item); media && media->link_group) {
      links[*media->link_group].push_back(&item);
    }
  }
  // Raised before any clip is written, because nested() predicts the next number from it.
  ++sequence_number_;

  auto& s = parent.add("sequence");
  s.attributes.emplace_back("id", "sequence-" + num(sequence_number_));
  s.add("name", seq.name);
  std::int64_t duration = 0;
  // Ends are exclusive, so the latest one is the length in frames; a sequence without items gets
  // 0.
  for (const auto& item : seq.items) duration = std::max(duration, end_of(item));
  s.add("duration", num(duration));
  add_rate(s, seq.rate);
  auto& timecode = s.add("timecode");
  add_rate(timecode, seq.rate);
  timecode.add("string", "00:00:00:00");
  timecode.add("frame", "0");
  timecode.add("displayformat", "NDF");

  auto& media = s.add("media");
  const auto group_of = [&](std::string_view kind, int track) -> const Group* {
    for (const auto& g : groups) {
      if (g.kind == kind && g.track == track) return &g;
    }
    return nullptr;
  };
  const auto write_items = [&](XmlElement& track_element, const Group* group) {
    // A track without items is still written, empty, so that the tracks after it keep their
    // numbers.
    if (!group) return;
    for (const auto index : group->members) {
      const auto& item = seq.items[index];
      if (const auto* text = std::get_if<TextItem>(&item)) {
        generatoritem(track_element, text->lines, text->start, text->end, seq.rate, text->horiz, text->vert,
                      text->font, text->size, text->color, text->name, text->id);
      } else {
        const auto& clip = std::get<Item>(item);
        static const std::vector<const SequenceItem*> NO_LINKS;
        // The lookup cannot miss: a clip with a group entered itself in the map above. Its own
        // entry is therefore among the links passed on.
        clipitem(track_element, clip, seq, clip.link_group ? links.at(*clip.link_group) : NO_LINKS);
      }
    }
  };

  auto& video = media.add("video");
  add_picture(video.add("format").add("samplecharacteristics"), seq.rate, seq.width, seq.height);
  // The track counts must cover the tracks the items use. An item beyond them would take a number
  // and count towards the duration but not appear in the output.
  for (int t = 1; t <= seq.video_tracks; ++t) {
    auto& track = video.add("track");
    write_items(track, group_of("video", t));
    track.add("enabled", "TRUE");
    track.add("locked", "FALSE");
  }

  auto& audio = media.add("audio");
  audio.add("numOutputChannels", "2");
  auto& sound_format = audio.add("format").add("samplecharacteristics");
  sound_format.add("depth", "24");
  sound_format.add("samplerate", "48000");
  auto& outputs = audio.add("outputs");
  for (int c = 1; c <= 2; ++c) {
    auto& group = outputs.add("group");
    group.add("index", num(c));
    group.add("numchannels", "1");
    group.add("downmix", "0");
    group.add("channel").add("index", num(c));
  }
  for (int t = 1; t <= seq.audio_tracks; ++t) {
    auto& track = audio.add("track");
    track.attributes.emplace_back("PremiereTrackType", "Mono");
    write_items(track, group_of("audio", t));
    track.add("enabled", "TRUE");
    track.add("locked", "FALSE");
    // Odd tracks feed output 1 and even ones output 2, the two groups declared above; A3 goes to 1
    // and A4 to 2.
    track.add("outputchannelindex", t % 2 == 1 ? "1" : "2");
  }

  for (const auto& marker : seq.markers) {
    auto& m = s.add("marker");
    m.add("comment", marker.comment);
    m.add("name", marker.name);
    m.add("in", num(marker.in_));
    m.add("out", num(marker.out));
  }
}

void Writer::clipitem(XmlElement& track, const Item& item, const Sequence& seq,
                      const std::vector<const SequenceItem*>& links) {
  const bool sound = item.kind == "audio";
  const bool picture = item.kind == "video";
  auto& c = track.add("clipitem");
  c.attributes.emplace_back("id", item.id);
  if (sound) c.attributes.emplace_back("premiereChannelType", "mono");
  c.add("masterclipid", "masterclip-" + item.media.id);
  c.add("name", item.name.empty() ? file_name(item.media.path) : item.name);
  c.add("enabled", item.enabled ? "TRUE" : "FALSE");
  // This is the length of the whole source, not of the piece used; start and end give the place on
  // the timeline, in and out the piece of the source.
  c.add("duration", num(item.media.duration));
  add_rate(c, seq.rate);
  c.add("start", num(item.start));
  c.add("end", num(item.end));
  c.add("in", num(item.in_));
  c.add("out", num(item.out));
  if (item.sequence) {
    // As Premiere writes a nested sequence: the sequence in place of the file.
    nested(c, item);
  } else {
    if (picture) {
      c.add("alphatype", item.media.still ? "straight" : "none");
      c.add("pixelaspectratio", "square");
      c.add("anamorphic", "FALSE");
    }
    file(c, item.media);
    if (item.media.still) {
      c.add("stillframe", "TRUE");
    } else {
      auto& source = c.add("sourcetrack");
      source.add("mediatype", item.kind);
      // For sound this is the channel within the source file, which can differ from the timeline
      // track the item lies on. A picture always takes 1.
      source.add("trackindex", num(sound ? item.channel : 1));
    }
  }
  // The list includes the clip itself. Each link gives the other item's id, track and clip index,
  // so sequence() must have numbered all items before the first clip is written. The get cannot
  // fail, as only Item entries are collected.
  for (const auto* member : links) {
    const auto& other = std::get<Item>(*member);
    auto& link = c.add("link");
    link.add("linkclipref", other.id);
    link.add("mediatype", other.kind);
    link.add("trackindex", num(other.track));
    link.add("clipindex", num(other.clipindex));
    if (other.kind == "audio") link.add("groupindex", "1");
  }
}

void Writer::nested(XmlElement& parent, const Item& item) {
  // Items with the same media id are taken to show the same sequence. The OK copy on V2 relies on
  // this: V1 is written first and holds the sequence in full, and V2 only names its id.
  if (const auto it = written_sequences_.find(item.media.id); it != written_sequences_.end()) {
    parent.add("sequence").attributes.emplace_back("id", it->second);
    return;
  }
  // sequence() numbers it next.
  written_sequences_.emplace(item.media.id, "sequence-" + num(sequence_number_ + 1));
  // Numbers the nested items too, continuing from the outer sequence, whose items all have their
  // ids by now. With one outer sequence numbered 1, the first nested one becomes sequence-2.
  sequence(parent, *item.sequence);
}

void Writer::file(XmlElement& parent, const MediaFile& media) {
  auto& f = parent.add("file");
  f.attributes.emplace_back("id", media.id);
  // insert reports false for an id seen before, and then the element stays empty but for its id.
  // The set covers the whole document, so a camera file written in full inside a nested sequence
  // is only referred to by the outer camera sound. Different files must therefore have different
  // ids.
  if (!written_files_.insert(media.id).second) return;
  f.add("name", file_name(media.path));
  f.add("pathurl", pathurl(media.path));
  add_rate(f, media.rate);
  f.add("duration", num(media.duration));
  if (media.tc_frame) {
    auto& timecode = f.add("timecode");
    add_rate(timecode, media.rate);
    timecode.add("string", timing::frames_to_tc(*media.tc_frame, media.rate));
    timecode.add("frame", num(*media.tc_frame));
    timecode.add("displayformat", "NDF");
  }
  auto& m = f.add("media");
  // A sound-only file has no width, or 0, and gets no video element; likewise a silent one gets no
  // audio element below.
  if (media.width && *media.width != 0) {
    add_picture(m.add("video").add("samplecharacteristics"), media.rate, media.width, media.height);
  }
  if (media.audio_channels != 0) {
    auto& audio = m.add("audio");
    auto& sc = audio.add("samplecharacteristics");
    sc.add("depth", num(media.audio_depth));
    sc.add("samplerate", num(media.audio_sr));
    audio.add("channelcount", num(media.audio_channels));
  }
}

void generatoritem(XmlElement& parent, const std::vector<std::string>& lines, std::int64_t start,
                   std::int64_t end, timing::Rate rate, double horiz, double vert, std::string_view font,
                   double size, Rgb color, std::string_view name, std::string_view id) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The separator goes between lines only, so one line has none and an empty list gives an empty
    // text. The lines "A" and "B" end up in the file as "A&#13;B".
    if (i > 0) text += LINE_BREAK_UTF8;
    text += lines[i];
  }
  const std::int64_t length = end - start;

  auto& g = parent.add("generatoritem");
  g.attributes.emplace_back("id", std::string(id));
  g.add("name", name.empty() ? text : std::string(name));
  g.add("enabled", "TRUE");
  g.add("duration", num(length));
  add_rate(g, rate);
  g.add("start", num(start));
  g.add("end", num(end));
  g.add("in", "0");
  // A generator has no source to cut from, so its in and out simply run from 0 to its length on
  // the timeline.
  g.add("out", num(length));
  g.add("alphatype", "black");
  g.add("anamorphic", "FALSE");

  auto& effect = g.add("effect");
  effect.add("name", "Text");
  effect.add("effectid", "Text");
  effect.add("effectcategory", "Text");
  effect.add("effecttype", "generator");
  effect.add("mediatype", "video");
  // The reference handed back holds only until the next parameter is added, so each one is filled
  // completely first.
  const auto parameter = [&](std::string_view parameterid, std::string_view label) -> XmlElement& {
    auto& p = effect.add("parameter");
    p.add("parameterid", std::string(parameterid));
    p.add("name", std::string(label));
    return p;
  };
  parameter("str", "Text").add("value", text);
  parameter("font", "Font").add("value", std::string(font));
  auto& fontsize = parameter("fontsize", "Size");
  fontsize.add("value", util::shortest(size));
  fontsize.add("valuemin", "0");
  fontsize.add("valuemax", "1000");
  parameter("alignment", "Alignment").add("value", num(TEXT_ALIGNMENT));
  auto& fontcolor = parameter("fontcolor", "Font Color").add("value");
  fontcolor.add("alpha", "255");
  fontcolor.add("red", num(color[0]));
  fontcolor.add("green", num(color[1]));
  fontcolor.add("blue", num(color[2]));
  auto& origin = parameter("origin", "Origin").add("value");
  origin.add("horiz", util::fixed(horiz, 6));
  origin.add("vert", util::fixed(vert, 6));
}

namespace {

// Premiere shows a clip item's name on the clip in the timeline, and its
// import reads no track names; so a named recorder track is named on its
// clips, after the recording's file name: "T003.WAV (Boom)".
std::string recorder_item_name(const MediaFile& wav, const RecorderChannel& track) {
  // An empty result makes clipitem fall back to the file name alone.
  if (track.name.empty()) return {};
  return file_name(wav.path) + " (" + track.name + ")";
}

}  // namespace

Sequence xmeml_sequence(const Timeline& timeline) {
  Sequence seq;
  // Name, rate and size must be set before any take is appended: the link groups are built from
  // the name, and a multicam sequence copies the rate and size.
  seq.name = timeline.name;
  seq.rate = timeline.rate;
  seq.width = timeline.width;
  seq.height = timeline.height;
  for (const auto& cut : timeline.cuts) {
    for (const auto& take : cut.takes) append_take(seq, take);
  }
  seq.markers = timeline.markers;
  // Room for every recorder track placed, A3 up; four tracks at the least.
  for (const Take* take : takes(timeline)) {
    if (!take->sound) continue;
    // With the first channel on A3, two channels end at 3 - 1 + 2 = A4, which the default of four
    // tracks already covers; three channels end at A5 and raise the count to 5.
    const int last = RECORDER_FIRST_TRACK - 1 + static_cast<int>(take->sound->tracks.size());
    seq.audio_tracks = std::max(seq.audio_tracks, last);
  }
  return seq;
}

namespace {

// The take's camera clip over its span on V1, linked with its sound.
Item camera_item(const Sequence& seq, const Take& take) {
  Item picture;
  picture.media = take.camera;
  picture.kind = "video";
  picture.track = 1;
  picture.start = take.start;
  picture.end = take.end;
  picture.in_ = take.in_;
  picture.out = take.out;
  // Sequence name and start frame make the group, so calling this again for the same take gives
  // the same group. append_take depends on that to link the camera sound with the picture.
  picture.link_group = "cam-" + seq.name + "-" + num(take.start);
  return picture;
}

// The take's multicam sequence over its span on V1, linked as the camera clip.
Item multicam_item(const Sequence& seq, const Take& take) {
  Item picture = camera_item(seq, take);
  // Everything the clip took from the camera file is replaced below; its span, track and link
  // group stay. That keeps it linked with the camera sound on the outer timeline.
  picture.sequence = std::make_shared<Sequence>(multicam_sequence(take, seq));
  picture.media = MediaFile{};
  picture.media.id = "multicam-" + take.camera.id;
  picture.media.rate = seq.rate;
  picture.media.duration = take.end - take.start;
  picture.name = picture.sequence->name;
  // Frame 0 of the nested sequence is the take's first frame, so the camera's own in and out
  // points no longer apply here.
  picture.in_ = 0;
  picture.out = picture.media.duration;
  return picture;
}

// The recorder WAV's placed channels from audio track `first_track`, over
// the frames it reaches of the take's span, counted from `origin`.
void append_recorder(Sequence& seq, const Take& take, int first_track, std::int64_t origin) {
  const RecorderSound& wav = *take.sound;
  // A single channel has nothing to be linked with, so it gets no group.
  const bool linked = wav.tracks.size() >= 2;
  const LinedUpSpan span = sound_span(take);
  for (std::size_t i = 0; i < wav.tracks.size(); ++i) {
    Item sound;
    sound.media = wav.file;
    sound.kind = "audio";
    sound.track = first_track + static_cast<int>(i);
    sound.channel = wav.tracks[i].channel;
    sound.name = recorder_item_name(wav.file, wav.tracks[i]);
    // Only the place on the timeline shifts with `origin`; the source frames stay. A span starting
    // at 120 in a take starting at 100 lies at 120 on the main timeline (origin 0) and at 20 in
    // the multicam sequence (origin 100).
    sound.start = span.start - origin;
    sound.end = span.end - origin;
    sound.in_ = span.in_;
    sound.out = span.out;
    if (linked) sound.link_group = "wav-" + seq.name + "-" + num(take.start);
    seq.items.emplace_back(std::move(sound));
  }
}

}  // namespace

// Adds items in a fixed order that decides the ids they get later, so moving a block here
// renumbers the output.
void append_take(Sequence& seq, const Take& take) {
  const Item picture = take.angles.empty() ? camera_item(seq, take) : multicam_item(seq, take);
  seq.items.emplace_back(picture);

  if (take.ok) {
    Item copy = picture;
    copy.track = 2;
    // Without this the copy would join the link group of the picture and its sound.
    copy.link_group.reset();
    seq.items.emplace_back(copy);
  }

  for (int c = 1; c <= take.camera_channels; ++c) {
    // Starts again from camera_item rather than from `picture`, which for a multicam take refers
    // to the nested sequence and not to the camera file. Both carry the same link group.
    Item sound = camera_item(seq, take);
    sound.kind = "audio";
    sound.track = c;
    sound.channel = c;
    seq.items.emplace_back(sound);
  }

  if (take.title) {
    const Title& title = *take.title;
    Item still;
    still.media = title.band;
    still.kind = "video";
    still.track = BAND_TRACK;
    still.start = take.start;
    still.end = take.end;
    still.in_ = 0;
    // The band is an image, so its in and out only have to span the length of the take.
    still.out = take.end - take.start;
    still.name = title.band.path.filename().string();
    seq.items.emplace_back(still);

    TextItem text;
    text.lines = title.lines;
    text.track = TEXT_TRACK;
    text.start = take.start;
    text.end = take.end;
    text.horiz = title.horiz;
    text.vert = title.vert;
    text.name = title.name;
    seq.items.emplace_back(text);
  }

  if (take.sound) append_recorder(seq, take, RECORDER_FIRST_TRACK, 0);
}

Sequence multicam_sequence(const Take& take, const Sequence& format) {
  Sequence seq;
  seq.name = util::shown_in_xml(take_name(take));
  seq.rate = format.rate;
  seq.width = format.width;
  seq.height = format.height;
  const std::vector<TakeCamera> cameras = take_cameras(take);
  seq.video_tracks = static_cast<int>(cameras.size());
  const int recorder_tracks = take.sound ? static_cast<int>(take.sound->tracks.size()) : 0;
  // Camera sound goes above the recorder's tracks. With two recorder channels and two cameras of
  // two channels each, the cameras take A3, A4 and A5, A6, and the track count below becomes 6.
  int next_audio = recorder_tracks + 1;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const TakeCamera& camera = cameras[i];
    if (camera.span.end <= camera.span.start) continue;  // no frame of the take: its track stays empty
    Item picture;
    picture.media = *camera.file;
    picture.kind = "video";
    picture.track = static_cast<int>(i) + 1;
    // Positions inside the nested sequence count from the take's start, so a camera that began 12
    // frames late starts at frame 12.
    picture.start = camera.span.start - take.start;
    picture.end = camera.span.end - take.start;
    picture.in_ = camera.span.in_;
    picture.out = camera.span.out;
    picture.link_group = "angle-" + num(picture.track);
    seq.items.emplace_back(picture);
    for (int c = 1; c <= camera.channels; ++c) {
      // Copying the picture carries over its span, source frames and link group, so only the
      // sound's own fields need setting.
      Item sound = picture;
      sound.kind = "audio";
      sound.track = next_audio++;
      sound.channel = c;
      sound.enabled = !take.sound && i == 0;
      seq.items.emplace_back(std::move(sound));
    }
  }
  if (take.sound) append_recorder(seq, take, 1, take.start);
  // Keeps one audio track, left empty, when there is neither recorder nor camera sound.
  seq.audio_tracks = std::max(1, next_audio - 1);
  return seq;
}

// One Writer handles all the sequences, so ids stay unique across them and a shared media file is
// written in full only in the first that uses it.
std::string xmeml_text(std::vector<Sequence>& sequences, std::string_view project_name) {
  XmlElement root{"xmeml", {{"version", "5"}}, {}, {}};
  auto& project = root.add("project");
  project.add("name", std::string(project_name));
  auto& children = project.add("children");
  Writer writer;
  for (auto& seq : sequences) writer.sequence(children, seq);
  return format_document(root);
}

void write_xmeml(std::vector<Sequence>& sequences, const std::filesystem::path& out,
                 std::string_view project_name) {
  // The whole text first: a refused character leaves any earlier file as it was.
  util::replace_file(out, xmeml_text(sequences, project_name));
}

std::string pathurl(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  // Follows links in the part of the path that exists and tidies the rest, so a file not yet there
  // still gets a URL. Errors are reported through `ec`, and each step falls back to the best path
  // so far instead of throwing.
  auto resolved = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  return "file://localhost" + util::percent_encode(util::nfc(resolved.string()), "_.-~/");
}

std::pair<double, double> origin_from_px(double x, double y, double width, double height) {
  // At the default size, (80, 110) gives (80 - 960) / 1920 = -0.458333 and (110 - 540) / 1080 =
  // -0.398148, so the frame edges lie at -0.5 and 0.5. Width and height must not be zero.
  return {(x - width / 2.0) / width, (y - height / 2.0) / height};
}

}  // namespace tavel::timeline
