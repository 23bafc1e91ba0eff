/*
 * Stores the analysis result of a clip as one JSON file, reads it back, and decides whether the
 * stored entry can still be used. A Record is built by make, turned into ordered JSON by to_text
 * and put on disk by save; load goes the other way through from_text and gives nothing for an
 * entry it cannot read. Writers and readers come in pairs that must agree on key names. Staleness
 * rests on fingerprints (name, size, modification time), recorded once and taken again from the
 * files in stale_reason. Media paths are cut to their file names, so video_from and wav_from put
 * the current paths back.
 */
#include "tavel/analysis/cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "tavel/timing/timecode.hpp"
#include "tavel/util/files.hpp"
#include "tavel/util/hash.hpp"
#include "tavel/util/json.hpp"
#include "tavel/util/numbers.hpp"
#include "tavel/util/unicode.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {
namespace {

using Json = nlohmann::ordered_json;

// "{entry}" must fit the usual 255-byte name limit, with room to spare;
// util::replace_file shortens its temporary name beside it to fit.
constexpr std::size_t MAX_PLAIN_KEY = 240;
// Encoded keys longer than this keep a prefix and gain a hash of the whole key.
constexpr std::size_t MAX_ENCODED_KEY = 200;

// ---- reading helpers: a missing key and null are the same; a wrong type
// makes the entry unusable (from_text throws, load gives nothing).

const Json* member(const Json& object, const char* key) {
  // On a value that is not an object, find gives end(), so the result is nullptr there too. The
  // pointer leads into the parsed document and is valid only while that document lives and is not
  // changed.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Must not return: the readers below call it as a bare statement and go straight on to get<>()
// with the type they have just checked.
[[noreturn]] void wrong(const char* key) {
  throw std::invalid_argument(std::string("cache entry: bad ") + key);
}

// Accepts JSON integers only: 5 passes, while 5.0 is held as a floating-point number and makes the
// entry unusable. A missing key or null gives the fallback, so it cannot be told from a stored
// value equal to the fallback; opt_int is for fields where that matters.
std::int64_t int_or(const Json& object, const char* key, std::int64_t fallback = 0) {
  const Json* v = member(object, key);
  if (!v) return fallback;
  if (!v->is_number_integer()) wrong(key);
  return v->get<std::int64_t>();
}

std::optional<std::int64_t> opt_int(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number_integer()) wrong(key);
  return v->get<std::int64_t>();
}

// Integers are accepted as well, since a whole number may stand in the text without a decimal
// point: both 25 and 25.0 read as 25.0.
double real_or(const Json& object, const char* key, double fallback = 0.0) {
  const Json* v = member(object, key);
  if (!v) return fallback;
  if (!v->is_number()) wrong(key);
  return v->get<double>();
}

std::optional<double> opt_real(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) wrong(key);
  return v->get<double>();
}

std::string text_or(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return {};
  if (!v->is_string()) wrong(key);
  return v->get<std::string>();
}

std::optional<std::string> opt_text(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrong(key);
  return v->get<std::string>();
}

// Takes the value itself, not an object and a key, so that it also serves array elements, as in
// the judgments' flags, where null is a third state next to true and false. The key is used only
// in the error message.
std::optional<bool> opt_bool(const Json& value, const char* key) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_boolean()) wrong(key);
  return value.get<bool>();
}

// Returns a reference, so the empty array is static and outlives the call. Callers can loop over
// the result without a test: a missing key or null is a loop of no steps, while any other value
// that is not an array throws.
const Json& array_or_empty(const Json& object, const char* key) {
  static const Json EMPTY = Json::array();
  const Json* v = member(object, key);
  if (!v) return EMPTY;
  if (!v->is_array()) wrong(key);
  return *v;
}

std::vector<std::string> texts(const Json& object, const char* key) {
  std::vector<std::string> out;
  for (const auto& v : array_or_empty(object, key)) {
    if (!v.is_string()) wrong(key);
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Lets callers tell "not recorded" (nullptr, the field keeps its default) from "recorded wrongly"
// (throws), and hands the nested readers a value they can search by key.
const Json* object_member(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (v && !v->is_object()) wrong(key);
  return v;
}

// ---- records to JSON and back

Json nullable(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json nullable(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json nullable(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json nullable(const std::optional<bool>& v) { return v ? Json(*v) : Json(nullptr); }

// Keeps a file without a fingerprint visible as null, which fp_from reads back as no value, so the
// comparison in stale_reason sees the same state before and after a trip through the disk.
Json fp_json(const std::optional<Fingerprint>& fp) {
  if (!fp) return nullptr;
  Json out;
  out["name"] = fp->name;
  out["size"] = fp->size;
  out["mtime_ns"] = fp->mtime_ns;
  return out;
}

// A missing size or time reads as -1 rather than 0, because 0 is a real size for an empty file. A
// size of -1 matches no file, so an incomplete fingerprint makes the entry stale instead of
// matching by chance.
std::optional<Fingerprint> fp_from(const Json* v, const char* key) {
  if (!v) return std::nullopt;
  if (!v->is_object()) wrong(key);
  Fingerprint fp;
  fp.name = text_or(*v, "name");
  fp.size = int_or(*v, "size", -1);
  fp.mtime_ns = int_or(*v, "mtime_ns", -1);
  return fp;
}

Json video_json(const media::VideoInfo& v) {
  Json out;
  // Only the last path component is stored, so moving the footage to another folder does not by
  // itself change what the entry says. The usable path is set again by video_from.
  out["path"] = v.path.filename().string();
  out["width"] = v.width;
  out["height"] = v.height;
  out["fps_num"] = v.fps_num;
  out["fps_den"] = v.fps_den;
  out["nb_frames"] = v.nb_frames;
  out["timecode"] = nullable(v.timecode);
  out["audio_sr"] = nullable(v.audio_sr);
  out["audio_channels"] = v.audio_channels;
  out["audio_depth"] = v.audio_depth;
  return out;
}

media::VideoInfo video_of(const Json& j) {
  media::VideoInfo v;
  v.path = text_or(j, "path");
  v.width = int_or(j, "width");
  v.height = int_or(j, "height");
  v.fps_num = int_or(j, "fps_num");
  v.fps_den = int_or(j, "fps_den");
  v.nb_frames = int_or(j, "nb_frames");
  v.timecode = opt_text(j, "timecode");
  v.audio_sr = opt_int(j, "audio_sr");
  v.audio_channels = int_or(j, "audio_channels");
  v.audio_depth = int_or(j, "audio_depth");
  return v;
}

Json recorder_json(const media::RecorderNotes& r) {
  Json out;
  out["scene"] = r.scene;
  out["take"] = r.take;
  out["note"] = r.note;
  out["circled"] = nullable(r.circled);
  Json tracks = Json::array();
  for (const auto& t : r.tracks) tracks.push_back(Json{{"channel", t.channel}, {"name", t.name}});
  out["tracks"] = std::move(tracks);
  return out;
}

media::RecorderNotes recorder_of(const Json& j) {
  media::RecorderNotes r;
  r.scene = text_or(j, "scene");
  r.take = text_or(j, "take");
  r.note = text_or(j, "note");
  // Three states survive the trip: true, false and not known. A null or missing key skips the
  // assignment and leaves the field as the struct starts out.
  if (const Json* c = member(j, "circled")) r.circled = opt_bool(*c, "circled");
  for (const auto& t : array_or_empty(j, "tracks")) {
    if (!t.is_object()) wrong("tracks");
    r.tracks.push_back({int_or(t, "channel"), text_or(t, "name")});
  }
  return r;
}

Json wav_json(const std::optional<media::WavInfo>& w) {
  if (!w) return nullptr;
  Json out;
  out["path"] = w->path.filename().string();
  out["sr"] = w->sr;
  out["channels"] = w->channels;
  out["depth"] = w->depth;
  out["n_samples"] = w->n_samples;
  out["time_reference"] = nullable(w->time_reference);
  // These two keys are left out when there is nothing to say, unlike time_reference, which is
  // written as null. wav_of reads a missing key as no recorder notes and no peaks, so both forms
  // come back the same.
  if (w->recorder) out["recorder"] = recorder_json(*w->recorder);
  if (!w->channel_peaks.empty()) out["channel_peaks"] = w->channel_peaks;
  return out;
}

media::WavInfo wav_of(const Json& j) {
  media::WavInfo w;
  w.path = text_or(j, "path");
  w.sr = int_or(j, "sr");
  w.channels = int_or(j, "channels");
  w.depth = int_or(j, "depth");
  w.n_samples = int_or(j, "n_samples");
  w.time_reference = opt_int(j, "time_reference");
  if (const Json* r = object_member(j, "recorder")) w.recorder = recorder_of(*r);
  for (const auto& peak : array_or_empty(j, "channel_peaks")) {
    if (!peak.is_number()) wrong("channel_peaks");
    w.channel_peaks.push_back(peak.get<double>());
  }
  return w;
}

Json sync_json(const SyncRecord& s) {
  Json out;
  out["method"] = s.method;
  out["offset_frames"] = nullable(s.offset_frames);
  out["detail"] = s.detail;
  // Written only when set, while offset_frames above is present even as null. sync_of reads a
  // missing offset_s as no value.
  if (s.offset_s) out["offset_s"] = *s.offset_s;
  return out;
}

SyncRecord sync_of(const Json& j) {
  SyncRecord s;
  s.method = text_or(j, "method");
  s.offset_frames = opt_int(j, "offset_frames");
  s.detail = text_or(j, "detail");
  s.offset_s = opt_real(j, "offset_s");
  return s;
}

Json edge_point_json(const std::optional<EdgePoint>& p) {
  if (!p) return nullptr;
  Json out;
  out["t"] = p->t;
  out["score"] = p->score;
  out["band"] = p->band;
  out["burst"] = p->burst;
  return out;
}

std::optional<EdgePoint> edge_point_of(const Json* j, const char* key) {
  if (!j) return std::nullopt;
  if (!j->is_object()) wrong(key);
  EdgePoint p;
  p.t = real_or(*j, "t");
  p.score = real_or(*j, "score");
  p.band = text_or(*j, "band");
  p.burst = real_or(*j, "burst");
  return p;
}

Json edge_json(const EdgeRecord& e) {
  Json out;
  out["theta"] = e.theta;
  out["pre_s"] = e.pre_s;
  out["post_s"] = e.post_s;
  out["head"] = edge_point_json(e.head);
  out["tail"] = edge_point_json(e.tail);
  out["in_s"] = nullable(e.in_s);
  out["out_s"] = nullable(e.out_s);
  return out;
}

EdgeRecord edge_of(const Json& j) {
  EdgeRecord e;
  e.theta = real_or(j, "theta");
  e.pre_s = real_or(j, "pre_s");
  e.post_s = real_or(j, "post_s");
  // The key is passed a second time only to name the field in the error: edge_point_of gets the
  // member's value, which no longer knows its own name.
  e.head = edge_point_of(member(j, "head"), "head");
  e.tail = edge_point_of(member(j, "tail"), "tail");
  e.in_s = opt_real(j, "in_s");
  e.out_s = opt_real(j, "out_s");
  return e;
}

Json board_event_json(const std::optional<BoardEvent>& e) {
  if (!e) return nullptr;
  Json out;
  out["t"] = e->t;
  out["band"] = e->band;
  out["strength"] = e->strength;
  out["step"] = e->step;
  out["motion"] = e->motion;
  out["pan"] = e->pan;
  out["clap_s"] = nullable(e->clap_s);
  if (e->clap_from) out["clap_from"] = *e->clap_from;
  if (e->rigidity) out["rigidity"] = *e->rigidity;
  if (e->outward) out["outward"] = *e->outward;
  return out;
}

std::optional<BoardEvent> board_event_of(const Json* j, const char* key) {
  if (!j) return std::nullopt;
  if (!j->is_object()) wrong(key);
  BoardEvent e;
  e.t = real_or(*j, "t");
  e.band = text_or(*j, "band");
  e.strength = real_or(*j, "strength");
  e.step = real_or(*j, "step");
  e.motion = real_or(*j, "motion");
  // member has already dropped null, so opt_bool returns a value here and value_or only unwraps
  // it. When the key is missing, the line leaves the struct's own default in place; the same
  // pattern is used for the other plain bool fields.
  if (const Json* pan = member(*j, "pan")) e.pan = opt_bool(*pan, "pan").value_or(false);
  e.clap_s = opt_real(*j, "clap_s");
  e.clap_from = opt_text(*j, "clap_from");
  e.rigidity = opt_real(*j, "rigidity");
  e.outward = opt_real(*j, "outward");
  return e;
}

Json fused_json(const FusedRecord& f) {
  Json out;
  out["theta"] = f.theta;
  out["pre_s"] = f.pre_s;
  out["post_s"] = f.post_s;
  out["sound"] = f.sound;
  out["noise"] = f.noise;
  out["head"] = board_event_json(f.head);
  out["tail"] = board_event_json(f.tail);
  out["in_s"] = nullable(f.in_s);
  out["out_s"] = nullable(f.out_s);
  // The frame numbers are optional keys, not nulls. Readers must therefore accept their absence,
  // as opt_int in fused_of does.
  if (f.head_frames) out["head_frames"] = *f.head_frames;
  if (f.tail_frames) out["tail_frames"] = *f.tail_frames;
  return out;
}

FusedRecord fused_of(const Json& j) {
  FusedRecord f;
  f.theta = real_or(j, "theta");
  f.pre_s = real_or(j, "pre_s");
  f.post_s = real_or(j, "post_s");
  if (const Json* sound = member(j, "sound")) f.sound = opt_bool(*sound, "sound").value_or(false);
  f.noise = real_or(j, "noise");
  f.head = board_event_of(member(j, "head"), "head");
  f.tail = board_event_of(member(j, "tail"), "tail");
  f.in_s = opt_real(j, "in_s");
  f.out_s = opt_real(j, "out_s");
  f.head_frames = opt_int(j, "head_frames");
  f.tail_frames = opt_int(j, "tail_frames");
  return f;
}

// ---- file names

bool plain_key(std::string_view clip) {
  // An empty name would give just ".json", a slash would put the file in another directory, and a
  // zero byte would end the name early when it reaches the operating system. A '%' is allowed
  // here, because encoded names live in a directory of their own.
  return !clip.empty() && clip.size() <= MAX_PLAIN_KEY && clip.find('/') == std::string_view::npos &&
         clip.find('\0') == std::string_view::npos;
}

// Escaping '%' along with '/' and the zero byte keeps the result unambiguous: "a/b" becomes
// "a%2Fb", while a literal "a%2Fb" becomes "a%252Fb". Other bytes, including those of UTF-8
// characters, pass through unchanged, so the output can be up to three times as long as the input.
std::string percent_encoded(std::string_view clip) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : clip) {
    if (c == '%' || c == '/' || c == '\0') {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// ---- fingerprints

std::optional<Fingerprint> fingerprint(const std::optional<fs::path>& path) {
  // Having no path and having a path whose size or time cannot be read give the same answer, no
  // value. Two such results compare equal, so callers for whom a missing file must not match have
  // to test for a value first, as holds_no_picture does.
  if (!path) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(*path, ec);
  if (ec) return std::nullopt;
  const auto written = fs::last_write_time(*path, ec);
  if (ec) return std::nullopt;
  // The epoch of file_clock is up to the implementation, so the time is converted to the system
  // clock before it is stored; otherwise the same file could give other numbers under another
  // standard library.
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  Fingerprint fp;
  // As the entry's JSON can hold it: a name that is not UTF-8 is stored shown.
  fp.name = util::shown_utf8(path->filename().native());
  fp.size = static_cast<std::int64_t>(size);
  fp.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return fp;
}

// Sorting by name makes the list independent of the order in which the paths were given, so a
// different directory listing order does not count as a change. Files that cannot be examined are
// left out, and files of equal name keep their given order.
std::vector<Fingerprint> fingerprints(const std::vector<fs::path>& paths) {
  std::vector<Fingerprint> out;
  for (const auto& p : paths) {
    if (auto fp = fingerprint(p)) out.push_back(std::move(*fp));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Fingerprint& a, const Fingerprint& b) { return a.name < b.name; });
  return out;
}

// ---- locations

fs::path file_name_for(std::string_view clip) {
  // The common case keeps the clip name readable: "A001" is stored as "A001.json" directly in the
  // cache directory. Names that do not pass plain_key go into a subdirectory, where they cannot
  // collide with a plain name that happens to look encoded.
  if (plain_key(clip)) return fs::path(std::string(clip) + ".json");
  std::string encoded = percent_encoded(clip);
  // A plain ASCII name of 300 bytes fails plain_key on length, is unchanged by the encoding, and
  // is cut to 200 bytes. With "~", 16 hex digits and ".json" the file name comes to 222 bytes,
  // within the 255-byte limit.
  if (encoded.size() > MAX_ENCODED_KEY) {
    std::size_t cut = MAX_ENCODED_KEY;
    // Never split a UTF-8 sequence: a name that is not valid UTF-8 is refused
    // by some file systems.
    while (cut > 0 && (static_cast<unsigned char>(encoded[cut]) & 0xC0) == 0x80) --cut;
    // Needs 18 bytes: the "~", 16 hex digits and the terminating zero. The hash is taken over the
    // original clip name, not the shortened text, so long names that share their first 200 bytes
    // still get different files unless the hashes themselves collide.
    char hash[20];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(util::fnv1a(clip)));
    encoded = encoded.substr(0, cut) + hash;
  }
  return fs::path(std::string(ENCODED_DIRNAME)) / (encoded + ".json");
}

fs::path cache_path(const fs::path& cache_dir, std::string_view clip) {
  return cache_dir / file_name_for(clip);
}

// ---- JSON text

std::string to_text(const Record& r) {
  // The JSON type keeps insertion order, so the order of these assignments is the order of the
  // keys in the file. Reordering them would change the text of entries whose content is the same,
  // though from_text finds keys by name and would still read them.
  Json out;
  out["version"] = nullable(r.version);
  out["clip"] = r.clip;
  out["analyzer"] = r.analyzer;
  out["fps"] = r.fps;
  out["analyzed_at"] = r.analyzed_at;
  out["elapsed_s"] = r.elapsed_s;
  out["video_fp"] = fp_json(r.video_fp);
  out["wav_fp"] = fp_json(r.wav_fp);
  out["video"] = video_json(r.video);
  out["wav"] = wav_json(r.wav);
  out["slate"] = slate_json(r.slate);
  out["sync"] = sync_json(r.sync);
  out["flags"] = r.flags;
  out["notes"] = r.notes;
  out["wav_auto"] = r.wav_auto;
  // Null and an empty list mean different things: null says that no automatic WAV search was
  // recorded, and [] says that the search ran over a directory with no usable WAV. Only the second
  // can match an empty directory in stale_reason.
  if (r.audio_dir_fp) {
    Json list = Json::array();
    for (const auto& fp : *r.audio_dir_fp) list.push_back(fp_json(fp));
    out["audio_dir_fp"] = std::move(list);
  } else {
    out["audio_dir_fp"] = nullptr;
  }
  if (r.sync_check) out["sync_check"] = sync_check_json(*r.sync_check);
  if (r.evidence) out["evidence"] = evidence_json(*r.evidence);
  if (r.no_video) out["no_video"] = true;
  if (r.ltc) out["ltc"] = camera_ltc_json(*r.ltc);
  if (!r.sound_key.empty()) out["sound_key"] = r.sound_key;
  if (r.ltc_mode) out["ltc_mode"] = *r.ltc_mode;
  if (!r.left_out_wavs.empty()) out["left_out_wavs"] = r.left_out_wavs;
  return util::json_text(out);
}

Record from_text(std::string_view text) {
  // Throws on malformed JSON, as the checks below do on wrong types; load turns both into "no
  // entry". Other callers have to expect the exception.
  const Json j = Json::parse(text);
  if (!j.is_object()) throw std::invalid_argument("cache entry: not an object");
  Record r;
  // The version is read without wrong(), so one that is missing or not an integer becomes no value
  // instead of an exception. Such a record comes back with its other fields untouched and is
  // reported by stale_reason as having an old format, not as a missing cache.
  const Json* version = member(j, "version");
  r.version =
      version && version->is_number_integer() ? std::optional(version->get<std::int64_t>()) : std::nullopt;
  // Only the version of an entry of another format means anything to us.
  if (r.version != VERSION) {
    return r;
  }
  r.clip = text_or(j, "clip");
  r.analyzer = text_or(j, "analyzer");
  r.fps = real_or(j, "fps");
  // Keeps the frame rate as JSON text beside the number, because stale_reason shows this text in
  // its message.
  if (const Json* fps = member(j, "fps")) r.fps_text = util::json_text(*fps);
  r.analyzed_at = text_or(j, "analyzed_at");
  r.elapsed_s = real_or(j, "elapsed_s");
  r.video_fp = fp_from(member(j, "video_fp"), "video_fp");
  r.wav_fp = fp_from(member(j, "wav_fp"), "wav_fp");
  if (const Json* v = object_member(j, "video")) r.video = video_of(*v);
  if (const Json* w = object_member(j, "wav")) r.wav = wav_of(*w);
  if (const Json* s = object_member(j, "slate")) r.slate = slate_from(*s);
  if (const Json* s = object_member(j, "sync")) r.sync = sync_of(*s);
  r.flags = texts(j, "flags");
  r.notes = texts(j, "notes");
  // Lenient on purpose of the result: anything but a true boolean counts as false and does not
  // throw. If the audio column is empty, false makes stale_reason ask for the search again.
  if (const Json* a = member(j, "wav_auto")) r.wav_auto = a->is_boolean() && a->get<bool>();
  if (const Json* list = member(j, "audio_dir_fp")) {
    if (!list->is_array()) wrong("audio_dir_fp");
    std::vector<Fingerprint> fps;
    for (const auto& item : *list) {
      // A null item is passed on as nullptr, gives no fingerprint and is then refused. The list on
      // disk must hold whole objects, because fingerprints() never puts a gap in it.
      auto fp = fp_from(item.is_null() ? nullptr : &item, "audio_dir_fp");
      if (!fp) wrong("audio_dir_fp");
      fps.push_back(std::move(*fp));
    }
    r.audio_dir_fp = std::move(fps);
  }
  if (const Json* check = object_member(j, "sync_check")) r.sync_check = sync_check_from(*check);
  if (const Json* none = member(j, "no_video")) r.no_video = none->is_boolean() && none->get<bool>();
  // Uses member and not object_member, so that a value of the wrong type also reaches
  // evidence_from inside the try block. With object_member the exception would be thrown outside
  // it and the whole entry would be lost.
  if (const Json* evidence = member(j, "evidence")) {
    try {
      r.evidence = evidence_from(*evidence);
    } catch (const std::exception&) {
      // Only the report misses it; the decision itself is intact.
    }
  }
  if (const Json* ltc = object_member(j, "ltc")) r.ltc = camera_ltc_from(*ltc);
  r.sound_key = text_or(j, "sound_key");
  r.ltc_mode = opt_text(j, "ltc_mode");
  r.left_out_wavs = texts(j, "left_out_wavs");
  return r;
}

// ---- load, stale_reason, save, make

std::optional<Record> load(const fs::path& cache_dir, std::string_view clip) {
  // Binary mode hands the bytes to the parser unchanged. An empty file gives empty text, which the
  // parser rejects, so it ends as no entry just like a file that cannot be opened or fails while
  // being read.
  std::ifstream in(cache_path(cache_dir, clip), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  try {
    return from_text(buffer.str());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Checks ranges that the type checks in from_text let through, and returns the first problem as
// text, or nothing if the values are possible. Each later test is guarded by !found, so the first
// finding is not overwritten.
std::optional<std::string> impossible_values(const Record& r) {
  const auto outside = [](std::string_view what, auto value, auto low,
                          auto high) -> std::optional<std::string> {
    // Both bounds are inclusive. The text names the field and the value, for example "nb_frames
    // -5", and stale_reason puts it in parentheses after its own message.
    if (value >= low && value <= high) return std::nullopt;
    return fmt::format("{} {}", what, value);
  };
  const media::VideoInfo& v = r.video;
  std::optional<std::string> found = outside("nb_frames", v.nb_frames, 0, media::MAX_FRAMES);
  if (!found &&
      (v.fps_num < 0 || v.fps_den < 0 ||
       (v.fps_den > 0 && static_cast<double>(v.fps_num) / static_cast<double>(v.fps_den) > media::MAX_FPS))) {
    found = fmt::format("fps {}/{}", v.fps_num, v.fps_den);
  }
  if (!found && v.audio_sr) found = outside("audio_sr", *v.audio_sr, 0, media::MAX_SAMPLE_RATE);
  if (!found && v.timecode && !v.timecode->empty() &&
      !timing::is_timecode(*v.timecode, timing::MAX_TIMEBASE)) {
    found = "timecode " + util::shown_utf8(*v.timecode);
  }
  // A clip without frames is the one take of none; any other take ends after it starts, inside the clip.
  const SlateResult& s = r.slate;
  // out_frame is exclusive. For a clip of 100 frames, 0 to 100 is the whole clip and 99 to 100 is
  // the last frame, while 100 to 100 is empty and refused.
  const bool take_fits = v.nb_frames == 0
                             ? s.in_frame == 0 && s.out_frame == 0
                             : s.in_frame >= 0 && s.in_frame < s.out_frame && s.out_frame <= v.nb_frames;
  if (!found && !take_fits) {
    found = fmt::format("in {} / out {} / nb_frames {}", s.in_frame, s.out_frame, v.nb_frames);
  }
  if (!found && r.wav) {
    found = outside("wav sr", r.wav->sr, 0, media::MAX_SAMPLE_RATE);
    if (!found) found = outside("wav n_samples", r.wav->n_samples, 0, media::MAX_SAMPLES);
    if (!found && r.wav->time_reference) {
      found = outside("wav time_reference", *r.wav->time_reference, 0, media::MAX_SAMPLES);
    }
  }
  // Offsets may point either way, so the range is symmetric around zero. Without a sync check its
  // two places in the list hold no value and are skipped, as is a sync without an offset.
  for (const auto& offset : {r.sync.offset_frames, r.sync_check ? r.sync_check->offset_frames : std::nullopt,
                             r.sync_check ? r.sync_check->tc_offset_frames : std::nullopt}) {
    if (!found && offset) found = outside("offset_frames", *offset, -media::MAX_FRAMES, media::MAX_FRAMES);
  }
  return found;
}

// Returns why the entry must be redone, or nothing if it can be used. The order matters: an entry
// of another version has no other fields filled in, so the version is tested before they are read,
// and the tests that go to the file system come after those that need only the record.
std::optional<std::string> stale_reason(const std::optional<Record>& record, const fs::path& video,
                                        const std::optional<fs::path>& wav,
                                        const std::optional<std::string>& analyzer, double fps,
                                        bool audio_ref_empty, const std::vector<fs::path>& audio_wavs) {
  if (!record) return "cache なし";
  const Record& r = *record;
  if (r.version != VERSION) return "cache の形式が古い";
  if (auto impossible = impossible_values(r)) return "cache の値がありえない（" + *impossible + "）";
  if (analyzer && r.analyzer != *analyzer) return "解析方法が違う（cache: " + r.analyzer + "）";
  // Written as a negated "within tolerance" so that a NaN rate counts as different. A stored
  // 23.976 matches 24000/1001 (about 23.976024), while 29.97 against 30 differs by 0.03 and makes
  // the entry stale.
  if (!(std::abs(r.fps - fps) <= 0.001)) return "fps が違う（cache: " + r.fps_text + "）";
  if (r.video_fp != fingerprint(video)) return "映像ファイルが変わった";
  // With no WAV named, the result depends on the whole set of candidates, so all of them are
  // compared: adding a file may change which one is chosen. This branch returns before wav_fp is
  // looked at, because a chosen WAV from that set is covered by the list.
  if (audio_ref_empty) {
    if (!r.wav_auto) return "音声ファイル列が空で、WAV の自動探索がまだ";
    if (r.audio_dir_fp != fingerprints(audio_wavs)) return "audio/ の WAV が変わった（自動探索のやり直し）";
    return std::nullopt;
  }
  if (r.wav_auto) return "音声ファイル列が書かれた（自動探索から切り替え）";
  // No WAV on both sides compares equal. Linking one, removing the link, or replacing the file
  // under the same name with another size or time makes the two sides differ.
  if (r.wav_fp != fingerprint(wav)) return "WAV が変わった（ファイル・紐づけ）";
  return std::nullopt;
}

// Kept apart from stale_reason, so a change in the sound analysis can be told from one that
// affects the whole entry. An entry without a sound_key reads as an empty string, which matches
// only an empty key and is shown as なし.
std::optional<std::string> sound_stale_reason(const Record& record, std::string_view key) {
  if (record.sound_key == key) return std::nullopt;
  return "音の解析方法が違う（cache: " + (record.sound_key.empty() ? std::string("なし") : record.sound_key) +
         "）";
}

// The test that video_fp has a value is needed: without it, an entry with no fingerprint and a
// video that cannot be examined would both be "no value" and compare equal.
bool holds_no_picture(const std::optional<Record>& record, const fs::path& video) {
  return record && record->version == VERSION && record->no_video && record->video_fp &&
         record->video_fp == fingerprint(video);
}

std::string no_picture_note(const fs::path& video) {
  return "映像のないファイルはクリップに含めません: " + util::shown_utf8(video.filename().native());
}

// Fills in what holds_no_picture looks at (version, fingerprint and no_video) plus the names; the
// analysis fields stay at their defaults.
Record no_picture_record(std::string_view clip, const fs::path& video) {
  Record r;
  r.version = VERSION;
  r.clip = std::string(clip);
  r.video_fp = fingerprint(video);
  r.video.path = video.filename();
  r.no_video = true;
  return r;
}

bool is_unreadable(const Record& record) {
  return std::find(record.flags.begin(), record.flags.end(), MEDIA_UNREADABLE) != record.flags.end();
}

std::string unreadable_note(const fs::path& video, const std::string& reason) {
  return "読めないファイルはタイムラインに置けません: " + util::shown_utf8(video.filename().native()) + "（" +
         reason + "）";
}

// The MEDIA_UNREADABLE flag is what is_unreadable searches for; the note carries the reason for
// people to read. Since the fingerprint is stored too, a replaced file can be told from the one
// that failed.
Record unreadable_record(std::string_view clip, const fs::path& video, const std::string& reason) {
  Record r;
  r.version = VERSION;
  r.clip = std::string(clip);
  r.video_fp = fingerprint(video);
  r.video.path = video.filename();
  r.flags = {std::string(MEDIA_UNREADABLE)};
  r.notes = {unreadable_note(video, reason)};
  return r;
}

void save(const fs::path& cache_dir, std::string_view clip, const Record& record) {
  const fs::path path = cache_path(cache_dir, clip);
  // Creates the parent of the final path, not just cache_dir, because encoded names lie one
  // directory deeper. Directories that already exist are fine; a failure to create one throws.
  fs::create_directories(path.parent_path());
  // On disk before the rename, so that even a power cut leaves the old entry
  // or the whole new one.
  util::replace_file(path, to_text(record), util::Flush::to_disk);
}

Record make(std::string_view clip, std::string_view analyzer, double fps, const media::VideoInfo& video,
            const std::optional<media::WavInfo>& wav, const SlateResult& slate, const SyncRecord& sync,
            std::vector<std::string> flags, std::vector<std::string> notes, std::string analyzed_at,
            double elapsed_s, bool wav_auto, const std::vector<fs::path>& audio_wavs) {
  Record r;
  r.version = VERSION;
  r.clip = std::string(clip);
  r.analyzer = std::string(analyzer);
  r.fps = fps;
  r.fps_text = util::shortest(fps);
  r.analyzed_at = std::move(analyzed_at);
  // Rounded as the text of two decimals is, from the exact binary value.
  r.elapsed_s = std::stod(util::fixed(elapsed_s, 2));
  // Both fingerprints come from the full paths in the arguments. The copies in the record are cut
  // to bare file names further down, and a bare name would be looked up in the current directory.
  r.video_fp = fingerprint(video.path);
  r.wav_fp = wav ? fingerprint(wav->path) : std::nullopt;
  r.video = video;
  r.video.path = video.path.filename();
  if (wav) {
    r.wav = *wav;
    r.wav->path = wav->path.filename();
  }
  r.slate = slate;
  r.sync = sync;
  r.flags = std::move(flags);
  r.notes = std::move(notes);
  r.wav_auto = wav_auto;
  // Set only for an automatic search, even if that found no files. With a WAV named by hand the
  // field stays without a value and wav_fp alone stands for the sound.
  if (wav_auto) r.audio_dir_fp = fingerprints(audio_wavs);
  return r;
}

// ---- reading back for the build

std::optional<std::string> file_name(const std::optional<fs::path>& recorded) {
  if (!recorded || recorded->empty()) return std::nullopt;
  // An older entry may hold a full path; only its last component counts.
  std::string text = recorded->string();
  while (!text.empty() && text.back() == '/') text.pop_back();
  // Trailing slashes are gone by now, so "takes/a.wav/" gives "a.wav", where path::filename()
  // would give an empty name. A path of slashes only has become empty and ends as no value.
  const auto slash = text.find_last_of('/');
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return util::shown_utf8(name);
}

media::VideoInfo video_from(const media::VideoInfo& recorded, const fs::path& current) {
  media::VideoInfo v = recorded;
  v.path = current;
  return v;
}

std::optional<media::WavInfo> wav_from(const std::optional<media::WavInfo>& recorded,
                                       const std::optional<fs::path>& current) {
  // Needs both the recorded properties and a current path; with either missing there is no WAV to
  // work with. The recorded file name is replaced, the rest is taken over as stored.
  if (!recorded || !current) return std::nullopt;
  media::WavInfo w = *recorded;
  w.path = *current;
  return w;
}

// ---- the slate decision

nlohmann::ordered_json slate_json(const SlateResult& s) {
  Json out;
  out["in_frame"] = s.in_frame;
  out["out_frame"] = s.out_frame;
  out["in_method"] = s.in_method;
  out["out_method"] = s.out_method;
  out["in_frames"] = s.in_frames;
  out["out_frames"] = s.out_frames;
  out["candidates"] = s.candidates;
  out["vision_calls"] = s.vision_calls;
  out["input_tokens"] = s.input_tokens;
  out["output_tokens"] = s.output_tokens;
  Json judgments = Json::array();
  for (const auto& jg : s.judgments) {
    Json item;
    item["kind"] = jg.kind;
    item["times"] = jg.times;
    Json flags = Json::array();
    // A null is written for a flag without a value instead of skipping it, so the flags keep their
    // positions. slate_from relies on this when it rebuilds the list element by element.
    for (const auto& f : jg.flags) flags.push_back(nullable(f));
    item["flags"] = std::move(flags);
    item["wheres"] = jg.wheres;
    item["verdict"] = nullable(jg.verdict);
    item["error"] = jg.error;
    judgments.push_back(std::move(item));
  }
  out["judgments"] = std::move(judgments);
  out["flags"] = s.flags;
  out["notes"] = s.notes;
  out["edge"] = s.edge ? edge_json(*s.edge) : Json(nullptr);
  // Only the fused judge's entries carry its record, so every other entry
  // reads exactly as it did before that judge existed.
  if (s.fused) out["fused"] = fused_json(*s.fused);
  return out;
}

SlateResult slate_from(const nlohmann::ordered_json& j) {
  // from_text has already checked this, but the function can be called from outside this file too,
  // where find on a value that is not an object would quietly give an all-default slate.
  if (!j.is_object()) wrong("slate");
  SlateResult s;
  s.in_frame = int_or(j, "in_frame");
  s.out_frame = int_or(j, "out_frame");
  s.in_method = text_or(j, "in_method");
  s.out_method = text_or(j, "out_method");
  s.in_frames = texts(j, "in_frames");
  s.out_frames = texts(j, "out_frames");
  s.candidates = int_or(j, "candidates");
  s.vision_calls = int_or(j, "vision_calls");
  s.input_tokens = int_or(j, "input_tokens");
  s.output_tokens = int_or(j, "output_tokens");
  for (const auto& item : array_or_empty(j, "judgments")) {
    if (!item.is_object()) wrong("judgments");
    Judgment jg;
    jg.kind = text_or(item, "kind");
    for (const auto& t : array_or_empty(item, "times")) {
      if (!t.is_number()) wrong("times");
      jg.times.push_back(t.get<double>());
    }
    for (const auto& f : array_or_empty(item, "flags")) jg.flags.push_back(opt_bool(f, "flags"));
    jg.wheres = texts(item, "wheres");
    if (const Json* v = member(item, "verdict")) jg.verdict = opt_bool(*v, "verdict");
    jg.error = text_or(item, "error");
    s.judgments.push_back(std::move(jg));
  }
  s.flags = texts(j, "flags");
  s.notes = texts(j, "notes");
  if (const Json* e = object_member(j, "edge")) s.edge = edge_of(*e);
  if (const Json* f = object_member(j, "fused")) s.fused = fused_of(*f);
  return s;
}

// ---- sync check

nlohmann::ordered_json sync_check_json(const SyncCheckRecord& c) {
  Json out;
  out["status"] = c.status;
  out["reason"] = c.reason;
  out["offset_frames"] = nullable(c.offset_frames);
  out["tc_offset_frames"] = nullable(c.tc_offset_frames);
  out["trust"] = c.trust;
  out["windows"] = c.windows;
  out["agreeing"] = c.agreeing;
  out["drift_ppm"] = nullable(c.drift_ppm);
  out["drift_end_ms"] = nullable(c.drift_end_ms);
  // Written only when set, so entries of the earlier check keep their text.
  if (c.whole_take) out["whole_take"] = true;
  // An entry without a key reads back as an empty string, so leaving it out loses nothing.
  if (!c.key.empty()) out["key"] = c.key;
  return out;
}

SyncCheckRecord sync_check_from(const nlohmann::ordered_json& j) {
  SyncCheckRecord c;
  c.status = text_or(j, "status");
  c.reason = text_or(j, "reason");
  c.offset_frames = opt_int(j, "offset_frames");
  c.tc_offset_frames = opt_int(j, "tc_offset_frames");
  c.trust = text_or(j, "trust");
  c.windows = int_or(j, "windows");
  c.agreeing = int_or(j, "agreeing");
  c.drift_ppm = opt_real(j, "drift_ppm");
  c.drift_end_ms = opt_real(j, "drift_end_ms");
  // A missing key, as to be expected whenever the value was false, leaves the struct's default, so
  // this agrees with the writer only as long as that default is false.
  if (const Json* v = member(j, "whole_take")) c.whole_take = opt_bool(*v, "whole_take").value_or(false);
  c.key = text_or(j, "key");
  return c;
}

// ---- camera LTC

nlohmann::ordered_json camera_ltc_json(const CameraLtc& c) {
  Json out;
  out["channel"] = c.channel;
  out["timecode"] = c.timecode;
  out["fps"] = c.fps;
  out["drop_frame"] = c.drop_frame;
  out["level_db"] = c.level_db;
  out["starts_s"] = c.starts_s;
  out["used"] = c.used;
  // Null stands for no recorded difference, which stays distinct from a difference of 0 frames.
  out["container_diff_frames"] = nullable(c.container_diff_frames);
  return out;
}

CameraLtc camera_ltc_from(const nlohmann::ordered_json& j) {
  CameraLtc c;
  c.channel = static_cast<int>(int_or(j, "channel"));
  c.timecode = text_or(j, "timecode");
  c.fps = real_or(j, "fps");
  if (const Json* d = member(j, "drop_frame")) c.drop_frame = opt_bool(*d, "drop_frame").value_or(false);
  c.level_db = real_or(j, "level_db");
  c.starts_s = real_or(j, "starts_s");
  if (const Json* u = member(j, "used")) c.used = opt_bool(*u, "used").value_or(false);
  c.container_diff_frames = opt_int(j, "container_diff_frames");
  return c;
}

}  // namespace tavel::analysis
