#include "tavel/timeline/fcpxml.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "tavel/timeline/xmeml.hpp"
#include "tavel/timing/drop_frame.hpp"
#include "tavel/util/files.hpp"
#include "tavel/util/unicode.hpp"

namespace tavel::timeline {

namespace {

// Shared failure of the checked arithmetic below. Signed overflow is undefined in C++, so times
// and plus test for it and throw instead of letting a wrong time into the document.
[[noreturn]] void out_of_range() { throw std::overflow_error("time out of range"); }

std::int64_t times(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) out_of_range();
  return r;
}

std::int64_t plus(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) out_of_range();
  return r;
}

// Brings a fraction to lowest terms with the sign on the numerator, so equal times have equal
// fields and the same text. Zero becomes 0/1, since gcd(0, 24000) is 24000; g is 0 only when both
// parts are 0, and that case avoids dividing by it.
Seconds reduced(std::int64_t num, std::int64_t den) {
  if (den < 0) {
    num = times(num, -1);
    den = times(den, -1);
  }
  const std::int64_t g = std::gcd(num, den);
  return g == 0 ? Seconds{0, 1} : Seconds{num / g, den / g};
}

XmlElement element(std::string name, std::vector<std::pair<std::string, std::string>> attributes) {
  return XmlElement{std::move(name), std::move(attributes), {}, {}};
}

// As XML can carry them; the URLs keep the real bytes.
std::string shown_name(const std::filesystem::path& path) {
  return util::shown_in_xml(path.filename().native());
}
std::string shown_stem(const std::filesystem::path& path) { return util::shown_in_xml(path.stem().native()); }

// "2398", "25", "2997": the rate as format names spell it.
std::string rate_code(timing::Rate rate) {
  if (!rate.ntsc()) return std::to_string(rate.timebase());
  // Adding 500, about half the divisor, rounds to the nearest hundredth: for timebase 24, 2400500
  // / 1001 gives 2398, and for 30, 3000500 / 1001 gives 2997.
  const std::int64_t hundredths = (static_cast<std::int64_t>(rate.timebase()) * 100000 + 500) / 1001;
  return std::to_string(hundredths);
}

// The two common HD sizes go by height alone: 1920x1080 at 25 gives "FFVideoFormat1080p25", while
// 3840x2160 gives "FFVideoFormat3840x2160p25".
std::string video_format_name(int width, int height, timing::Rate rate) {
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width == 1920 && height == 1080) size = "1080";
  if (width == 1280 && height == 720) size = "720";
  return "FFVideoFormat" + size + "p" + rate_code(rate);
}

// `a / b` to the nearest whole number, ties to even; b > 0.
std::int64_t rounded_quotient(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  std::int64_t r = a % b;
  if (r < 0) {
    q -= 1;
    r += b;
  }
  if (2 * r > b || (2 * r == b && q % 2 != 0)) ++q;
  return q;
}

bool has_picture(const MediaFile& media) { return media.width && *media.width > 0; }

// A sound file alone: its times are counted in its own samples, as the editor
// counts them, never on the frame grid.
bool audio_only(const MediaFile& media) {
  return !has_picture(media) && media.audio_channels > 0 && media.audio_sr > 0;
}

// The sample of `media` nearest to `t` seconds.
std::int64_t samples_in(Seconds t, const MediaFile& media) {
  return rounded_quotient(times(t.num, media.audio_sr), t.den);
}

// The rate a file's frames count in: a clip's own where it differs from the
// sequence's.
timing::Rate own_rate(const MediaFile& media, timing::Rate rate) {
  return media.own ? media.own->rate : rate;
}

// Where a file's own time begins: its start timecode, else 0.
Seconds media_start(const MediaFile& media, timing::Rate rate) {
  const auto tc = media.own ? media.own->tc_frame : media.tc_frame;
  return frames_seconds(tc.value_or(0), own_rate(media, rate));
}

// Where a sound file's own time begins, in its samples: the recording's exact
// start (its time reference), else its start timecode, else 0.
std::int64_t first_sample(const MediaFile& media, timing::Rate rate) {
  if (media.time_reference) return *media.time_reference;
  return samples_in(media_start(media, rate), media);
}

// Resources of one document: formats by picture size, assets by media id
// (the ids the layout shares across sequences), the title effect.
class Resources {
 public:
  Resources(timing::Rate rate, int width, int height) : rate_(rate) {
    sequence_format_ = picture_format(width, height, rate);
  }

  const std::string& sequence_format() const { return sequence_format_; }

  std::string asset(const MediaFile& media) {
    if (const auto it = assets_.find(media.id); it != assets_.end()) return it->second;
    const bool picture = has_picture(media);
    std::string format;
    if (picture) {
      format = media.still ? still_format(*media.width, media.height.value_or(0))
                           : picture_format(*media.width, media.height.value_or(0), own_rate(media, rate_));
    }
    const std::string id = next_id();
    assets_.emplace(media.id, id);

    auto a = element("asset", {{"id", id}, {"name", shown_stem(media.path)}, {"start", start(media)}});
    a.attributes.emplace_back("duration", duration(media));
    if (picture) {
      a.attributes.emplace_back("hasVideo", "1");
      a.attributes.emplace_back("format", format);
    }
    if (media.audio_channels > 0) {
      a.attributes.emplace_back("hasAudio", "1");
      if (picture) a.attributes.emplace_back("videoSources", "1");
      a.attributes.emplace_back("audioSources", "1");
      a.attributes.emplace_back("audioChannels", std::to_string(media.audio_channels));
      a.attributes.emplace_back("audioRate", std::to_string(media.audio_sr));
    } else if (picture) {
      a.attributes.emplace_back("videoSources", "1");
    }
    a.children.push_back(element("media-rep", {{"kind", "original-media"}, {"src", file_url(media.path)}}));
    elements_.push_back(std::move(a));
    return id;
  }

  // The format of a sound file's clip: no frame rate, so that its times need
  // not fall on frames.
  std::string sound_format() {
    if (sound_format_.empty()) {
      sound_format_ = next_id();
      elements_.push_back(element("format", {{"id", sound_format_}, {"name", "FFVideoFormatRateUndefined"}}));
    }
    return sound_format_;
  }

  // Created on first use, so a document without titles has no effect element; an empty title_
  // means not yet created.
  std::string title_effect() {
    if (title_.empty()) {
      title_ = next_id();
      elements_.push_back(element(
          "effect", {{"id", title_}, {"name", "Basic Title"}, {"uid", std::string(BASIC_TITLE_UID)}}));
    }
    return title_;
  }

  // A multicam `media` written once per key (the take's camera file id):
  // nothing before it is added.
  std::optional<std::string> media(const std::string& key) const {
    const auto it = media_.find(key);
    return it == media_.end() ? std::nullopt : std::optional(it->second);
  }

  std::string add_media(const std::string& key, const std::string& name, XmlElement multicam) {
    const std::string id = next_id();
    media_.emplace(key, id);
    auto m = element("media", {{"id", id}, {"name", name}});
    m.children.push_back(std::move(multicam));
    elements_.push_back(std::move(m));
    return id;
  }

  // Copies what has been registered so far. Call it after all projects are built, or their clips
  // would refer to ids absent from the list.
  XmlElement element_tree() const {
    XmlElement resources = element("resources", {});
    resources.children = elements_;
    return resources;
  }

 private:
  std::string next_id() { return "r" + std::to_string(++count_); }

  std::string start(const MediaFile& media) const {
    if (audio_only(media)) return fcpx_sample_time(first_sample(media, rate_), media.audio_sr);
    return fcpx_time(media_start(media, rate_));
  }

  std::string duration(const MediaFile& media) const {
    if (media.still) return "0s";
    if (audio_only(media) && media.samples) return fcpx_sample_time(*media.samples, media.audio_sr);
    if (media.own) return fcpx_time(frames_seconds(media.own->duration, media.own->rate));
    return fcpx_time(frames_seconds(media.duration, rate_));
  }

  // Each frame rate a format of its own: a clip at another rate than the
  // sequence's keeps its frame duration.
  std::string picture_format(int width, int height, timing::Rate rate) {
    const auto key = std::make_tuple(width, height, rate.timebase(), rate.ntsc());
    if (const auto it = formats_.find(key); it != formats_.end()) return it->second;
    const std::string id = next_id();
    formats_.emplace(key, id);
    elements_.push_back(element("format", {{"id", id},
                                           {"name", video_format_name(width, height, rate)},
                                           {"frameDuration", fcpx_time(frames_seconds(1, rate))},
                                           {"width", std::to_string(width)},
                                           {"height", std::to_string(height)}}));
    return id;
  }

  // Stills have no frame rate of their own.
  std::string still_format(int width, int height) {
    // Kept apart from formats_ because a still and a video of the same size need different
    // elements: this one has no frameDuration.
    const auto key = std::make_pair(width, height);
    if (const auto it = still_formats_.find(key); it != still_formats_.end()) return it->second;
    const std::string id = next_id();
    still_formats_.emplace(key, id);
    elements_.push_back(element("format", {{"id", id},
                                           {"name", "FFVideoFormatRateUndefined"},
                                           {"width", std::to_string(width)},
                                           {"height", std::to_string(height)}}));
    return id;
  }

  timing::Rate rate_;
  int count_ = 0;
  std::string sequence_format_;
  std::string sound_format_;
  std::string title_;
  std::map<std::tuple<int, int, int, bool>, std::string> formats_;
  std::map<std::pair<int, int>, std::string> still_formats_;
  std::map<std::string, std::string> assets_;
  std::map<std::string, std::string> media_;
  std::vector<XmlElement> elements_;
};

class Document {
 public:
  explicit Document(Resources& resources, timing::Rate rate) : resources_(resources), rate_(rate) {}

  XmlElement project(const Timeline& timeline) {
    const std::string tc_format = timing::drop_frame(rate_) ? "DF" : "NDF";
    auto spine = element("spine", {});
    std::int64_t pos = 0;
    std::size_t marker = 0;
    for (const auto& cut : timeline.cuts) {
      for (const auto& take : cut.takes) {
        if (take.start > pos) {
          spine.children.push_back(
              element("gap", {{"name", "Gap"}, {"offset", time(pos)}, {"duration", time(take.start - pos)}}));
        }
        auto clip = take.angles.empty() ? take_clip(take, tc_format) : multicam_clip(take, tc_format);
        // The cut markers that stand on this take's first frame.
        while (marker < timeline.markers.size() && timeline.markers[marker].in_ < take.end) {
          const Marker& m = timeline.markers[marker++];
          if (m.in_ < take.start) continue;
          const Seconds at = clip_start(take) + frames_seconds(m.in_ - take.start, rate_);
          auto e = element("marker", {{"start", fcpx_time(at)},
                                      {"duration", time(m.out > m.in_ ? m.out - m.in_ : 1)},
                                      {"value", m.name}});
          if (!m.comment.empty()) e.attributes.emplace_back("note", m.comment);
          clip.children.push_back(std::move(e));
        }
        spine.children.push_back(std::move(clip));
        pos = take.end;
      }
    }
    auto sequence = element("sequence", {{"format", resources_.sequence_format()},
                                         {"duration", time(duration(timeline))},
                                         {"tcStart", "0s"},
                                         {"tcFormat", tc_format},
                                         {"audioLayout", "stereo"},
                                         {"audioRate", "48k"}});
    sequence.children.push_back(std::move(spine));
    auto project = element("project", {{"name", timeline.name}});
    project.children.push_back(std::move(sequence));
    return project;
  }

 private:
  std::string time(std::int64_t frames) const { return fcpx_time(frames_seconds(frames, rate_)); }

  // A camera's first frame of the take in its own time: `in`, or `own_in`
  // at the file's own rate.
  Seconds source_start(const MediaFile& file, std::int64_t in, std::int64_t own_in) const {
    return media_start(file, rate_) + frames_seconds(file.own ? own_in : in, own_rate(file, rate_));
  }
  Seconds source_start(const TakeCamera& camera) const {
    return source_start(*camera.file, camera.span.in_, camera.own_in);
  }
  Seconds source_start(const Take& take) const { return source_start(take.camera, take.in_, take.own_in); }

  // Where the time of the take's clip begins: the camera's own time, or the
  // multicam's, which begins at the take's start.
  Seconds clip_start(const Take& take) const { return take.angles.empty() ? source_start(take) : Seconds{}; }

  // A clip at another rate shows its timecode as its camera counts it.
  static std::string clip_tc_format(const MediaFile& file, std::string tc_format) {
    if (const auto& own = file.own) return own->drop_frame ? "DF" : "NDF";
    return tc_format;
  }

  XmlElement take_clip(const Take& take, std::string tc_format) {
    tc_format = clip_tc_format(take.camera, tc_format);
    const std::string length = time(take.end - take.start);
    const std::string start = fcpx_time(source_start(take));
    const std::string camera = resources_.asset(take.camera);
    auto clip = element("asset-clip", {{"ref", camera},
                                       {"offset", time(take.start)},
                                       {"name", clip_name(take)},
                                       {"start", start},
                                       {"duration", length},
                                       {"tcFormat", tc_format}});
    if (take.camera.audio_channels > 0) {
      clip.attributes.emplace_back("audioRole", std::string(take.sound ? CAMERA_SOUND_ROLE : SOUND_ROLE));
    }

    // Connected items: offsets count in the clip's own time, which begins at its start.
    if (take.ok) {
      clip.children.push_back(element("asset-clip", {{"ref", camera},
                                                     {"lane", "1"},
                                                     {"offset", start},
                                                     {"name", clip_name(take) + " OK"},
                                                     {"start", start},
                                                     {"duration", length},
                                                     {"srcEnable", "video"},
                                                     {"tcFormat", tc_format}}));
    }
    add_title(clip, take, start, length);
    if (take.sound) clip.children.push_back(recorder_clip(take, source_start(take), "-1"));
    return clip;
  }

  // The take's band (lane 2) and title (lane 3) connected to `clip`, whose
  // own time is `start` at the take's first frame.
  void add_title(XmlElement& clip, const Take& take, const std::string& start, const std::string& length) {
    if (take.title) {
      const Title& title = *take.title;
      clip.children.push_back(element("video", {{"ref", resources_.asset(title.band)},
                                                {"lane", "2"},
                                                {"offset", start},
                                                {"name", shown_name(title.band.path)},
                                                {"duration", length}}));
      auto t = element("title", {{"ref", resources_.title_effect()},
                                 {"lane", "3"},
                                 {"offset", start},
                                 {"name", title.name},
                                 {"duration", length}});
      std::string text;
      for (std::size_t i = 0; i < title.lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += title.lines[i];
      }
      const std::string style = "ts" + std::to_string(++styles_);
      auto& words = t.children.emplace_back(element("text", {}));
      words.children.push_back(XmlElement{"text-style", {{"ref", style}}, text, {}});
      auto& def = t.children.emplace_back(element("text-style-def", {{"id", style}}));
      def.children.push_back(element("text-style", {{"font", std::string(TITLE_FONT)},
                                                    {"fontSize", std::to_string(TITLE_FONT_SIZE)},
                                                    {"fontFace", std::string(TITLE_FONT_FACE)},
                                                    {"fontColor", "1 1 1 1"},
                                                    {"alignment", "left"}}));
      clip.children.push_back(std::move(t));
    }
  }

  // A take shot by several cameras: a clip of its multicam showing the first
  // camera's picture and the recorder's sound (the camera's sound where the
  // take has none), the OK copy a second such clip of the picture alone.
  XmlElement multicam_clip(const Take& take, const std::string& tc_format) {
    const std::string ref = multicam(take, tc_format);
    const std::string name = util::shown_in_xml(take_name(take));
    const std::string length = time(take.end - take.start);
    const std::string first = angle_id(take, take_cameras(take).front().letter);
    auto clip = element(
        "mc-clip",
        {{"ref", ref}, {"offset", time(take.start)}, {"name", name}, {"start", "0s"}, {"duration", length}});
    if (take.sound) {
      clip.children.push_back(element("mc-source", {{"angleID", first}, {"srcEnable", "video"}}));
      clip.children.push_back(element(
          "mc-source", {{"angleID", angle_id(take, std::string(SOUND_ANGLE))}, {"srcEnable", "audio"}}));
    } else {
      clip.children.push_back(element("mc-source", {{"angleID", first}, {"srcEnable", "all"}}));
    }
    if (take.ok) {
      auto copy = element("mc-clip", {{"ref", ref},
                                      {"lane", "1"},
                                      {"offset", "0s"},
                                      {"name", name + " OK"},
                                      {"start", "0s"},
                                      {"duration", length},
                                      {"srcEnable", "video"}});
      copy.children.push_back(element("mc-source", {{"angleID", first}, {"srcEnable", "video"}}));
      clip.children.push_back(std::move(copy));
    }
    add_title(clip, take, "0s", length);
    return clip;
  }

  // The multicam of a take, once per document: an angle per camera in
  // camera order, each camera's clip after a gap where it started late, and
  // the recorder's sound as the angle SOUND_ANGLE. Its time begins at the
  // take's first frame.
  std::string multicam(const Take& take, const std::string& tc_format) {
    if (const auto id = resources_.media(take.camera.id)) return *id;
    auto multicam = element(
        "multicam", {{"format", resources_.sequence_format()}, {"tcStart", "0s"}, {"tcFormat", tc_format}});
    const auto gap_until = [&](XmlElement& angle, std::int64_t frames) {
      if (frames > 0)
        angle.children.push_back(
            element("gap", {{"name", "Gap"}, {"offset", "0s"}, {"duration", time(frames)}}));
    };
    for (const TakeCamera& camera : take_cameras(take)) {
      const std::string letter = camera.letter.empty() ? clip_name(camera.clip, *camera.file) : camera.letter;
      auto& angle = multicam.children.emplace_back(
          element("mc-angle", {{"name", letter}, {"angleID", angle_id(take, camera.letter)}}));
      if (camera.span.end <= camera.span.start) continue;  // no frame of the take: an empty angle
      const std::int64_t head = camera.span.start - take.start;
      gap_until(angle, head);
      auto clip = element("asset-clip", {{"ref", resources_.asset(*camera.file)},
                                         {"offset", time(head)},
                                         {"name", clip_name(camera.clip, *camera.file)},
                                         {"start", fcpx_time(source_start(camera))},
                                         {"duration", time(camera.span.end - camera.span.start)},
                                         {"tcFormat", clip_tc_format(*camera.file, tc_format)}});
      if (camera.file->audio_channels > 0) {
        clip.attributes.emplace_back("audioRole", std::string(take.sound ? CAMERA_SOUND_ROLE : SOUND_ROLE));
      }
      angle.children.push_back(std::move(clip));
    }
    if (take.sound) {
      auto& angle = multicam.children.emplace_back(element(
          "mc-angle",
          {{"name", std::string(SOUND_ANGLE)}, {"angleID", angle_id(take, std::string(SOUND_ANGLE))}}));
      gap_until(angle, take.sound->head);
      angle.children.push_back(recorder_clip(take, Seconds{}, std::nullopt));
    }
    return resources_.add_media(take.camera.id, util::shown_in_xml(take_name(take)), std::move(multicam));
  }

  // An angle's id, the same in every export of the take: its clip and the
  // angle's name, "A001C002 B".
  static std::string angle_id(const Take& take, const std::string& angle) {
    return clip_name(take) + " " + angle;
  }

  // The recorder's sound under the take, from the sample that plays with the
  // first frame it reaches: the recording's exact start plus the synced
  // frames, so a start between two frames stays where the sync put it.
  // `origin` is the time of the take's first frame in the clip that holds it.
  XmlElement recorder_clip(const Take& take, Seconds origin, const std::optional<std::string>& lane) {
    const MediaFile& wav = take.sound->file;
    const std::string ref = resources_.asset(wav);
    const LinedUpSpan span = sound_span(take);
    const std::string start = fcpx_time(origin + frames_seconds(span.start - take.start, rate_));
    const std::string length = time(span.end - span.start);
    const Seconds synced = frames_seconds(span.in_, rate_);
    const std::string wav_start =
        audio_only(wav)
            ? fcpx_sample_time(plus(first_sample(wav, rate_), samples_in(synced, wav)), wav.audio_sr)
            : fcpx_time(media_start(wav, rate_) + synced);
    auto clip = element("asset-clip", {{"ref", ref}});
    if (lane) clip.attributes.emplace_back("lane", *lane);
    clip.attributes.insert(
        clip.attributes.end(),
        {{"offset", start}, {"name", shown_name(wav.path)}, {"start", wav_start}, {"duration", length}});
    if (audio_only(wav)) clip.attributes.emplace_back("format", resources_.sound_format());
    clip.attributes.emplace_back("audioRole", std::string(SOUND_ROLE));
    clip.children = channel_sources(*take.sound);
    return clip;
  }

  // Named tracks name the recording's channels, each under a dialogue
  // subrole as the editor names a recorder's tracks ("dialogue.Boom"); a
  // channel the layout left off is turned off. Unnamed tracks leave the
  // clip's channels as the editor sets them up.
  static std::vector<XmlElement> channel_sources(const RecorderSound& sound) {
    const bool named = std::any_of(sound.tracks.begin(), sound.tracks.end(),
                                   [](const RecorderChannel& t) { return !t.name.empty(); });
    std::vector<XmlElement> sources;
    if (!named) return sources;
    for (int c = 1; c <= sound.file.audio_channels; ++c) {
      const auto track = std::find_if(sound.tracks.begin(), sound.tracks.end(),
                                      [c](const RecorderChannel& t) { return t.channel == c; });
      auto source = element("audio-channel-source", {{"srcCh", std::to_string(c)}});
      if (track == sound.tracks.end()) {
        source.attributes.emplace_back("active", "0");
      } else if (!track->name.empty()) {
        std::string subrole = track->name;
        std::replace(subrole.begin(), subrole.end(), '.', ' ');  // "." divides role and subrole
        source.attributes.emplace_back("role", std::string(SOUND_ROLE) + "." + subrole);
      }
      sources.push_back(std::move(source));
    }
    return sources;
  }

  static std::string clip_name(const std::string& clip, const MediaFile& file) {
    // A clip's key carries what its file name holds.
    return clip.empty() ? shown_stem(file.path) : util::shown_in_xml(clip);
  }
  static std::string clip_name(const Take& take) { return clip_name(take.log.clip, take.camera); }

  Resources& resources_;
  timing::Rate rate_;
  // Number of the last text style id handed out.
  int styles_ = 0;
};

}  // namespace

// At NTSC rates a frame lasts 1001/1000 of its nominal time: 24 frames at timebase 24 give
// 24024/24000, reduced to 1001/1000 s. At 25 fps, 50 frames give 2 s.
Seconds frames_seconds(std::int64_t frames, timing::Rate rate) {
  if (rate.ntsc()) return reduced(times(frames, 1001), times(rate.timebase(), 1000));
  return reduced(frames, rate.timebase());
}

Seconds samples_seconds(std::int64_t samples, std::int64_t sample_rate) {
  return reduced(samples, sample_rate);
}

// Adds over the least common denominator, which keeps the products small and overflow less likely
// than multiplying both denominators. 1/48000 + 1001/24000 has g = 24000, so it becomes (1 +
// 2002)/48000 = 2003/48000. Both denominators must be positive.
Seconds operator+(Seconds a, Seconds b) {
  const std::int64_t g = std::gcd(a.den, b.den);
  return reduced(plus(times(a.num, b.den / g), times(b.num, a.den / g)), times(a.den / g, b.den));
}

std::string fcpx_time(Seconds t) {
  if (t.den == 1) return std::to_string(t.num) + "s";
  return std::to_string(t.num) + "/" + std::to_string(t.den) + "s";
}

std::string fcpx_sample_time(std::int64_t samples, std::int64_t sample_rate) {
  if (samples % sample_rate == 0) return std::to_string(samples / sample_rate) + "s";
  return std::to_string(samples) + "/" + std::to_string(sample_rate) + "s";
}

std::string file_url(const std::filesystem::path& path) {
  constexpr std::string_view HOST = "file://localhost";
  std::string url = pathurl(path);
  return "file://" + url.substr(HOST.size());
}

std::string fcpxml_text(const std::vector<Timeline>& timelines, std::string_view event_name,
                        std::string_view version) {
  // The first timeline sets rate and picture size for the whole document, so all timelines must
  // share them. An empty list still gives a document, with an event that holds no projects.
  const timing::Rate rate = timelines.empty() ? timing::Rate{} : timelines.front().rate;
  const int width = timelines.empty() ? 1920 : timelines.front().width;
  const int height = timelines.empty() ? 1080 : timelines.front().height;
  Resources resources(rate, width, height);
  Document document(resources, rate);
  auto event = element("event", {{"name", std::string(event_name)}});
  // Building the projects fills resources, so this loop must run before element_tree is called.
  for (const auto& timeline : timelines) event.children.push_back(document.project(timeline));

  auto root = element("fcpxml", {{"version", std::string(version)}});
  root.children.push_back(resources.element_tree());
  root.children.push_back(std::move(event));
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n\n";
  // Four-space indents, as the editor's own exports; line breaks as
  // references, so a memo keeps them in attributes.
  format_element(out, root, 0, XmlStyle{4, true});
  return out;
}

void write_fcpxml(const std::vector<Timeline>& timelines, const std::filesystem::path& out,
                  std::string_view event_name, std::string_view version) {
  // The text is complete before replace_file is called, so if building it throws, an existing file
  // stays as it was.
  util::replace_file(out, fcpxml_text(timelines, event_name, version));
}

}  // namespace tavel::timeline
