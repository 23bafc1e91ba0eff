// What the visual report shows of one clip's analysis besides the decision:
// small grey pictures of the in point, of the moment the board left and of
// the out point, cut from the frames the picture judge read anyway; the
// judge's score at every scanned time of the head and the tail; and the
// envelopes of the camera's sound and of the placed WAV around the first
// clap. It travels in the clip's cache entry, so that a build draws the
// report without decoding anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavel/analysis/picture/edge_motion.hpp"
#include "tavel/analysis/picture/slate.hpp"
#include "tavel/analysis/sound/camera_sound.hpp"
#include "tavel/analysis/sound/sync_check.hpp"

namespace tavel::analysis {

inline constexpr int THUMB_QUALITY = 75;        // JPEG quality of the thumbnails
inline constexpr double ENVELOPE_HALF_S = 1.5;  // the sound picture spans the clap ± 1.5 s
inline constexpr int ENVELOPE_RATE = 100;       // envelope values per second
inline constexpr int ENVELOPE_FULL = 1000;      // an envelope's loudest value

// What a thumbnail shows.
inline constexpr std::string_view THUMB_IN = "in";
inline constexpr std::string_view THUMB_BOARD = "board";  // the frame where the board left
inline constexpr std::string_view THUMB_OUT = "out";

// Why a clip has no sound picture.
inline constexpr std::string_view SOUND_NO_WAV = "no_wav";
inline constexpr std::string_view SOUND_NO_CAMERA = "no_camera_sound";
inline constexpr std::string_view SOUND_UNSYNCED = "unsynced";
inline constexpr std::string_view SOUND_WAV_UNREADABLE = "wav_unreadable";

struct Thumbnail {
  std::string kind;       // THUMB_IN, THUMB_BOARD or THUMB_OUT
  double t = 0.0;         // time in the clip of the frame shown, seconds
  bool fallback = false;  // the clip's first or last frame: no board decided this end
  std::string jpeg;       // the picture, JPEG bytes

  bool operator==(const Thumbnail&) const = default;
};

// The judge's score at each scanned time of one end.
struct ScanSeries {
  std::vector<double> t;
  std::vector<double> score;     // rounded to 4 decimals
  std::optional<double> chosen;  // the time that decided this end; absent below θ

  bool operator==(const ScanSeries&) const = default;
};

// The two envelopes around one moment of the clip, the WAV's read at the
// placed offset: when the WAV is placed right its clap lies under the
// camera's. Values are peak levels per 1/ENVELOPE_RATE s from at_s −
// ENVELOPE_HALF_S, each envelope scaled to its own loudest value.
struct SoundPicture {
  double at_s = 0.0;      // the first clap of the camera sound, or the in point when it has none
  bool clap = false;      // at_s is a clap
  double offset_s = 0.0;  // WAV time − clip time
  std::vector<int> camera;
  std::vector<int> wav;

  bool operator==(const SoundPicture&) const = default;
};

struct Evidence {
  std::vector<Thumbnail> thumbnails;  // in, board, out; those that could be made
  std::optional<double> theta;        // the judge's threshold of the series
  std::optional<ScanSeries> head;
  std::optional<ScanSeries> tail;
  std::optional<SoundPicture> sound;
  std::string sound_absent;  // one of the SOUND_ reasons when there is no sound picture

  bool operator==(const Evidence&) const = default;
};

// The grey frames and scores a picture judge read for one clip, kept until
// its decision is known. Used by one clip's worker thread only.
class EvidenceCapture {
 public:
  // Keeps the frames of one read whose frame k shows start + k / fps.
  void keep_frames(const FrameStack& stack, double start, double fps = SAMPLE_FPS);
  // Keeps some frames of one read, as an EdgeScan keeps them.
  void keep_frames(KeptFrames frames, double start, double fps = SAMPLE_FPS);
  // Keeps the scores of one scan (the head's first, the tail's second).
  void keep_scores(std::vector<EdgeScore> scores);

  // The kept frame nearest to t as a thumbnail; nothing when no read holds a
  // frame within `reach` frames (of its read) of t. A read whose nearest
  // frame was not kept offers none.
  std::optional<Thumbnail> thumbnail(std::string_view kind, double t, bool fallback,
                                     double reach = 0.5) const;
  const std::vector<std::vector<EdgeScore>>& scans() const { return scans_; }

 private:
  struct Kept {
    KeptFrames frames;
    double start = 0.0;
    double fps = SAMPLE_FPS;
  };
  std::vector<Kept> reads_;
  std::vector<std::vector<EdgeScore>> scans_;
};

// The thumbnails and score series of a decided clip from what `capture`
// kept. The clip's last frame (an out point that fell back to the end) is the
// last frame of the read that reaches the end, less than two frames of that
// read before it. A point no kept read covers (judges that read no frames)
// is read from the clip on its own, a quarter second of it; a point whose
// read fails has no thumbnail.
Evidence picture_evidence(EvidenceCapture& capture, const SlateResult& slate, double clip_fps,
                          std::int64_t nb_frames, const std::filesystem::path& clip);

// Adds the sound picture, or the reason there is none: the camera sound
// (`camera` at `camera_sr`, empty when the clip has none) around its first
// clap, or around `in_s` when it has no clap, beside the WAV that `read`
// gives at SYNC_SR, `offset_s` later (absent when no WAV was placed;
// `has_wav` tells whether one was named or found). A failing read leaves
// SOUND_WAV_UNREADABLE.
void add_sound_picture(Evidence& evidence, std::span<const float> camera, int camera_sr,
                       const std::vector<Onset>& onsets, double in_s, bool has_wav,
                       std::optional<double> offset_s, const StretchReader& read);
// The same with the camera sound read back only where the picture shows it.
void add_sound_picture(Evidence& evidence, const CameraSound& camera, const std::vector<Onset>& onsets,
                       double in_s, bool has_wav, std::optional<double> offset_s, const StretchReader& read);

// A grey frame (rows of `width` bytes) as a JPEG thumbnail.
std::string grey_jpeg(const std::uint8_t* pixels, int height, int width);

// The series of one scan; `chosen` is the decided time of that end.
ScanSeries scan_series(const std::vector<EdgeScore>& scores, std::optional<double> chosen);

// Peak levels per 1/ENVELOPE_RATE s of `samples` (rate `sr`, whose first
// sample is at `first_s`) over the span from `from_s` for `length_s`, scaled
// so the loudest is ENVELOPE_FULL; 0 where the samples do not reach. With
// `first_index`, `samples` holds that stretch of them only, from sample
// `first_index` on.
std::vector<int> envelope(std::span<const float> samples, int sr, double first_s, double from_s,
                          double length_s, std::size_t first_index = 0);

// The evidence's JSON form and back. evidence_from throws
// nlohmann::json::exception or std::invalid_argument on a malformed form.
nlohmann::ordered_json evidence_json(const Evidence& evidence);
Evidence evidence_from(const nlohmann::ordered_json& json);

}  // namespace tavel::analysis
