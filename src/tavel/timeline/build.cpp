#include "tavel/timeline/build.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "tavel/analysis/sound/placement.hpp"
#include "tavel/i18n/messages.hpp"
#include "tavel/intake/match.hpp"
#include "tavel/intake/scan.hpp"
#include "tavel/timeline/ale.hpp"
#include "tavel/timeline/fcpxml.hpp"
#include "tavel/timeline/report.hpp"
#include "tavel/timeline/report_html.hpp"
#include "tavel/timeline/take_groups.hpp"
#include "tavel/timeline/titles.hpp"
#include "tavel/timing/clip_time.hpp"
#include "tavel/timing/drop_frame.hpp"
#include "tavel/util/files.hpp"
#include "tavel/util/numbers.hpp"
#include "tavel/util/strings.hpp"
#include "tavel/util/unicode.hpp"

namespace tavel::timeline {

namespace fs = std::filesystem;

namespace {

using util::join;

// The non-empty ones of `parts`, joined by one space.
std::string join_present(std::initializer_list<std::string> parts) {
  std::vector<std::string> kept;
  for (const auto& p : parts) {
    // Skipping empty parts avoids doubled spaces: "C6", "" and "OK" give "C6 OK".
    if (!p.empty()) kept.push_back(p);
  }
  return join(kept, " ");
}

// Sheet columns whose text reaches the XML (markers, sequence names, text
// blocks), and the clip and audio file named, which reach the reports as
// text. Anything else of the row goes only into the reports.
constexpr std::array<std::string_view, 7> XML_COLUMNS{intake::KEY_COLUMN, COL_CUT,   COL_TAKE, COL_JUDGE,
                                                      COL_MEMO1,          COL_MEMO2, COL_AUDIO};

// A control character pasted into a memo would make the XML unwritable and
// stop the whole build at its very end (in the audio column it would reach
// report.csv and report.html, a NUL among them). The character is invisible
// in the sheet anyway, so it is dropped here, and the row's note says which
// sheet, row and column held it, so the user can clean the sheet. The row
// as matched keeps its text: a clip name finds its file and cache entry as
// written, and only the result shows it cleaned.
void drop_xml_invalid(Result& result) {
  for (const auto column : XML_COLUMNS) {
    const auto it = result.row.values.find(column);
    if (it == result.row.values.end()) continue;
    std::vector<std::string> dropped;
    it->second = util::without_xml_invalid(std::move(it->second), dropped);
    if (dropped.empty()) continue;
    const std::string where =
        result.row.sheet_name.empty()
            ? std::string()
            : result.row.sheet_name + " " + std::to_string(result.row.excel_row) + " 行目の ";
    result.notes.push_back(where + std::string(column) + " に XML に書けない文字（" + join(dropped, ", ") +
                           "）があったため取り除いた");
  }
}

bool is_flagged_problem(const std::vector<std::string>& flags) {
  // One flag found in AUDIO_PROBLEMS is enough; an empty list is no problem.
  return std::any_of(flags.begin(), flags.end(), [](const std::string& f) {
    return std::find(AUDIO_PROBLEMS.begin(), AUDIO_PROBLEMS.end(), f) != AUDIO_PROBLEMS.end();
  });
}

// White space only, as the sheet reader's stripping sees it: ASCII white
// space, no-break and ideographic (full-width) spaces.
bool is_blank(std::string_view text) {
  // Decodes one character at a time because the wide spaces take several bytes. Empty text counts
  // as blank, while a byte that does not decode counts as content, so such a memo is still
  // reported.
  while (!text.empty()) {
    const auto ch = util::decode_utf8(text);
    if (!ch) return false;
    const char32_t c = ch->code;
    const bool space = c == U' ' || (c >= U'\t' && c <= U'\r') || c == U'\u00A0' || c == U'\u3000' ||
                       c == U'\u0085' || c == U'\u2028' || c == U'\u2029' ||
                       (c >= U'\u2000' && c <= U'\u200A');
    if (!space) return false;
    text.remove_prefix(ch->length);
  }
  return true;
}

std::string missing_wav_reason(std::string_view wav_name) {
  return "WAV " + std::string(wav_name) + " が audio/ に見つからない";
}

}  // namespace

// The gate for layout: lay_take dereferences both values without checking. collect sets them only
// after a row has passed all its checks, so rows that stop early with a status stay off the
// timelines.
bool usable(const Result& result) { return result.video.has_value() && result.slate.has_value(); }

analysis::SyncRecord sync(const Result& result) {
  // A result without analysis data yields a default record, so callers need no check of their own.
  return result.data ? result.data->sync : analysis::SyncRecord{};
}

std::string cut(const Result& result) {
  std::string c = intake::get(result.row, COL_CUT);
  // Rows without a cut share one placeholder name, which makes them a single group in group_cuts
  // and lets that group be sorted last.
  return c.empty() ? std::string(intake::UNKNOWN_CUT) : c;
}

bool is_ok(const Result& result) {
  std::string judge = intake::get(result.row, COL_JUDGE);
  // Only ASCII letters are raised, so "ok" and "Ok" match. The whole text must match: "OK!" does
  // not count.
  for (char& c : judge) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return judge == "OK";
}

bool has_status(const Result& result, std::string_view token) {
  return std::find(result.status.begin(), result.status.end(), token) != result.status.end();
}

std::optional<fs::path> recorded_wav(const analysis::Record& record,
                                     const std::vector<fs::path>& project_wavs) {
  // Finds the file by name rather than by the recorded path, so a WAV in another folder can still
  // be found. An entry that names no WAV gives nothing.
  const auto name =
      analysis::file_name(record.wav ? std::optional<fs::path>(record.wav->path) : std::nullopt);
  if (!name) return std::nullopt;
  std::vector<fs::path> same_name;
  for (const auto& w : project_wavs) {
    if (util::shown_utf8(w.filename().native()) == *name) same_name.push_back(w);
  }
  if (!record.wav_fp) {
    // An entry without the WAV's fingerprint cannot tell same-named files
    // apart; only an unambiguous name is trusted.
    if (same_name.size() == 1) return same_name.front();
    return std::nullopt;
  }
  // Fingerprints are taken only of files that share the name. The first match in the project's
  // order wins, and no match gives nothing even when just one file has the name.
  for (const auto& w : same_name) {
    if (analysis::fingerprint(w) == record.wav_fp) return w;
  }
  return std::nullopt;
}

namespace {

// A WAV the row names whose recorder logged another take in its iXML: most
// likely the row names the wrong file. Takes compare by their numbers, so
// "001" in the recorder and "1" in the sheet agree.
std::optional<std::string> recorder_take_note(const intake::Row& row, const media::WavInfo& wav) {
  if (!wav.recorder || wav.recorder->take.empty() || intake::get(row, COL_AUDIO).empty()) return std::nullopt;
  const std::string sheet_take = intake::get(row, COL_TAKE);
  const std::int64_t recorded = intake::take_number(wav.recorder->take);
  const std::int64_t written = intake::take_number(sheet_take);
  if (recorded == intake::NO_TAKE_NUMBER || written == intake::NO_TAKE_NUMBER || recorded == written) {
    return std::nullopt;
  }
  return "音声ファイル列の " + util::shown_utf8(wav.path.filename().native()) + " は録音機の記録ではテイク " +
         wav.recorder->take + "（表はテイク " + sheet_take + "）: 別のテイクの WAV ではないか確かめる";
}

// An entry analysed at another rate, for a build at `rate`: its WAV offsets
// in frames of `rate`, by time (the placement from its exact seconds, the
// sync check's offsets, which only the reports show, from their frames).
// Absent when a placed WAV's exact offset is not in the entry: entries from
// before it was kept.
std::optional<analysis::Record> at_rate(analysis::Record r, timing::Rate rate) {
  if (std::abs(r.fps - rate.fps()) <= 0.001) return r;
  if (!(r.fps > 0.0)) return std::nullopt;
  const std::optional<std::int64_t> placed = r.sync.offset_frames;
  if (placed) {
    if (!r.sync.offset_s) return std::nullopt;
    r.sync.offset_frames = util::round_half_even(*r.sync.offset_s * rate.fps());
  }
  if (r.sync_check) {
    for (std::optional<std::int64_t>* f : {&r.sync_check->offset_frames, &r.sync_check->tc_offset_frames}) {
      if (!*f) continue;
      *f = *f == placed ? r.sync.offset_frames
                        : util::round_half_even(static_cast<double>(**f) / r.fps * rate.fps());
    }
  }
  return r;
}

}  // namespace

Collected collect(const intake::Sources& sources, const fs::path& out, timing::Rate rate) {
  intake::Matched matched = intake::match(sources);
  Collected collected;
  collected.notes = matched.notes;
  const fs::path cache_dir = out / analysis::CACHE_DIRNAME;
  // The entry's list of WAV fingerprints keeps same-named files in the order
  // of the list the analysis gave; give the check the same order.
  const std::vector<fs::path> project_wavs = sources.wavs.paths();
  std::vector<fs::path> all_wavs = project_wavs;
  std::sort(all_wavs.begin(), all_wavs.end());

  for (const auto& row : matched.rows) {
    Result& r = collected.results.emplace_back();
    r.row = row;
    if (!row.missing.empty()) r.notes.push_back("空欄の列: " + join(row.missing, ","));
    drop_xml_invalid(r);

    const std::string name = intake::clip(row);
    if (name.empty()) {
      r.status.emplace_back(NO_CLIP_NAME);
      continue;
    }
    r.camera = camera_of(intake::get(row, COL_CAMERA), name);
    const auto video = intake::video_for(matched, row);
    if (!video) {
      r.status.emplace_back(MEDIA_MISSING);
      continue;
    }
    const auto record = analysis::load(cache_dir, name);
    if (analysis::holds_no_picture(record, *video)) {
      // Sound kept in a file with a camera's extension: no clip.
      const std::string note = analysis::no_picture_note(*video);
      if (row.excel_row == 0) {
        collected.results.pop_back();
        collected.notes.push_back(note);
      } else {
        r.status.emplace_back(MEDIA_MISSING);
        r.notes.push_back(note);
      }
      continue;
    }
    if (record && record->version == analysis::VERSION && analysis::is_unreadable(*record)) {
      // The analysis could not read the file: the reason is its note.
      if (record->video_fp == analysis::fingerprint(*video)) {
        r.status.emplace_back(analysis::MEDIA_UNREADABLE);
        r.notes.insert(r.notes.end(), record->notes.begin(), record->notes.end());
      } else {
        r.status.emplace_back(NOT_ANALYZED);
        r.notes.push_back("映像ファイルが変わった");
      }
      continue;
    }
    const bool audio_ref_empty = intake::get(row, COL_AUDIO).empty();
    const auto row_wav = audio_ref_empty ? std::nullopt : intake::wav_for(matched, row);
    // An entry of another rate serves when it can be laid out at this one.
    const auto rebuilt =
        record && record->version == analysis::VERSION ? at_rate(*record, rate) : std::nullopt;
    auto reason = analysis::stale_reason(record, *video, row_wav, std::nullopt,
                                         rebuilt ? record->fps : rate.fps(), audio_ref_empty, all_wavs);
    std::error_code ec;
    if (!record && fs::is_directory(analysis::cache_path(cache_dir, name), ec)) {
      // A folder in the entry's place: the analysis could not save it either.
      reason = "cache を読めません: " + analysis::cache_path(cache_dir, name).string();
    } else if (reason && reason->starts_with("fps が違う")) {
      *reason +=
          "。この cache には WAV の位置の秒数が無い（前の版の解析）ので、この fps で組み直すには analyze "
          "をやり直す";
    }
    std::optional<fs::path> wav_path;
    if (!reason && record->wav) {
      const std::string recorded =
          analysis::file_name(std::optional<fs::path>(record->wav->path)).value_or(std::string());
      if (!audio_ref_empty) {
        if (row_wav && util::shown_utf8(row_wav->filename().native()) == recorded) wav_path = row_wav;
      } else {
        wav_path = recorded_wav(*record, project_wavs);
      }
      if (!wav_path) reason = missing_wav_reason(recorded);
    }
    if (reason) {
      r.status.emplace_back(NOT_ANALYZED);
      r.notes.push_back(*reason);
      continue;
    }
    r.data = *rebuilt;
    r.video = analysis::video_from(record->video, *video);
    r.wav = analysis::wav_from(record->wav, wav_path);
    r.slate = record->slate;
    r.notes.insert(r.notes.end(), record->notes.begin(), record->notes.end());
    if (r.wav) {
      if (auto note = recorder_take_note(r.row, *r.wav)) r.notes.push_back(std::move(*note));
    }
    if (!is_flagged_problem(record->flags)) r.status.emplace_back(STATUS_OK);
    r.status.insert(r.status.end(), record->flags.begin(), record->flags.end());
    // WAVs the choice left out are the project's problem: one note each.
    for (const auto& note : record->left_out_wavs) {
      if (std::find(collected.notes.begin(), collected.notes.end(), note) == collected.notes.end())
        collected.notes.push_back(note);
    }
  }
  return collected;
}

namespace {

// The clip's start timecode in sequence frames. A timecode the camera wrote
// in a form we cannot read: the clip still goes on the timeline, only
// without its source timecode.
std::optional<std::int64_t> start_tc_frame(const media::VideoInfo& v, timing::Rate rate) {
  if (!v.timecode) return std::nullopt;
  const auto tc = timing::timecode_sequence_frames(*v.timecode, {v.fps_num, v.fps_den}, rate);
  if (!tc) return std::nullopt;
  return util::round_half_even(*tc);
}

// What the grouping needs of a usable result, in sequence frames.
GroupClip group_clip(const Result& r, timing::Rate rate) {
  const media::VideoInfo& v = *r.video;
  const timing::ClipRate clip_rate{v.fps_num, v.fps_den};
  GroupClip c;
  c.clip = intake::clip(r.row);
  c.camera = r.camera;
  c.listed = r.row.excel_row != 0;
  if (c.listed) {
    const std::string take = intake::get(r.row, COL_TAKE);
    if (!take.empty()) c.sheet_take = cut(r) + "\n" + take;
    c.sheet_row = r.row.sheet_name + "\n" + std::to_string(r.row.excel_row);
  }
  c.tc = start_tc_frame(v, rate);
  c.duration = timing::sequence_frame(v.nb_frames, clip_rate, rate);
  const analysis::SyncRecord sr = sync(r);
  const bool synced =
      std::find(SYNCED_METHODS.begin(), SYNCED_METHODS.end(), sr.method) != SYNCED_METHODS.end();
  if (r.wav && synced && sr.offset_frames) {
    c.wav = r.wav->path.string();
    // Where the sound puts the clip, also when the timecode placed it.
    const auto& check = r.data->sync_check;
    c.wav_offset = check && check->status == analysis::CHECK_MISMATCH && check->offset_frames
                       ? *check->offset_frames
                       : *sr.offset_frames;
  }
  const analysis::SlateResult& s = *r.slate;
  c.board_decided = !s.in_method.empty() && s.in_method != analysis::FALLBACK &&
                    s.in_method != analysis::HEAD_FALLBACK;
  c.in_ = timing::sequence_frame(s.in_frame, clip_rate, rate);
  c.out = timing::sequence_frame(s.out_frame, clip_rate, rate);
  return c;
}

}  // namespace

void group_angles(std::vector<Result>& results, timing::Rate rate) {
  std::vector<std::size_t> index;
  std::vector<GroupClip> clips;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!usable(results[i])) continue;
    index.push_back(i);
    clips.push_back(group_clip(results[i], rate));
  }
  const Grouping grouping = group_takes(clips, util::round_half_even(rate.fps()));
  for (const GroupNote& note : grouping.notes) {
    Result& r = results[index[note.clip]];
    r.notes.push_back(note.text);
    r.group_notes.push_back(note.text);
  }
  for (const TakeGroup& group : grouping.groups) {
    Result& primary = results[index[group.primary]];
    primary.take_group = intake::clip(primary.row);
    primary.angle_offset = 0;
    if (group.in_ != clips[group.primary].in_ || group.out != clips[group.primary].out) {
      // Another angle's board places the take.
      const media::VideoInfo& v = *primary.video;
      const timing::ClipRate clip_rate{v.fps_num, v.fps_den};
      primary.slate->in_frame = timing::clip_frame(group.in_, clip_rate, rate);
      primary.slate->out_frame = timing::clip_frame(group.out, clip_rate, rate);
    }
    for (const GroupAngle& angle : group.angles) {
      Result& r = results[index[angle.clip]];
      r.take_group = primary.take_group;
      r.angle_offset = angle.offset;
      r.in_other_take = true;
      primary.angles.push_back({index[angle.clip], angle.offset, angle.head, angle.tail});
    }
  }
}

std::vector<Cut> group_cuts(const std::vector<Result>& results) {
  std::vector<Cut> cuts;
  std::map<std::string, std::size_t> index;
  for (const auto& r : results) {
    if (!usable(r) || r.in_other_take) continue;
    const std::string name = cut(r);
    auto [it, fresh] = index.emplace(name, cuts.size());
    if (fresh) cuts.push_back(Cut{name, {}});
    cuts[it->second].takes.push_back(&r);
  }
  for (auto& c : cuts) {
    std::stable_sort(c.takes.begin(), c.takes.end(), [](const Result* a, const Result* b) {
      return std::pair(intake::take_number(intake::get(a->row, COL_TAKE)), a->row.excel_row) <
             std::pair(intake::take_number(intake::get(b->row, COL_TAKE)), b->row.excel_row);
    });
  }
  std::stable_sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) {
    const bool a_unknown = a.name == intake::UNKNOWN_CUT;
    const bool b_unknown = b.name == intake::UNKNOWN_CUT;
    if (a_unknown != b_unknown) return b_unknown;
    return intake::natural_key(a.name) < intake::natural_key(b.name);
  });
  return cuts;
}

std::string cut_marker_comment(const std::vector<const Result*>& takes) {
  std::vector<std::string> oks;
  // Lists OK takes in the order given, so after group_cuts they follow take order. With three
  // takes of which 2 and 3 are OK, the comment counts 3 and lists "2, 3".
  for (const Result* t : takes) {
    if (is_ok(*t)) oks.push_back(intake::get(t->row, COL_TAKE));
  }
  return "テイク " + std::to_string(takes.size()) +
         "本 / OK: " + (oks.empty() ? std::string("なし") : join(oks, ", "));
}

std::pair<double, double> text_origin(const std::vector<std::string>& lines, double advance_w) {
  // Finds the centre of the text block in pixels, then converts it for the frame size. The block
  // starts at TEXT_LEFT, so its centre lies half its advance width to the right; three lines put
  // it 1.5 line heights below the adjusted first line.
  const double x = TEXT_LEFT + advance_w / 2.0;
  const double y = TEXT_FIRST_Y + ASCENT_OFFSET + (static_cast<double>(lines.size()) * LINE_H) / 2.0;
  return origin_from_px(x, y, WIDTH, HEIGHT);
}

std::string FileIds::id_for(std::string_view base, const fs::path& path) {
  // Each base name keeps its paths in order of first use, and a path's place decides its suffix.
  // For base "file-A", the first path gets "file-A", a second gets "file-A-2", and asking again
  // for the first gives "file-A" once more. Paths are never removed, so an id stays the same for
  // the life of the object.
  auto& paths = taken_[std::string(base)];
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i] == path) return i == 0 ? std::string(base) : std::string(base) + "-" + std::to_string(i + 1);
  }
  paths.push_back(path);
  return paths.size() == 1 ? std::string(base) : std::string(base) + "-" + std::to_string(paths.size());
}

namespace {

// The recorder sound of a take (clip frames in_frame to out_frame) kept to
// the `reach_frames` frames its recording reaches: a WAV that begins after the take's first
// frame or ends before its last is placed over the part it covers. The
// analysis places no WAV that reaches none of the take; an entry that says
// otherwise is laid out as it stands.
void clamp_to_recording(RecorderSound& sound, std::int64_t in_frame, std::int64_t out_frame,
                        std::int64_t reach_frames) {
  const auto covered = analysis::covered_span({in_frame, out_frame}, sound.offset, reach_frames);
  if (!covered) return;
  sound.head = covered->in - in_frame;
  sound.tail = out_frame - covered->out;
}

// A clip at another rate than `sequence`, in its own frames; nothing for a
// clip whose frames are sequence frames.
std::optional<OwnFrames> own_frames(const media::VideoInfo& v, timing::Rate sequence) {
  const timing::ClipRate clip_rate{v.fps_num, v.fps_den};
  if (timing::same_frames(clip_rate, sequence)) return std::nullopt;
  OwnFrames own;
  own.rate = timing::timecode_rate(clip_rate, sequence);
  own.duration = v.nb_frames;
  if (v.timecode && timing::is_timecode(*v.timecode, own.rate.timebase())) {
    own.tc_frame = timing::tc_to_frames(*v.timecode, own.rate);
    own.drop_frame = timing::drop_frame(own.rate) && v.timecode->find_first_of(";,") != std::string::npos;
  }
  return own;
}

int camera_channels(const media::VideoInfo& v) {
  return static_cast<int>(std::clamp<std::int64_t>(v.audio_channels, 0, 2));
}

// Another angle of `take`, from its result lined up as `link` says.
Angle lay_angle(const Take& take, const Result& result, const ResultAngle& link, timing::Rate rate,
                FileIds& ids) {
  const media::VideoInfo& v = *result.video;
  Angle angle;
  angle.camera = result.camera;
  angle.clip = intake::clip(result.row);
  angle.file = camera_file(v, rate, ids);
  angle.camera_channels = camera_channels(v);
  angle.offset = link.offset;
  angle.head = link.head;
  angle.tail = link.tail;
  if (angle.file.own) {
    const timing::ClipRate clip_rate{v.fps_num, v.fps_den};
    const LinedUpSpan span = angle_span(take, angle);
    angle.own_in = timing::clip_frame(span.in_, clip_rate, rate);
    angle.own_out = timing::clip_frame(span.out, clip_rate, rate);
  }
  return angle;
}

}  // namespace

MediaFile camera_file(const media::VideoInfo& v, timing::Rate rate, FileIds& ids) {
  const timing::ClipRate clip_rate{v.fps_num, v.fps_den};
  MediaFile cam;
  cam.id = ids.id_for("file-" + intake::safe(v.path.stem().string()), v.path);
  cam.path = v.path;
  cam.rate = rate;
  cam.duration = timing::sequence_frame(v.nb_frames, clip_rate, rate);
  cam.tc_frame = start_tc_frame(v, rate);
  cam.width = static_cast<int>(v.width);
  cam.height = static_cast<int>(v.height);
  cam.audio_channels = static_cast<int>(v.audio_channels);
  cam.audio_sr = v.audio_sr ? static_cast<int>(*v.audio_sr) : 48000;
  cam.audio_depth = v.audio_depth ? static_cast<int>(v.audio_depth) : 24;
  cam.own = own_frames(v, rate);
  return cam;
}

Take lay_take(const Result& result, std::int64_t pos, timing::Rate rate, FileIds& ids,
              RecorderTracks recorder_tracks, const std::vector<Result>* results) {
  const media::VideoInfo& v = *result.video;
  const analysis::SlateResult& s = *result.slate;
  // The clip's own frames meet the sequence by time: its in and out, its
  // length and its timecode are laid out in sequence frames.
  const timing::ClipRate clip_rate{v.fps_num, v.fps_den};
  const std::int64_t in_frame = timing::sequence_frame(s.in_frame, clip_rate, rate);
  const std::int64_t out_frame = timing::sequence_frame(s.out_frame, clip_rate, rate);
  const std::int64_t length = out_frame - in_frame;

  Take take;
  take.log.clip = intake::clip(result.row);
  take.log.cut = cut(result);
  take.log.take = intake::get(result.row, COL_TAKE);
  take.log.judge = intake::get(result.row, COL_JUDGE);
  take.log.memo1 = intake::get(result.row, COL_MEMO1);
  take.log.memo2 = intake::get(result.row, COL_MEMO2);
  const analysis::SyncRecord sr = sync(result);
  take.log.sync_method = sr.method;

  take.camera = camera_file(v, rate, ids);
  const MediaFile& cam = take.camera;
  take.camera_channels = camera_channels(v);
  take.ok = is_ok(result);
  take.start = pos;
  take.end = pos + length;
  take.in_ = in_frame;
  take.out = out_frame;
  if (cam.own) {
    take.own_in = s.in_frame;
    take.own_out = s.out_frame;
  }

  if (!result.title_lines.empty() && result.band_path) {
    std::string band_stem = result.band_path->stem().string();
    if (band_stem.starts_with("band_")) band_stem.erase(0, 5);
    Title& title = take.title.emplace();
    title.lines = result.title_lines;
    title.band.id = ids.id_for("file-band-" + band_stem, *result.band_path);
    title.band.path = *result.band_path;
    title.band.rate = rate;
    title.band.duration = length;
    title.band.width = WIDTH;
    title.band.height = HEIGHT;
    title.band.still = true;
    title.name = join_present({take.log.cut, take.log.take, "メモ"});
    std::tie(title.horiz, title.vert) = text_origin(result.title_lines, result.advance_block_width);
  }

  const bool synced =
      std::find(SYNCED_METHODS.begin(), SYNCED_METHODS.end(), sr.method) != SYNCED_METHODS.end();
  if (result.wav && synced && sr.offset_frames) {
    const media::WavInfo& w = *result.wav;
    RecorderSound& sound = take.sound.emplace();
    MediaFile& wav = sound.file;
    wav.id = ids.id_for("file-" + intake::safe(w.path.stem().string()), w.path);
    wav.path = w.path;
    wav.rate = rate;
    if (w.sr > 0) {
      wav.duration = static_cast<std::int64_t>(static_cast<double>(w.n_samples) /
                                               (static_cast<double>(w.sr) / rate.fps()));
      wav.samples = w.n_samples;
      if (w.time_reference) {
        wav.tc_frame = util::round_half_even(static_cast<double>(*w.time_reference) * rate.fps() /
                                             static_cast<double>(w.sr));
        wav.time_reference = *w.time_reference;
      }
    }
    wav.audio_channels = static_cast<int>(w.channels);
    wav.audio_sr = static_cast<int>(w.sr);
    wav.audio_depth = static_cast<int>(w.depth);
    sound.offset = *sr.offset_frames;
    sound.offset_s = sr.offset_s;
    sound.tracks = recorder_channels(w, recorder_tracks);
    if (w.sr > 0) clamp_to_recording(sound, in_frame, out_frame, analysis::wav_reach_frames(w, rate));
  }
  if (results) {
    // A take of one camera keeps its letter too: a log of a shoot where
    // other takes had several cameras names the camera of every row.
    take.camera_letter = result.camera;
    for (const ResultAngle& link : result.angles)
      take.angles.push_back(lay_angle(take, (*results)[link.result], link, rate, ids));
  }
  return take;
}

std::int64_t place_takes(Sequence& seq, const std::vector<const Result*>& takes, std::int64_t pos,
                         timing::Rate rate, FileIds* ids) {
  FileIds local;
  // With no id table passed in, ids are numbered within this call alone. Callers that place
  // several groups of takes must share one table to keep a file's id the same across them.
  FileIds& file_ids = ids ? *ids : local;
  for (const Result* result : takes) {
    const Take take = lay_take(*result, pos, rate, file_ids);
    append_take(seq, take);
    // Takes lie back to back, and the returned position is the end of the last one. With no takes,
    // pos comes back unchanged.
    pos = take.end;
  }
  return pos;
}

std::vector<Timeline> lay_out(const std::vector<Result>& results, timing::Rate rate, std::string_view name,
                              std::int64_t gap, bool per_cut, RecorderTracks recorder_tracks) {
  const std::vector<Cut> cuts = group_cuts(results);
  FileIds ids;
  const auto lay_cut = [&](const Cut& c, std::int64_t pos) {
    PlacedCut placed{c.name, {}};
    for (const Result* result : c.takes) {
      placed.takes.push_back(lay_take(*result, pos, rate, ids, recorder_tracks, &results));
      pos = placed.takes.back().end;
    }
    return placed;
  };
  std::vector<Timeline> timelines;
  Timeline& main = timelines.emplace_back();
  main.name = std::string(name);
  main.rate = rate;
  std::int64_t pos = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    if (i > 0) pos += gap;
    main.markers.push_back(Marker{cuts[i].name, cut_marker_comment(cuts[i].takes), pos, -1});
    main.cuts.push_back(lay_cut(cuts[i], pos));
    if (!main.cuts.back().takes.empty()) pos = main.cuts.back().takes.back().end;
  }
  if (per_cut) {
    for (const auto& c : cuts) {
      Timeline& one = timelines.emplace_back();
      one.name = c.name;
      one.rate = rate;
      one.cuts.push_back(lay_cut(c, 0));
    }
  }
  return timelines;
}

std::vector<Sequence> build_sequences(const std::vector<Result>& results, timing::Rate rate,
                                      std::string_view name, std::int64_t gap, bool per_cut) {
  std::vector<Sequence> sequences;
  for (const auto& timeline : lay_out(results, rate, name, gap, per_cut)) {
    sequences.push_back(xmeml_sequence(timeline));
  }
  return sequences;
}

std::vector<std::string> band_warnings(Result& result) {
  if (result.title_lines.empty()) return {};
  std::vector<std::string> warnings;
  // The limit itself still fits: with the left edge of 80 and width of 1920 that the message
  // quotes, 1840 passes and 1841 warns.
  if (TEXT_LEFT + result.block_width > WIDTH) {
    const std::string take = cut(result) + " " + intake::get(result.row, COL_TAKE);
    warnings.push_back(take + " の帯が画面幅を超える可能性（左端 80px + 推定 " +
                       std::to_string(util::round_half_even(result.block_width)) +
                       "px > 1920px）。Premiere 上でメモを短くしてください");
  }
  // The warnings go to the row's notes and are also returned, so the caller can add them to the
  // notes of the whole build.
  result.notes.insert(result.notes.end(), warnings.begin(), warnings.end());
  return warnings;
}

std::string memo3_notice(const std::vector<Result>& results) {
  std::vector<std::string> names;
  for (const auto& r : results) {
    // Rows that hold only spaces are not counted, since nothing of theirs is being left out.
    if (is_blank(intake::get(r.row, COL_MEMO3))) continue;
    names.push_back(intake::clip(r.row));
  }
  if (names.empty()) return {};
  // Only the list of names is cut short; the count in the message covers all rows. With a limit of
  // 5, seven rows would show five names and "2" as the rest.
  const std::size_t shown = std::min(names.size(), MEMO3_SHOWN);
  std::string list =
      join(std::vector<std::string>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(shown)), "、");
  if (names.size() > shown) {
    list += "、" + i18n::t("and_more", {{"n", std::to_string(names.size() - shown)}});
  }
  return i18n::t("memo3_ignored", {{"n", i18n::n("row", names.size())}}) + ": " + list;
}

std::vector<std::string> title_lines(const Result& result) {
  const std::string head =
      join_present({cut(result), intake::get(result.row, COL_TAKE), intake::get(result.row, COL_JUDGE)});
  std::vector<std::string> lines;
  for (const auto& line : {head, intake::get(result.row, COL_MEMO1), intake::get(result.row, COL_MEMO2)}) {
    // Empty memos take no line, so a second memo moves up when the first is missing. Lines past
    // MAX_LINES are left out.
    if (!line.empty() && lines.size() < static_cast<std::size_t>(MAX_LINES)) lines.push_back(line);
  }
  return lines;
}

namespace {

// Band file names must not collide: two clip names that differ only in
// characters `safe` replaces would otherwise share one image. A name too long
// for the file system is cut and completed with a hash.
std::string band_file_name(const Result& result, std::set<std::string, std::less<>>& taken) {
  constexpr std::string_view EXTENSION = ".png";
  const std::string base = "band_" + intake::safe(intake::clip(result.row));
  const auto file_name = [&](const std::string& stem) {
    return util::fitted_name(stem, util::MAX_NAME_BYTES - EXTENSION.size()) + std::string(EXTENSION);
  };
  std::string name = file_name(base);
  for (int i = 2; !taken.insert(name).second; ++i) name = file_name(base + "_" + std::to_string(i));
  return name;
}

}  // namespace

void write_exports(const std::vector<Timeline>& timelines, const fs::path& xml_path, std::string_view name,
                   const Exports& exports) {
  // Every format is written from the same timelines, each to its own path derived from xml_path.
  // The timeline list must not be empty, since the log takes its first entry.
  for (const auto format : exports.formats) {
    const fs::path path = export_path(xml_path, format);
    switch (format) {
      case ExportFormat::xmeml: {
        std::vector<Sequence> sequences;
        for (const auto& timeline : timelines) sequences.push_back(xmeml_sequence(timeline));
        write_xmeml(sequences, path, name);
        break;
      }
      case ExportFormat::fcpxml:
        write_fcpxml(timelines, path, name, exports.fcpxml_version);
        break;
      case ExportFormat::ale:
        // Per-cut sequences repeat the main one's takes: the log lists each take once.
        write_ale(timelines.front(), path);
        break;
    }
  }
}

double build(const intake::Sources& sources, const fs::path& out, const fs::path& xml_path, double fps,
             std::string_view name, std::int64_t gap, bool per_cut, const Log& log,
             const Exports& exports) try {
  const auto start = std::chrono::steady_clock::now();
  const Log emit = log ? log : Log([](std::string_view line) { std::cout << line << '\n' << std::flush; });
  const timing::Rate rate = timing::from_fps(fps);

  const fs::path titles = out / TITLES_DIRNAME;

  Collected collected = collect(sources, out, rate);
  std::vector<Result>& results = collected.results;
  std::vector<std::string>& notes = collected.notes;
  if (exports.multicam) group_angles(results, rate);

  if (std::string notice = memo3_notice(results); !notice.empty()) {
    notes.push_back(notice);
    emit(notice);
  }
  // The sequence's name (the project folder's, or the one given) names the
  // sequence, event and project inside the timeline files; the files keep
  // the folder's name.
  std::vector<std::string> dropped;
  const std::string shown_name = util::without_xml_invalid(std::string(name), dropped);
  if (!dropped.empty()) {
    std::string note = "シーケンス名「" + util::printable(name) + "」に XML に書けない文字（" + join(dropped, ", ") +
                       "）があるため、XML ではその文字を除いた名前にします";
    emit(note);
    notes.push_back(std::move(note));
  }

  const fs::path font = find_font();
  // The new bands go beside the old ones, which stay until no output names
  // them: a crash on the way leaves the old outputs with all their bands. A
  // band whose name stays is replaced in one step, so the old timeline shows
  // the new memo until the new timeline replaces it.
  std::set<std::string, std::less<>> band_names;
  fs::create_directories(titles);
  for (auto& r : results) {
    // Another camera of a take is shown under that take's band.
    if (!usable(r) || r.in_other_take) continue;
    r.title_lines = title_lines(r);
    r.block_width = ink_block_width(r.title_lines, font);
    r.advance_block_width = advance_block_width(r.title_lines, font);
    r.band_path = render_band(r.title_lines, titles / band_file_name(r, band_names), font);
    for (auto& w : band_warnings(r)) notes.push_back(std::move(w));
  }

  const std::vector<Timeline> timelines =
      lay_out(results, rate, shown_name, gap, per_cut, exports.recorder_tracks);
  if (std::find(exports.formats.begin(), exports.formats.end(), ExportFormat::ale) != exports.formats.end()) {
    if (auto note = ale_rate_note(timelines.front())) {
      emit(*note);
      notes.push_back(std::move(*note));
    }
  }
  write_exports(timelines, xml_path, shown_name, exports);
  // The default xmeml alone is what the report has always assumed; any other
  // choice is listed.
  const bool default_exports = exports.formats == Exports{}.formats;
  write_reports(results, out, rate, sources.sheets.paths(), notes, timelines, gap,
                default_exports ? std::vector<fs::path>{} : export_paths(xml_path, exports));
  util::remove_files_except(titles, ".png", band_names);

  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto takes = std::count_if(results.begin(), results.end(), [](const Result& r) { return usable(r); });
  const auto not_analyzed = std::count_if(results.begin(), results.end(),
                                          [](const Result& r) { return has_status(r, NOT_ANALYZED); });
  std::vector<std::string> files;
  for (const auto& path : export_paths(xml_path, exports)) files.push_back(path.string());
  const std::string written = join(files, " / ");
  emit("build: シーケンス " + std::to_string(timelines.size()) + " 本 / テイク " + std::to_string(takes) +
       " / not_analyzed " + std::to_string(not_analyzed) + " / " + util::fixed(elapsed, 1) + "s → " +
       written + " / " + (out / HTML_NAME).string());
  return elapsed;
} catch (const std::system_error& e) {
  // A full disk stops the build for the folder; every output replaced so far
  // is whole, and the others are still the previous build's.
  intake::stop_if_unwritable(out, e);
  throw;
}

}  // namespace tavel::timeline
