// The timeline as the build lays it out, before any file format: sequences of
// cuts, each cut a run of takes back to back, each take its camera clip with
// the span it shows, an optional OK copy, the band and title, and the synced
// recorder sound with its offset. The build decides all of it; the writers
// (xmeml, fcpxml, ale) only render it, so every format shows the same edit.
//
// Frames: `start`/`end` are sequence frames and `in`/`out` source frames of
// the sequence rate; `end` and `out` are exclusive, and out - in = end - start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavel/timing/timecode.hpp"

namespace tavel::timeline {

// A camera clip at another rate than the sequence's, in its own frames: the
// formats that give every file its own rate (FCPXML, ALE) count it so.
struct OwnFrames {
  timing::Rate rate{};
  std::int64_t duration = 0;
  std::optional<std::int64_t> tc_frame{};  // start timecode, frames at `rate`'s timebase
  bool drop_frame = false;                 // that timecode is drop-frame text
};

// One source file. `duration` and `tc_frame` count frames of `rate` (the
// sequence rate); `id` is unique per distinct file within one document.
struct MediaFile {
  std::string id{};
  std::filesystem::path path{};
  timing::Rate rate{};
  std::int64_t duration = 0;
  std::optional<std::int64_t> tc_frame{};  // start timecode as a frame count
  std::optional<int> width{};              // set: the file has picture
  std::optional<int> height{};
  int audio_channels = 0;  // not zero: the file has sound
  int audio_sr = 48000;
  int audio_depth = 24;
  bool still = false;
  // A recording's own start, samples since midnight at `audio_sr`: its exact
  // timecode, where `tc_frame` is that rounded to a frame.
  std::optional<std::int64_t> time_reference{};
  // A recording's length in samples at `audio_sr`, where `duration` is that
  // cut to whole frames.
  std::optional<std::int64_t> samples{};
  // A clip at another rate: the same file in its own frames.
  std::optional<OwnFrames> own{};
};

// A sequence marker; `out` -1 makes it a point marker.
struct Marker {
  std::string name{};
  std::string comment{};
  std::int64_t in_ = 0;
  std::int64_t out = -1;
};

// The band image and the editable text block over a take.
struct Title {
  std::vector<std::string> lines{};
  MediaFile band{};    // a still, shown from its frame 0
  std::string name{};  // the text block's display name, "C6 3 メモ"
  double horiz = 0.0;  // text block origin (see origin_from_px)
  double vert = 0.0;
};

// One channel of a recorder's WAV as the timeline places it.
struct RecorderChannel {
  int channel = 1;     // 1-based channel of the WAV
  std::string name{};  // the recorder's name of the track; empty: none given

  friend bool operator==(const RecorderChannel&, const RecorderChannel&) = default;
};

// The recorder's sound beside a take: source frames [in + offset, out +
// offset) of the WAV, the channels the layout placed (recorder_tracks.hpp),
// each on an audio track of its own from A3 up, less the frames at the
// take's head and tail that the recording does not reach.
struct RecorderSound {
  MediaFile file{};
  std::int64_t offset = 0;                  // WAV frame minus clip frame
  std::vector<RecorderChannel> tracks{{}};  // in channel order; at least one
  std::int64_t head = 0;                    // frames at the take's start without recorder sound
  std::int64_t tail = 0;                    // frames at the take's end without recorder sound
  // The offset in seconds, not rounded to a frame, where the analysis kept it.
  std::optional<double> offset_s{};
};

// What the script sheet says of a take, for the formats that log it.
struct TakeLog {
  std::string clip{};  // the sheet's clip name
  std::string cut{};
  std::string take{};
  std::string judge{};
  std::string memo1{};
  std::string memo2{};
  std::string sync_method{};  // the analysis' sync method
};

// Another camera of a take shot by several (multicam): its clip, lined up
// with the take's own camera clip, which the take's `in_`/`out` count. The
// angle shows its frames [in_ + offset, out + offset) less the frames at the
// take's head and tail that it did not record (it started late or stopped
// early): a gap there, never a shift.
struct Angle {
  std::string camera{};  // the camera's letter, "B"
  std::string clip{};    // the clip's name as the sheet and reports show it
  MediaFile file{};
  int camera_channels = 0;   // the angle's own sound channels, 0 to 2
  std::int64_t offset = 0;   // angle frame minus the take's camera frame at one moment
  std::int64_t head = 0;     // frames at the take's start without this angle's picture
  std::int64_t tail = 0;     // frames at the take's end without this angle's picture
  // With file.own: the angle's span in its own frames.
  std::int64_t own_in = 0;
  std::int64_t own_out = 0;
};

struct Take {
  TakeLog log{};
  MediaFile camera{};
  int camera_channels = 0;  // channels placed, 0 to 2
  bool ok = false;          // judged OK: a copy of the picture above it
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t in_ = 0;
  std::int64_t out = 0;
  std::optional<Title> title{};
  std::optional<RecorderSound> sound{};
  // With camera.own: `in_` and `out` in the camera's own frames.
  std::int64_t own_in = 0;
  std::int64_t own_out = 0;
  // The letter of the take's own camera (`camera` above; with angles, the
  // one whose board placed the take), empty where takes are not grouped by
  // camera; and the take's other cameras in camera order, none for a take
  // of one camera.
  std::string camera_letter{};
  std::vector<Angle> angles{};
};

struct PlacedCut {
  std::string name{};
  std::vector<Take> takes{};  // back to back, in take order
};

// One sequence. Cuts follow each other with the gap between them: the first
// take of each cut starts where the cut's marker (if any) stands.
struct Timeline {
  std::string name{};
  timing::Rate rate{};
  int width = 1920;
  int height = 1080;
  std::vector<PlacedCut> cuts{};
  std::vector<Marker> markers{};  // one per cut on the main sequence, none on per-cut ones
};

// Where a file lined up with a take stands (the recorder's sound, another
// camera's angle): sequence frames [start, end) and the file's frames
// [in_, out), the take's span less the head and tail the file does not reach.
struct LinedUpSpan {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t in_ = 0;
  std::int64_t out = 0;
};
// The span of `take.sound`, which must be set: WAV frames.
LinedUpSpan sound_span(const Take& take);

// The span of one of `take.angles`: frames of the angle's clip.
LinedUpSpan angle_span(const Take& take, const Angle& angle);

// One camera of a take as the formats that show every camera place it: its
// letter, clip and file, its span (frames of its own clip; with file->own,
// own_in/own_out count them in its own frames) and its offset to the take's
// camera (0 for that camera itself).
struct TakeCamera {
  std::string letter{};
  std::string clip{};
  const MediaFile* file = nullptr;
  int channels = 0;
  std::int64_t offset = 0;
  LinedUpSpan span{};
  std::int64_t own_in = 0;
  std::int64_t own_out = 0;
};

// Every camera of `take`, its own and its angles, in camera order; the take's
// own camera alone for a single-camera take. Points into `take`.
std::vector<TakeCamera> take_cameras(const Take& take);

// What the formats name a take by: "C6-3" (cut and take), else the sheet's
// clip name, else the camera file's stem as the file system gives it.
std::string take_name(const Take& take);

// The frame after the last take; 0 without takes.
std::int64_t duration(const Timeline& timeline);

// Every take of the timeline in timeline order.
std::vector<const Take*> takes(const Timeline& timeline);

// Whether some take of the timeline was shot by several cameras.
bool has_angles(const Timeline& timeline);

}  // namespace tavel::timeline
