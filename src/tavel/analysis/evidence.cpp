/*
 * Gathers what the report shows of one clip and turns it into JSON and back. While a clip is
 * judged, an EvidenceCapture collects grey frames and scan scores; picture_evidence then looks up
 * the frame nearest each decided point and copies the score series. add_sound_picture works on the
 * same Evidence but writes only the sound fields, leaving either a picture or a reason for its
 * absence. Times throughout are seconds of the clip, and the WAV is shifted onto that clock before
 * its envelope is taken. evidence_json and evidence_from must agree on keys and on null meaning
 * absent.
 */
#include "tavel/analysis/evidence.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tavel/analysis/picture/image.hpp"
#include "tavel/util/base64.hpp"

namespace tavel::analysis {
namespace {

using Json = nlohmann::ordered_json;

// Rounds to 4 decimals, halves away from zero: 1.23456 becomes 12345.6, then 12346, then 1.2346.
double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

// A missing key and an explicit null both give nullptr, which is how the nulls of evidence_json
// read back as absent. The pointer looks into `object` and is valid only as long as that is.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Absent is fine, but a value of another type throws rather than passing for absent.
std::optional<double> opt_number(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) throw std::invalid_argument(std::string("evidence: bad ") + key);
  return v->get<double>();
}

Json series_json(const ScanSeries& s) {
  Json out;
  out["t"] = s.t;
  out["score"] = s.score;
  out["chosen"] = s.chosen ? Json(*s.chosen) : Json(nullptr);
  return out;
}

// Score i belongs to time i, so lists of different length are refused. A missing "t" or "score"
// throws from at().
ScanSeries series_from(const Json& j) {
  ScanSeries s;
  s.t = j.at("t").get<std::vector<double>>();
  s.score = j.at("score").get<std::vector<double>>();
  if (s.t.size() != s.score.size()) throw std::invalid_argument("evidence: series of unequal length");
  s.chosen = opt_number(j, "chosen");
  return s;
}

}  // namespace

// ---- capture

void EvidenceCapture::keep_frames(const FrameStack& stack, double start, double fps) {
  KeptFrames frames{stack.count, stack.height, stack.width, {}};
  const FrameView view = stack.view();
  for (int k = 0; k < stack.count; ++k) {
    const FrameView one = view.sub(k, 1);
    // Copies the pixels, since the view only points into the caller's stack. The key is the
    // frame's index in its read, from which thumbnail() works out its time.
    frames.frames.emplace(k, std::vector<std::uint8_t>(one.pixels, one.pixels + one.frame_size()));
  }
  keep_frames(std::move(frames), start, fps);
}

void EvidenceCapture::keep_frames(KeptFrames frames, double start, double fps) {
  // thumbnail() clamps to count - 1 and divides by fps, so a read without frames or without a rate
  // must not get in.
  if (frames.count > 0 && fps > 0) reads_.push_back({std::move(frames), start, fps});
}

// picture_evidence tells head from tail by position alone, so the order of the calls matters.
void EvidenceCapture::keep_scores(std::vector<EdgeScore> scores) { scans_.push_back(std::move(scores)); }

std::optional<Thumbnail> EvidenceCapture::thumbnail(std::string_view kind, double t, bool fallback,
                                                    double reach) const {
  const Kept* best = nullptr;
  int best_k = 0;
  double best_gap = 0.0;
  for (const auto& read : reads_) {
    // The index of the frame nearest t, held inside the read. With start 10.0 and fps 8, t = 10.3
    // gives 2.4, so frame 2 at 10.25. A t outside the read lands on its first or last frame, and
    // the gap test below decides whether that is near enough.
    const int k =
        std::clamp(static_cast<int>(std::lround((t - read.start) * read.fps)), 0, read.frames.count - 1);
    if (!read.frames.frames.contains(k)) continue;
    const double gap = std::abs(read.start + k / read.fps - t);
    // The small term lets a t exactly halfway between two frames pass despite rounding. On equal
    // gaps the read kept earlier wins.
    if (gap <= reach / read.fps + 1e-9 && (!best || gap < best_gap)) {
      best = &read;
      best_k = k;
      best_gap = gap;
    }
  }
  if (!best) return std::nullopt;
  const std::vector<std::uint8_t>& frame = best->frames.frames.at(best_k);
  // The time stored is that of the frame shown, not the t asked for.
  return Thumbnail{std::string(kind), round4(best->start + best_k / best->fps), fallback,
                   grey_jpeg(frame.data(), best->frames.height, best->frames.width)};
}

Evidence picture_evidence(EvidenceCapture& capture, const SlateResult& slate, double clip_fps,
                          std::int64_t nb_frames, const std::filesystem::path& clip) {
  Evidence e;
  // Both values are needed below: the rate as a divisor, the count for an upper clamp bound that
  // is not negative.
  if (clip_fps <= 0 || nb_frames <= 0) return e;
  std::optional<double> board;
  if (slate.edge) {
    const EdgeRecord& edge = *slate.edge;
    // As in decide(), a head score can exist without reaching the threshold; only a set in_s says
    // that it decided the in point.
    if (edge.in_s && edge.head) board = edge.head->t;
    e.theta = edge.theta;
    const auto& scans = capture.scans();
    if (scans.size() >= 1) e.head = scan_series(scans[0], board);
    if (scans.size() >= 2) {
      e.tail = scan_series(scans[1], edge.out_s && edge.tail ? std::optional(edge.tail->t) : std::nullopt);
    }
  } else if (slate.fused && slate.fused->in_s && slate.fused->head) {
    board = slate.fused->head->t;
  }
  // The time at which the last frame starts: 250 frames at 25 fps give 9.96, not 10.
  const double last = static_cast<double>(nb_frames - 1) / clip_fps;
  struct Point {
    std::string_view kind;
    double t;
    bool fallback;
  };
  std::vector<Point> points;
  points.push_back(
      {THUMB_IN, static_cast<double>(slate.in_frame) / clip_fps, slate.in_method == HEAD_FALLBACK});
  if (board) points.push_back({THUMB_BOARD, std::clamp(*board, 0.0, last), false});
  // The out point is shown by the frame before out_frame, so out_frame 250 at 25 fps also gives
  // 9.96.
  points.push_back({THUMB_OUT, std::clamp(static_cast<double>(slate.out_frame - 1) / clip_fps, 0.0, last),
                    slate.out_method == FALLBACK});
  for (const auto& p : points) {
    auto thumb = capture.thumbnail(p.kind, p.t, p.fallback);
    // A read to the clip's end samples it every 1/SAMPLE_FPS s on a grid
    // that ffmpeg rounds, and stops at the end of the clip's last frame: its
    // last frame lies within two samples of the clip's last. That is the
    // last frame decoded; another read of the clip for it would cost a start
    // of ffmpeg.
    if (!thumb && p.kind == THUMB_OUT && p.fallback) thumb = capture.thumbnail(p.kind, p.t, p.fallback, 2.0);
    if (!thumb) {
      try {
        // The read starts at the point itself, so its frame 0 has no gap and the second lookup
        // finds it. If no frame comes back, nothing is kept and the point stays without a
        // thumbnail.
        capture.keep_frames(read_gray(clip, p.t, 1.0 / SAMPLE_FPS * 2, SAMPLE_FPS, WIDTH), p.t);
        thumb = capture.thumbnail(p.kind, p.t, p.fallback);
      } catch (const std::exception&) {
        // No picture of this point; the report says so.
      }
    }
    if (thumb) e.thumbnails.push_back(std::move(*thumb));
  }
  return e;
}

void add_sound_picture(Evidence& e, std::span<const float> camera, int camera_sr,
                       const std::vector<Onset>& onsets, double in_s, bool has_wav,
                       std::optional<double> offset_s, const StretchReader& read) {
  add_sound_picture(e, CameraSound::held({camera.begin(), camera.end()}, camera_sr), onsets, in_s, has_wav,
                    offset_s, read);
}

void add_sound_picture(Evidence& e, const CameraSound& camera, const std::vector<Onset>& onsets, double in_s,
                       bool has_wav, std::optional<double> offset_s, const StretchReader& read) {
  // Clearing both first keeps a second call on the same Evidence from leaving an old picture
  // beside a new reason. When several reasons hold, the first one tested is reported.
  e.sound.reset();
  e.sound_absent.clear();
  if (!has_wav) {
    e.sound_absent = SOUND_NO_WAV;
  } else if (camera.empty()) {
    e.sound_absent = SOUND_NO_CAMERA;
  } else if (!offset_s) {
    e.sound_absent = SOUND_UNSYNCED;
  }
  if (!e.sound_absent.empty()) return;
  SoundPicture p;
  p.clap = !onsets.empty();
  // Takes the front onset as the first clap, which relies on `onsets` being in time order.
  p.at_s = round4(p.clap ? onsets.front().t : in_s);
  p.offset_s = round4(*offset_s);
  // This is negative for a clap in the first 1.5 s; the bins before the clip's start then stay 0.
  const double from = p.at_s - ENVELOPE_HALF_S;
  const double length = 2.0 * ENVELOPE_HALF_S;
  {
    // The samples the envelope's bins reach, and a few more either side.
    const int sr = camera.sr();
    const double first = std::floor(from * sr) - 8.0;
    const auto first_index = static_cast<std::size_t>(std::max(0.0, first));
    // For a clap at 10 s and a rate of 16000, the span starts at 8.5 s: first_index is 136000 - 8
    // = 135992 and count is 184000 + 320 + 16 - 135992 = 48344. The outer max keeps a span that
    // ends before the clip from turning negative in the unsigned cast.
    const auto count =
        static_cast<std::size_t>(std::max(0.0, std::ceil((from + length) * sr) + 2.0 * sr / ENVELOPE_RATE +
                                                   16.0 - static_cast<double>(first_index)));
    const std::vector<float> near = camera.samples(first_index, count);
    p.camera = envelope(near, sr, 0.0, from, length, first_index);
  }
  try {
    // `read` takes WAV time, which is clip time plus the offset.
    const SharedStretch stretch = read(from + *offset_s, length);
    // The stretch tells its own start, which is moved back to clip time here, so bin i of both
    // envelopes covers the same moment.
    p.wav = envelope(stretch->samples, SYNC_SR, stretch->start_s - *offset_s, from, length);
  } catch (const std::exception&) {
    // `p` has not been moved into `e` yet, so the finished camera envelope is dropped and only the
    // reason remains.
    e.sound_absent = SOUND_WAV_UNREADABLE;
    return;
  }
  e.sound = std::move(p);
}

std::string grey_jpeg(const std::uint8_t* pixels, int height, int width) {
  Image image;
  image.width = width;
  image.height = height;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  image.rgb.resize(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    // The encoder takes RGB, so each grey value fills all three channels.
    image.rgb[3 * i] = image.rgb[3 * i + 1] = image.rgb[3 * i + 2] = pixels[i];
  }
  return encode_jpeg(image, THUMB_QUALITY);
}

ScanSeries scan_series(const std::vector<EdgeScore>& scores, std::optional<double> chosen) {
  ScanSeries s;
  for (const auto& score : scores) {
    s.t.push_back(score.t);
    s.score.push_back(round4(score.score));
  }
  // The chosen time and the scan times are copied unrounded, so a chosen time taken from the scan
  // still equals its entry.
  s.chosen = chosen;
  return s;
}

std::vector<int> envelope(std::span<const float> samples, int sr, double first_s, double from_s,
                          double length_s, std::size_t first_index) {
  const int bins = std::max(0, static_cast<int>(std::lround(length_s * ENVELOPE_RATE)));
  std::vector<float> peaks(static_cast<std::size_t>(bins), 0.0f);
  if (sr <= 0) return std::vector<int>(peaks.size(), 0);
  const double per_bin = static_cast<double>(sr) / ENVELOPE_RATE;
  for (int b = 0; b < bins; ++b) {
    const double bin_s = from_s + static_cast<double>(b) / ENVELOPE_RATE;
    // The floor is taken in the numbering of the whole sound and first_index subtracted
    // afterwards, so a stretch falls into the same bins as the whole would. For 8.5 s at 16000
    // with first_index 135992, lo is 8.
    const auto lo = static_cast<std::int64_t>(std::floor((bin_s - first_s) * sr)) -
                    static_cast<std::int64_t>(first_index);
    // Rounding up leaves no sample between bins when the rate does not divide evenly: 22050 / 100
    // = 220.5 gives 221, and neighbouring bins may share a sample.
    const auto hi = lo + static_cast<std::int64_t>(std::ceil(per_bin));
    const auto size = static_cast<std::int64_t>(samples.size());
    for (std::int64_t i = std::max<std::int64_t>(0, lo); i < std::min(hi, size); ++i) {
      peaks[static_cast<std::size_t>(b)] = std::max(peaks[static_cast<std::size_t>(b)], std::abs(samples[i]));
    }
  }
  const float loudest = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
  std::vector<int> out(peaks.size(), 0);
  // Silence, or a span the samples do not reach, gives zeros instead of a division by zero.
  if (loudest <= 0.0f) return out;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    // With a loudest peak of 0.5, a peak of 0.25 becomes 500.
    out[i] = static_cast<int>(std::lround(peaks[i] / loudest * ENVELOPE_FULL));
  }
  return out;
}

// ---- JSON

Json evidence_json(const Evidence& e) {
  Json out;
  Json thumbs = Json::array();
  for (const auto& th : e.thumbnails) {
    Json one;
    one["kind"] = th.kind;
    one["t"] = th.t;
    one["fallback"] = th.fallback;
    // JPEG bytes are not valid UTF-8, which a JSON string has to be.
    one["jpeg"] = util::base64_encode(th.jpeg);
    thumbs.push_back(std::move(one));
  }
  out["thumbnails"] = std::move(thumbs);
  out["theta"] = e.theta ? Json(*e.theta) : Json(nullptr);
  out["head"] = e.head ? series_json(*e.head) : Json(nullptr);
  out["tail"] = e.tail ? series_json(*e.tail) : Json(nullptr);
  if (e.sound) {
    Json s;
    s["at_s"] = e.sound->at_s;
    s["clap"] = e.sound->clap;
    s["offset_s"] = e.sound->offset_s;
    s["camera"] = e.sound->camera;
    s["wav"] = e.sound->wav;
    out["sound"] = std::move(s);
  } else {
    out["sound"] = nullptr;
  }
  out["sound_absent"] = e.sound_absent;
  return out;
}

Evidence evidence_from(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("evidence: not an object");
  Evidence e;
  if (const Json* thumbs = member(j, "thumbnails")) {
    // get_ref throws when "thumbnails" is not an array.
    for (const auto& one : thumbs->get_ref<const Json::array_t&>()) {
      Thumbnail th;
      th.kind = one.at("kind").get<std::string>();
      th.t = one.at("t").get<double>();
      th.fallback = one.value("fallback", false);
      const auto bytes = util::base64_decode(one.at("jpeg").get<std::string>());
      if (!bytes) throw std::invalid_argument("evidence: bad thumbnail");
      th.jpeg = *bytes;
      e.thumbnails.push_back(std::move(th));
    }
  }
  e.theta = opt_number(j, "theta");
  if (const Json* head = member(j, "head")) e.head = series_from(*head);
  if (const Json* tail = member(j, "tail")) e.tail = series_from(*tail);
  // The sound as a whole may be absent, but once there it needs its times and both envelopes; only
  // "clap" has a default.
  if (const Json* s = member(j, "sound")) {
    SoundPicture p;
    p.at_s = s->at("at_s").get<double>();
    p.clap = s->value("clap", false);
    p.offset_s = s->at("offset_s").get<double>();
    p.camera = s->at("camera").get<std::vector<int>>();
    p.wav = s->at("wav").get<std::vector<int>>();
    e.sound = std::move(p);
  }
  if (const Json* why = member(j, "sound_absent")) e.sound_absent = why->get<std::string>();
  return e;
}

}  // namespace tavel::analysis
