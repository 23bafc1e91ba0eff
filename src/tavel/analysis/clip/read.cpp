/*
 * Reads what the later stages of a clip need in as few ffmpeg runs as it can. The probes decide
 * first which WAV the clip will probably be placed on and how; from that one request is built for
 * the camera sound, the WAV and the judge's pictures, whose data flows into sinks while the read
 * runs. The results are then sorted into ClipRead, with the grey reads kept until the judge takes
 * them by window. If the combined read fails on the media, a second one fetches the camera sound
 * alone, and whatever is absent is left for later stages to do without or read themselves.
 */
#include "tavel/analysis/clip/read.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "tavel/analysis/picture/fused_reads.hpp"
#include "tavel/analysis/sound/autowav.hpp"
#include "tavel/analysis/sound/ltc.hpp"
#include "tavel/util/files.hpp"
#include "tavel/util/numbers.hpp"
#include "tavel/util/unicode.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {

std::optional<PlannedStretch> planned_stretch(const media::VideoInfo& v, const std::optional<fs::path>& wav,
                                              bool audio_empty, WavProbes& probes, timing::Rate rate) {
  std::optional<media::WavInfo> info;
  std::optional<double> exact;
  if (audio_empty) {
    // Several covering WAVs are left for the sound to choose among, so only a single one is
    // planned.
    const auto candidates = covering(v, probes.all(), rate);
    if (candidates.size() != 1) return std::nullopt;
    info = candidates[0].wav;
    exact = candidates[0].offset_frames;
  } else if (wav) {
    info = probes.get(*wav);
    if (info) exact = tc_offset_frames(v, *info, rate);
  }
  // Rules out the zero divisors used below, along with a WAV that timecode cannot place.
  if (!info || !exact || info->sr <= 0 || v.fps_num <= 0 || v.fps_den <= 0) return std::nullopt;
  const double duration =
      static_cast<double>(v.nb_frames) * static_cast<double>(v.fps_den) / static_cast<double>(v.fps_num);
  // The stretch begins NEAR_SEARCH_S before the take. At offset 0 that lies before the WAV, so
  // `from` becomes 0 and the length loses the part cut off: duration + NEAR_SEARCH_S + 1 remains.
  const double start = *exact / rate.fps() - NEAR_SEARCH_S;
  const double from = std::max(0.0, start);
  // A second of room for camera sound that runs longer than its picture.
  const double length = duration + 2.0 * NEAR_SEARCH_S + 1.0 - (from - start);
  // Nothing to read when the stretch ends before the WAV begins or starts at or after its end.
  if (length <= 0.0 || from >= static_cast<double>(info->n_samples) / static_cast<double>(info->sr)) {
    return std::nullopt;
  }
  return PlannedStretch{info->path, from, length};
}

void GreyReads::add(const ReadWindow& window, FrameStack frames) {
  reads_.emplace_back(window, std::move(frames));
}

std::optional<FrameStack> GreyReads::take(const ReadWindow& window) {
  for (auto it = reads_.begin(); it != reads_.end(); ++it) {
    if (it->first == window) {
      // Moved out before the erase, which destroys the entry and invalidates the iterator;
      // returning at once keeps the loop off it.
      FrameStack frames = std::move(it->second);
      reads_.erase(it);
      return frames;
    }
  }
  return std::nullopt;
}

void GreyReads::add(EdgeScan scan) { scans_.push_back(std::move(scan)); }

std::optional<EdgeScan> GreyReads::take_scan(const ReadWindow& window, const std::vector<double>& times) {
  for (auto it = scans_.begin(); it != scans_.end(); ++it) {
    // The times are compared exactly, so a scan is found only by a caller that works them out the
    // same way as the read did.
    if (it->window() == window && it->times() == times) {
      EdgeScan scan = std::move(*it);
      scans_.erase(it);
      return scan;
    }
  }
  // Frames read ahead as a whole are scanned now.
  std::optional<FrameStack> frames = take(window);
  // Nothing was read ahead for this window; the caller has to read it.
  if (!frames) return std::nullopt;
  EdgeScan scan(window, times);
  for (int k = 0; k < frames->count; ++k) scan.add(frames->view().sub(k, 1));
  return scan;
}

std::optional<std::string> drop_impossible_timecode(media::VideoInfo& video, double clip_fps,
                                                    timing::Rate rate) {
  if (!video.timecode || video.timecode->empty()) return std::nullopt;
  // The rounded rate is the number of frames a timecode second counts, 24 for 23.976 and 30 for
  // 29.97; a rate below a half still gives 1.
  const int timebase = clip_fps > 0 && clip_fps <= media::MAX_FPS
                           ? static_cast<int>(std::max<std::int64_t>(1, util::round_half_even(clip_fps)))
                           : rate.timebase();
  if (timing::is_timecode(*video.timecode, timebase)) return std::nullopt;
  // The text goes into the note before the reset discards it.
  std::string note = "タイムコード「" + util::shown_utf8(*video.timecode) +
                     "」はありえない値のため、タイムコードなしとして扱う";
  video.timecode.reset();
  return note;
}

ClipRead read_clip(const ClipReadRequest& req, WavProbes& probes, ClipProgress& progress) {
  const fs::path& video = req.video;
  const std::optional<fs::path>& wav = req.wav;
  const timing::Rate rate = req.rate;
  ClipRead read;
  read.video = media::probe_video(video);
  // A reference, not a copy: once an impossible timecode is dropped below, the planning through
  // `v` no longer sees it either.
  const media::VideoInfo& v = read.video;

  const double clip_fps =
      v.fps_den > 0 ? static_cast<double>(v.fps_num) / static_cast<double>(v.fps_den) : 0.0;
  read.clip_fps = clip_fps;
  if (auto note = drop_impossible_timecode(read.video, clip_fps, rate))
    read.notes.push_back(std::move(*note));
  // The tolerance lets 23.98 pass for 23.976 but reports 24 against 23.976.
  if (std::abs(clip_fps - rate.fps()) > 0.01) {
    read.notes.push_back("素材fps " + util::fixed(clip_fps, 3) + " がシーケンス " +
                         util::fixed(rate.fps(), 3) + " と異なる");
  }

  // The fused judge reads long clips a chunk at a time and stops early; only
  // windows it reads whole come along.
  const bool reads_grey = req.pictures && clip_fps > 0 && v.nb_frames > 0 &&
                          (req.edge_scans || fused_reads_whole(static_cast<double>(v.nb_frames) / clip_fps));
  if (v.audio_channels > 0) {
    media::SoundRequest request;
    request.clip = video;
    request.sr = CAMERA_SR;
    const auto plan =
        req.policy.check ? planned_stretch(v, wav, req.audio_empty, probes, rate) : std::nullopt;
    // Without timecode on both sides, compute_sync can only place the WAV by sound.
    const auto named = wav && !req.audio_empty ? probes.get(*wav) : std::nullopt;
    // At most one of `plan`, `by_sound` and `chooses` holds: the second needs a named WAV and no
    // plan, the third a row without a WAV and several candidates, where no plan is made.
    const bool by_sound = !plan && named && !tc_offset_frames(v, *named, rate);
    if (plan) {
      request.other = plan->wav;
      request.other_sr = SYNC_SR;
      request.other_start_s = plan->start_s;
      request.other_length_s = plan->length_s;
    } else if (by_sound) {
      // Waveform sync compares whole sounds at one rate, so the camera gets a second copy at
      // SYNC_SR and the WAV no start or length.
      request.second_sr = SYNC_SR;
      request.other = *wav;
      request.other_sr = SYNC_SR;
    }
    const bool chooses = req.audio_empty && covering(v, probes.all(), rate).size() > 1;
    if (chooses) request.second_sr = SYNC_SR;
    if (req.policy.ltc) {
      request.channels_s = LTC_SCAN_SECONDS;
      request.channel_count = v.audio_channels;
    }
    const double clip_s = static_cast<double>(v.nb_frames) / clip_fps;
    std::array<GrayFrames, 2> grey;
    // The edge judge's reads are scanned frame by frame as they arrive.
    std::array<std::unique_ptr<EdgeScan>, 2> scans;
    // Sinks reach their stream, and streams their scan, by raw pointer; these owners outlive the
    // read and keep the addresses fixed.
    std::array<std::unique_ptr<GrayFrameStream>, 2> streams;
    const auto windows = judge_windows(clip_s);
    // The head and tail times the edge judge must ask for again to be given these scans.
    const std::array<std::pair<double, double>, 2> scanned = {std::pair{0.0, clip_s * HEAD_SCAN_RATIO},
                                                              std::pair{clip_s * TAIL_SCAN_RATIO, clip_s}};
    if (reads_grey) {
      for (std::size_t i = 0; i < windows.size(); ++i) {
        // Keeps the raw frames for a judge that wants them whole; the edge judge's sink below
        // replaces it.
        std::function<void(std::string_view)> sink = [&grey, i](std::string_view chunk) {
          grey[i].feed(chunk);
        };
        if (req.edge_scans) {
          scans[i] = std::make_unique<EdgeScan>(windows[i], scan_times(scanned[i].first, scanned[i].second));
          streams[i] =
              std::make_unique<GrayFrameStream>([scan = scans[i].get()](FrameView f) { scan->add(f); });
          sink = [stream = streams[i].get()](std::string_view chunk) { stream->feed(chunk); };
        }
        // Pushed once per window in order, so pictures[i], windows[i] and scans[i] belong together
        // when they are finished below.
        request.pictures.push_back({window_options(windows[i]), gray_output_options(), std::move(sink)});
      }
    }
    // The one read does the work of the judge's head and tail reads as well.
    const ReadProgress read_progress =
        progress.on() && reads_grey ? progress.within({"prep", "head", "tail"}) : ReadProgress{};
    if (read_progress) {
      // Captures read_progress by reference, which is sound because both live until the end of
      // this block.
      request.on_progress_line = [&read_progress, clip_s](std::string_view line) {
        const auto seconds = progress_seconds(line);
        if (!seconds) return;
        try {
          // Capped, since sound may run on past the picture's length.
          read_progress(std::min(*seconds, clip_s), clip_s);
        } catch (...) {
          // A listener's fault must not spoil the read.
        }
      };
    }
    // The camera sound goes to a file of the clip's own as it arrives; only
    // its envelope stays in memory.
    std::optional<CameraSoundWriter> camera;
    // The writer is made on the first samples, so a read that brings none leaves `camera` empty
    // and the clip without sound or claps.
    request.sound_sink = [&camera, &req](std::span<const float> samples) {
      if (!camera) camera.emplace(CAMERA_SR, util::temporary_path(req.scratch.string() + ".sound.f32"));
      camera->feed(samples);
    };
    media::Sounds sounds;
    try {
      sounds = media::read_sounds(request, req.scratch);
      // Inside the try, so that a fault in finishing a picture also leads to the read of the sound
      // alone.
      for (std::size_t i = 0; i < request.pictures.size(); ++i) {
        if (scans[i]) {
          streams[i]->finish(video.string());
          read.ahead.add(std::move(*scans[i]));
        } else {
          read.ahead.add(windows[i], grey[i].finish(WIDTH, video.string()));
        }
      }
    } catch (const std::system_error&) {
      // std::system_error derives from std::runtime_error, so this handler has to come first.
      throw;  // the disk, not the clip: nothing a read of less would mend
    } catch (const std::runtime_error&) {  // media::MediaError, FrameReadError
      // With neither WAV nor pictures asked for, there is nothing to leave out of a second try.
      if (!request.other && request.pictures.empty()) throw;
      // The WAV or the picture may be what failed: the camera's own sound
      // decides, and the judge reads (and reports) its picture itself.
      camera.reset();
      // Drops the partly written sound; the same sink then starts a new writer, so no samples of
      // the failed read precede the new ones.
      media::SoundRequest alone;
      alone.clip = video;
      alone.sr = CAMERA_SR;
      alone.sound_sink = request.sound_sink;
      sounds = media::read_sounds(alone, req.scratch);
      // The second read asked for neither the WAV nor a SYNC_SR copy; clearing these keeps the
      // code below from handing on empty sounds as if they had been read.
      request.other.reset();
      request.second_sr.reset();
      // The first window may already have been added when the second failed.
      read.ahead = GreyReads();
    }
    if (chooses && request.second_sr) read.choosing_camera = std::move(sounds.second);
    if (request.other && plan) {
      read.early.emplace(
          plan->wav, std::make_shared<const WavStretch>(WavStretch{plan->start_s, std::move(sounds.other)}));
    } else if (request.other) {
      // Without a plan, `other` was set only by `by_sound`, which asked for the second camera copy
      // too.
      read.early_waveform.emplace(WaveformSounds{std::move(sounds.second), std::move(sounds.other)});
    }
    read.channels = std::move(sounds.channels);
    if (camera) {
      // The claps come from the envelope, taken before finish() ends the writer's work.
      read.onsets = onsets_of_envelope(camera->envelope());
      read.sound = camera->finish();
    }
    // The camera sound at SYNC_SR for checking the sync, made from the read
    // for the onsets rather than decoded again.
    if (req.policy.check && !read.sound.empty()) read.camera = check_sound(read.sound);
  } else {
    // Pictures are read ahead only together with sound, so for a silent clip the judge reads its
    // own.
    read.notes.push_back("カメラ音声なし");
  }
  // With nothing read ahead, "head" and "tail" stay open for the judge stage, whose own reads fill
  // them.
  if (read.ahead.empty()) {
    progress.finish("prep");
  } else {
    progress.finish({"prep", "head", "tail"});
  }
  return read;
}

}  // namespace tavel::analysis
