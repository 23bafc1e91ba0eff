#include "tavel/timeline/ale.hpp"

#include <algorithm>

#include "tavel/timing/clip_time.hpp"
#include "tavel/timing/drop_frame.hpp"
#include "tavel/util/files.hpp"
#include "tavel/util/numbers.hpp"
#include "tavel/util/strings.hpp"
#include "tavel/util/unicode.hpp"

namespace tavel::timeline {

namespace {

// Characters that end a line to one reader or another: LF, VT, FF, CR, the
// file, group and record separators, NEL and the line and paragraph
// separators.
bool breaks_line(char32_t c) {
  return (c >= U'\n' && c <= U'\r') || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// A cell holds no tab or line break, which would split the row (each
// becomes a space), and none of the other controls the XML leaves out.
std::string cell(std::string_view text) {
  const std::string shown = util::shown_utf8(text);
  std::string out;
  out.reserve(shown.size());
  for (std::string_view rest = shown; !rest.empty();) {
    const auto ch = util::decode_utf8(rest);  // well formed after shown_utf8
    const std::size_t length = ch ? ch->length : 1;
    if (ch && (ch->code == U'\t' || breaks_line(ch->code))) {
      out += ' ';
    } else if (ch && util::xml_char(ch->code)) {
      out += rest.substr(0, length);
    }
    rest.remove_prefix(length);
  }
  return out;
}

std::string stem(const std::filesystem::path& path) { return util::shown_utf8(path.stem().native()); }
std::string name(const std::filesystem::path& path) { return util::shown_utf8(path.filename().native()); }

std::string joined(std::initializer_list<std::string_view> parts, std::string_view sep) {
  std::vector<std::string> kept;
  for (const auto part : parts) {
    if (!part.empty()) kept.emplace_back(part);
  }
  return util::join(kept, sep);
}

// The recorder's moment under the clip's first frame, in frames of the
// clip's own rate: the recording's exact start plus the synced offset (in
// seconds where the analysis kept them), converted by time and rounded once.
// `camera_offset` (sequence frames) lines the clip up with the take's camera,
// which the offset counts from.
std::int64_t own_sound_frame(const RecorderSound& sound, std::int64_t camera_offset, timing::Rate sequence,
                             timing::Rate own) {
  const MediaFile& file = sound.file;
  if (file.time_reference && file.audio_sr > 0 && sound.offset_s) {
    const double at = static_cast<double>(*file.time_reference) / file.audio_sr + *sound.offset_s -
                      static_cast<double>(camera_offset) / sequence.fps();
    return util::round_half_even(at * own.fps());
  }
  const double start = file.time_reference && file.audio_sr > 0
                           ? static_cast<double>(*file.time_reference) * sequence.fps() / file.audio_sr
                           : static_cast<double>(file.tc_frame.value_or(0));
  return util::round_half_even(timing::sequence_frames(
      start + static_cast<double>(sound.offset - camera_offset), timing::exact_rate(sequence), own));
}

}  // namespace

std::string ale_video_format(int width, int height) {
  // Height is tested first, so 1440x1080 also gives "1080". The SD names need the width of 720
  // too; 3840x2160 falls through to "CUSTOM".
  if (height == 1080) return "1080";
  if (height == 720) return "720";
  if (width == 720 && (height == 486 || height == 480)) return "NTSC";
  if (width == 720 && height == 576) return "PAL";
  return "CUSTOM";
}

std::string ale_fps(timing::Rate rate) {
  if (!rate.ntsc()) return std::to_string(rate.timebase());
  switch (rate.timebase()) {
    case 24:
      return "23.976";
    case 30:
      return "29.97";
    case 60:
      return "59.94";
    default:
      return util::fixed(rate.fps(), 3);
  }
}

std::string ale_text(const Timeline& timeline) {
  const timing::Rate rate = timeline.rate;
  const std::vector<const Take*> all = takes(timeline);

  int width = timeline.width;
  int height = timeline.height;
  if (!all.empty() && all.front()->camera.width && all.front()->camera.height) {
    width = *all.front()->camera.width;
    height = *all.front()->camera.height;
  }

  std::string out = "Heading\n";
  out += "FIELD_DELIM\tTABS\n";
  out += "VIDEO_FORMAT\t" + ale_video_format(width, height) + "\n";
  out += "AUDIO_FORMAT\t48khz\n";
  out += "FPS\t" + ale_fps(rate) + "\n";
  out += "\nColumn\n";
  // The multicam columns only where some take has several cameras, so a
  // shoot of one camera logs as it always has.
  const bool multicam = has_angles(timeline);
  std::vector<std::string_view> columns(ALE_COLUMNS.begin(), ALE_COLUMNS.end());
  if (multicam) columns.insert(columns.end(), ALE_MULTICAM_COLUMNS.begin(), ALE_MULTICAM_COLUMNS.end());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += '\t';
    out += columns[i];
  }
  out += "\n\nData\n";

  for (const Take* take : all) {
    const TakeLog& log = take->log;
    for (const TakeCamera& camera : take_cameras(*take)) {
      const MediaFile& cam = *camera.file;
      // A clip at another rate is logged in its own frames and timecode.
      const std::optional<OwnFrames>& own = cam.own;
      const timing::Rate clip_rate = own ? own->rate : rate;
      const auto tc = [&](std::int64_t frames) {
        return own && !own->drop_frame ? timing::frames_to_tc(frames, clip_rate)
                                       : timing::frames_to_df_tc(frames, clip_rate);
      };
      const std::int64_t origin = (own ? own->tc_frame : cam.tc_frame).value_or(0);
      const std::int64_t length = own ? own->duration : cam.duration;
      const std::int64_t mark_in = own ? camera.own_in : camera.span.in_;
      const std::int64_t mark_out = own ? camera.own_out : camera.span.out;
      std::string tracks = "V";
      for (int c = 1; c <= cam.audio_channels; ++c) tracks += "A" + std::to_string(c);

      std::string sound_tc;
      std::string aux_tc;
      std::string soundroll;
      std::string audiofile;
      if (take->sound) {
        const RecorderSound& sound = *take->sound;
        soundroll = stem(sound.file.path);
        audiofile = name(sound.file.path);
        if (sound.file.tc_frame) {
          // Both beside Start: the sound that plays with the clip's first frame.
          const std::int64_t at_clip_start = own ? own_sound_frame(sound, camera.offset, rate, clip_rate)
                                                 : *sound.file.tc_frame + sound.offset - camera.offset;
          sound_tc = tc(at_clip_start);
          // The cameras of one take share the recorder's time even where
          // their own timecodes were never jammed: Group Clips on it.
          const bool from_sound = std::find(SOUND_SYNC_METHODS.begin(), SOUND_SYNC_METHODS.end(),
                                            log.sync_method) != SOUND_SYNC_METHODS.end();
          if (from_sound || !take->angles.empty()) aux_tc = tc(at_clip_start);
        }
      }

      std::string row_name = take_name(*take);
      if (!take->angles.empty()) row_name += " " + camera.letter;
      std::vector<std::string> cells{
          row_name,
          tracks,
          tc(origin),
          tc(origin + length),
          tc(origin + mark_in),
          tc(origin + std::max(mark_in, mark_out - 1)),
          tc(length),
          stem(cam.path),
          name(cam.path),
          log.cut,
          log.take,
          sound_tc,
          aux_tc,
          soundroll,
          audiofile,
          joined({log.judge, log.memo1, log.memo2}, " / "),
          log.judge,
          log.memo1,
          log.memo2,
          log.sync_method,
      };
      if (multicam) cells.push_back(camera.letter);
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += '\t';
        out += cell(cells[i]);
      }
      out += '\n';
    }
  }
  return out;
}

std::optional<std::string> ale_rate_note(const Timeline& timeline) {
  std::vector<std::string> clips;
  for (const Take* take : takes(timeline)) {
    for (const TakeCamera& camera : take_cameras(*take)) {
      if (camera.file->own)
        clips.push_back(stem(camera.file->path) + "（" + ale_fps(camera.file->own->rate) + "）");
    }
  }
  if (clips.empty()) return std::nullopt;
  return "ALE の FPS " + ale_fps(timeline.rate) + " では表せない率のクリップ: " + util::join(clips, "、") +
         "。その行の TC はクリップ自身の率で書いた（Avid では率ごとに取り込む）";
}

void write_ale(const Timeline& timeline, const std::filesystem::path& out) {
  util::replace_file(out, ale_text(timeline));
}

}  // namespace tavel::timeline
