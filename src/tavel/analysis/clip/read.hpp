// The read stage of a clip: its probe, and one run of ffmpeg that brings in
// the camera sound (its claps, and its copy for the sync check) together with
// what the later stages will most likely read: the camera sound at SYNC_SR
// for a take that only its sound can place, and the picture judges' two grey
// reads, since starting ffmpeg costs about as much as a short read. Beside it
// a run of its own reads the WAV the take will most likely be placed on: the
// stretch that timecode will place, or the whole WAV at SYNC_SR.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavel/analysis/clip/progress.hpp"
#include "tavel/analysis/clip/wav_probes.hpp"
#include "tavel/analysis/picture/edge_motion.hpp"
#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/sound/camera_sound.hpp"
#include "tavel/analysis/sound/placement.hpp"
#include "tavel/analysis/sound/sync_check.hpp"
#include "tavel/media/probe.hpp"
#include "tavel/timing/timecode.hpp"

namespace tavel::analysis {

// Grey reads made ahead of the judge, each handed out once to the judge
// that asks for exactly its window; any other window is read when asked.
class GreyReads {
 public:
  void add(const ReadWindow& window, FrameStack frames);
  std::optional<FrameStack> take(const ReadWindow& window);
  // The edge judge's reads, scanned as they arrived; take_scan scans a
  // read of the window made ahead as a whole.
  void add(EdgeScan scan);
  std::optional<EdgeScan> take_scan(const ReadWindow& window, const std::vector<double>& times);
  bool empty() const { return reads_.empty() && scans_.empty(); }

 private:
  std::vector<std::pair<ReadWindow, FrameStack>> reads_;
  std::vector<EdgeScan> scans_;
};

// The camera sound and the whole WAV at SYNC_SR, read ahead for waveform sync.
struct WaveformSounds {
  std::vector<float> camera;
  std::vector<float> wav;
};

// The WAV that timecode will most likely place, known from the probes alone,
// and the stretch of it around the take that its check reads first.
struct PlannedStretch {
  std::filesystem::path wav;
  double start_s = 0.0;
  double length_s = 0.0;
};

// That stretch for the clip `v` and its named `wav` (or, when the row names
// none, the one WAV whose timecode covers the clip); nothing when timecode
// places no WAV.
std::optional<PlannedStretch> planned_stretch(const media::VideoInfo& v,
                                              const std::optional<std::filesystem::path>& wav,
                                              bool audio_empty, WavProbes& probes, timing::Rate rate);

// What to read of one clip.
struct ClipReadRequest {
  std::filesystem::path video;
  std::optional<std::filesystem::path> wav;  // the named WAV
  bool audio_empty = false;                  // the row names no WAV
  timing::Rate rate;
  bool pictures = false;    // a picture judge ("edge" or "fused") will read the judge windows
                            // (the fused judge only when it reads them whole)
  bool edge_scans = false;  // that judge is "edge": its reads are scanned as they arrive
  SyncPolicy policy;
  std::filesystem::path scratch;  // a file name of the clip's own for the read's temporary files
};

// What the read brought in.
struct ClipRead {
  media::VideoInfo video;
  double clip_fps = 0.0;
  std::vector<std::string> notes;  // the frame-rate note, the no-sound note
  CameraSound sound;               // at 48 kHz, for the sync check and the report's sound picture
  std::vector<Onset> onsets;
  CheckSound camera;  // the camera sound at SYNC_SR where the sync check hears it
  // The stretch of the WAV that timecode places, when planned and read.
  std::optional<std::pair<std::filesystem::path, SharedStretch>> early;
  // Both sounds at SYNC_SR, when only the sound can place the WAV.
  std::optional<WaveformSounds> early_waveform;
  // The camera sound at SYNC_SR, whole, when the row names no WAV and the
  // timecode of several covers the clip: the sound chooses among them.
  std::optional<std::vector<float>> choosing_camera;
  GreyReads ahead;  // the judge windows, when read
  // The first LTC_SCAN_SECONDS of each channel at 48 kHz, for the LTC stage
  // (which empties it); only when the policy asks for LTC.
  std::vector<std::vector<float>> channels;
  // The channels (counted from 1) that carry the camera's sound, when not
  // all of them: the LTC stage leaves out those that carry LTC (none left
  // when every channel does).
  std::optional<std::vector<int>> sound_channels;
};

// The note on a timecode no clock of the clip's rate can show (hours past
// 23, minutes, seconds or frames out of range, text that is not numbers),
// which is then taken from `video`: the clip has none. Frames count against
// the clip's own `clip_fps`, or the sequence `rate` when that is unknown.
// Nothing when the timecode is one, empty or absent.
std::optional<std::string> drop_impossible_timecode(media::VideoInfo& video, double clip_fps,
                                                    timing::Rate rate);

// Probes and reads the clip, finishing the phase "prep" (with "head" and
// "tail" when the judge windows came along). When the combined read fails,
// the camera's own sound is read alone and the judge reads its picture itself.
ClipRead read_clip(const ClipReadRequest& request, WavProbes& probes, ClipProgress& progress);

}  // namespace tavel::analysis
