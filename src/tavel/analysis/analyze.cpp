#include "tavel/analysis/analyze.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <set>

#include "tavel/analysis/autowav.hpp"
#include "tavel/analysis/evidence.hpp"
#include "tavel/analysis/slate.hpp"
#include "tavel/intake/match.hpp"
#include "tavel/intake/sheet.hpp"
#include "tavel/media/process.hpp"
#include "tavel/util/clock.hpp"
#include "tavel/util/errors.hpp"
#include "tavel/util/numbers.hpp"
#include "tavel/util/worker_pool.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view AUDIO_COLUMN = "音声ファイル";
constexpr std::string_view KEY_HINT =
    ".env.local の ANTHROPIC_API_KEY を確認するか --judge none にしてください。";
// While a cancelled stage waits for its running clips, media tools they
// start are ended again at this interval.
constexpr auto CANCEL_POLL = std::chrono::milliseconds(50);

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Still images of an earlier analysis of this clip, and of no other clip.
void remove_old_frames(const fs::path& frames_dir, const std::string& key) {
  std::error_code ec;
  if (!fs::is_directory(frames_dir, ec)) return;
  for (auto it = fs::directory_iterator(frames_dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (is_frame_file_of(it->path().filename().native(), key)) {
      std::error_code remove_ec;
      fs::remove(it->path(), remove_ec);
    }
  }
}

bool covers(std::int64_t offset, std::int64_t in_frame, std::int64_t out_frame, std::int64_t wav_frames) {
  return in_frame + offset >= 0 && out_frame + offset <= wav_frames;
}

// A file-system failure in the words of the other stage messages: which file,
// and the system's reason.
std::string file_failure(const fs::filesystem_error& e) {
  const fs::path& path = e.path1().empty() ? e.path2() : e.path1();
  return path.string() + " を読み書きできません（" + e.code().message() + "）";
}

std::string ratio_text(double ratio) { return std::isinf(ratio) ? "inf" : util::fixed(ratio, 1); }

std::int64_t wav_length_frames(const media::WavInfo& wav, timing::Rate rate) {
  return wav.sr > 0 ? static_cast<std::int64_t>(static_cast<double>(wav.n_samples) /
                                                rate.samples_per_frame(static_cast<double>(wav.sr)))
                    : 0;
}

// Two decimals are more than a clock's drift is known to.
std::optional<double> two_decimals(const std::optional<double>& value) {
  if (!value) return std::nullopt;
  return static_cast<double>(util::round_half_even(*value * 100.0)) / 100.0;
}

// "{frames}f ({seconds}s)" of an offset in sequence frames.
std::string offset_text(std::int64_t frames, timing::Rate rate) {
  return std::to_string(frames) + "f (" + util::fixed(static_cast<double>(frames) / rate.fps(), 3) + "s)";
}

SyncCheckRecord check_record(const SyncCheck& check, timing::Rate rate) {
  SyncCheckRecord c;
  c.status = check.status;
  c.reason = check.reason;
  c.windows = static_cast<std::int64_t>(check.windows);
  c.agreeing = static_cast<std::int64_t>(check.agreeing);
  if (check.offset_s) c.offset_frames = util::round_half_even(*check.offset_s * rate.fps());
  c.drift_ppm = two_decimals(check.drift_ppm);
  c.drift_end_ms = two_decimals(check.drift_end_ms);
  return c;
}

// The WAV that timecode will most likely place, known from the probes alone,
// and the stretch of it around the take that its check reads first.
struct PlannedStretch {
  fs::path wav;
  double start_s = 0.0;
  double length_s = 0.0;
};

std::optional<PlannedStretch> planned_stretch(const media::VideoInfo& v, const std::optional<fs::path>& wav,
                                              bool audio_empty, WavProbes& probes, timing::Rate rate) {
  std::optional<media::WavInfo> info;
  std::optional<double> exact;
  if (audio_empty) {
    const auto candidates = covering(v, probes.all(), rate);
    if (candidates.size() != 1) return std::nullopt;
    info = candidates[0].wav;
    exact = candidates[0].offset_frames;
  } else if (wav) {
    info = probes.get(*wav);
    exact = tc_offset_frames(v, *info, rate);
  }
  if (!info || !exact || info->sr <= 0 || v.fps_num <= 0 || v.fps_den <= 0) return std::nullopt;
  const double duration =
      static_cast<double>(v.nb_frames) * static_cast<double>(v.fps_den) / static_cast<double>(v.fps_num);
  const double start = *exact / rate.fps() - NEAR_SEARCH_S;
  const double from = std::max(0.0, start);
  // A second of room for camera sound that runs longer than its picture.
  const double length = duration + 2.0 * NEAR_SEARCH_S + 1.0 - (from - start);
  if (length <= 0.0 || from >= static_cast<double>(info->n_samples) / static_cast<double>(info->sr)) {
    return std::nullopt;
  }
  return PlannedStretch{info->path, from, length};
}

// The camera sound and the whole WAV at SYNC_SR, read ahead for waveform sync.
struct WaveformSounds {
  std::vector<float> camera;
  std::vector<float> wav;
};

// Stretches of the WAV at SYNC_SR, each read on its own from the file.
StretchReader wav_reader(const fs::path& wav) {
  return [wav](double start_s, double length_s) {
    WavStretch out;
    out.start_s = std::max(0.0, start_s);
    const double length = length_s - (out.start_s - start_s);
    if (length > 0.0) out.samples = media::read_mono(wav, SYNC_SR, out.start_s, length);
    return out;
  };
}

// One queued clip.
struct Job {
  std::string clip;
  fs::path video;
  std::optional<fs::path> wav;
  std::string audio_ref;
};

// What a worker hands back to the calling thread.
struct Finished {
  std::size_t index = 0;
  std::optional<Record> record;
  std::exception_ptr error;
  bool skipped = false;  // dropped at its start: the stage is stopping
};

// The completion line's mention of a sync that the camera sound contradicts.
std::string mismatch_mention(const Record& r) {
  if (!r.sync_check || r.sync_check->status != CHECK_MISMATCH) return "";
  return " TC/波形不一致=" + std::to_string(r.sync_check->tc_offset_frames.value_or(0)) + "f→" +
         std::to_string(r.sync_check->offset_frames.value_or(0)) + "f";
}

}  // namespace

double clip_weight(std::string_view phase) {
  for (const auto& w : CLIP_WEIGHTS) {
    if (w.phase == phase) return w.weight;
  }
  return 0.0;
}

// ---- WavProbes

WavProbes::WavProbes(std::vector<fs::path> paths, ProbeFn probe)
    : paths_(std::move(paths)), probe_(std::move(probe)) {}

media::WavInfo WavProbes::get(const fs::path& path) {
  std::lock_guard lock(mutex_);
  const auto it = known_.find(path);
  if (it != known_.end()) return it->second;
  media::WavInfo info = probe_(path);
  known_.emplace(path, info);
  return info;
}

std::vector<media::WavInfo> WavProbes::all() {
  std::vector<media::WavInfo> out;
  out.reserve(paths_.size());
  for (const auto& p : paths_) out.push_back(get(p));
  return out;
}

// ---- ClipProgress

void ClipProgress::finish(std::string_view phase) { finish({phase}); }

ReadProgress ClipProgress::within(std::string_view phase) { return within({phase}); }

void ClipProgress::finish(std::initializer_list<std::string_view> phases) {
  for (const std::string_view phase : phases) base_ = std::min(1.0, base_ + clip_weight(phase));
  current_ = 0.0;
  report();
}

ReadProgress ClipProgress::within(std::initializer_list<std::string_view> phases) {
  double weight = 0.0;
  for (const std::string_view phase : phases) weight += clip_weight(phase);
  return [this, weight](double done, double total) {
    current_ = total > 0 ? weight * done / total : 0.0;
    report();
  };
}

void ClipProgress::report() const {
  if (report_) report_(fraction());
}

// ---- labels and sync

std::string analyzer_name(std::string_view judge_name, const std::optional<std::string>& model) {
  if (judge_name == "edge") return analyzer_key();
  if (judge_name == "fused") return fused_analyzer_key();
  if (judge_name != "none" && model && !model->empty()) return std::string(judge_name) + ":" + *model;
  return std::string(judge_name);
}

WaveSync read_and_sync(const media::VideoInfo& video, const media::WavInfo& wav) {
  const auto cam = media::read_mono(video.path, SYNC_SR);
  const auto rec = media::read_mono(wav.path, SYNC_SR);
  return waveform_sync(cam, rec, SYNC_SR);
}

SyncOutcome compute_sync(const media::VideoInfo& video, const media::WavInfo& wav, std::int64_t in_frame,
                         std::int64_t out_frame, timing::Rate rate, const WaveformFn& waveform) {
  SyncOutcome result;
  const std::int64_t wav_frames = wav_length_frames(wav, rate);

  std::optional<std::int64_t> clip_tc_frames;
  if (video.timecode && !video.timecode->empty()) {
    try {
      clip_tc_frames = timing::tc_to_frames(*video.timecode, rate);
    } catch (const timing::TimecodeError&) {
      // Unreadable timecode text counts as none.
    }
  }
  if (clip_tc_frames && wav.time_reference && wav.sr > 0) {
    const double wav_start =
        static_cast<double>(*wav.time_reference) * rate.fps() / static_cast<double>(wav.sr);
    const double exact = static_cast<double>(*clip_tc_frames) - wav_start;
    const std::int64_t offset = util::round_half_even(exact);
    if (covers(offset, in_frame, out_frame, wav_frames)) {
      result.sync = {"tc", offset,
                     "wav_start_tc=" + timing::frames_to_tc(util::round_half_even(wav_start), rate) +
                         " exact=" + util::fixed(exact, 3)};
      return result;
    }
    result.notes.push_back("TC同期: WAV区間がクリップ区間を覆わない(offset=" + std::to_string(offset) +
                           "f, wav=" + std::to_string(wav_frames) + "f)");
  } else {
    result.notes.push_back("TC同期: タイムコード情報なし");
  }

  const std::string min_text = util::shortest(SYNC_PEAK_RATIO_MIN);
  if (video.audio_channels <= 0) {
    // Nothing to correlate: the WAV stays unplaced rather than failing the clip.
    result.notes.push_back("波形同期: カメラ音声がないため WAV を合わせられない");
    result.sync = {"unsynced", std::nullopt, "peak_ratio=- (min " + min_text + ")"};
    return result;
  }
  const WaveSync ws = waveform(video, wav);
  const std::int64_t offset = util::round_half_even(ws.lag_s * rate.fps());
  const std::string detail = "peak_ratio=" + ratio_text(ws.peak_ratio) + " (min " + min_text + ")";
  if (ws.peak_ratio >= SYNC_PEAK_RATIO_MIN) {
    if (covers(offset, in_frame, out_frame, wav_frames)) {
      result.sync = {"waveform", offset, detail};
      return result;
    }
    result.notes.push_back("波形同期: WAV区間がクリップ区間を覆わない(offset=" + std::to_string(offset) +
                           "f)");
  }
  result.sync = {"unsynced", std::nullopt, detail};
  return result;
}

void note_drift(const SyncCheckRecord& check, timing::Rate rate, std::vector<std::string>& flags,
                std::vector<std::string>& notes) {
  if (!check.drift_ppm || !check.drift_end_ms) return;
  if (std::abs(*check.drift_end_ms) <= 500.0 / rate.fps()) return;
  flags.emplace_back(DRIFT);
  notes.push_back("録音機の時計のずれ " + util::fixed(*check.drift_ppm, 1) + " ppm: クリップの終わりで " +
                  util::fixed(*check.drift_end_ms, 1) + " ms ずれる");
}

CheckedSync settle_tc_check(const SyncRecord& sync, const SyncCheck& check, timing::Rate rate, bool trust_tc,
                            std::int64_t in_frame, std::int64_t out_frame, std::int64_t wav_frames) {
  CheckedSync out{sync, check_record(check, rate), {}, {}};
  out.check.tc_offset_frames = sync.offset_frames;
  if (check.status == CHECK_MISMATCH && out.check.offset_frames && sync.offset_frames) {
    const std::int64_t sound = *out.check.offset_frames;
    out.check.trust = trust_tc ? "tc" : "waveform";
    out.flags.emplace_back(TC_WAVEFORM_MISMATCH);
    std::string placed;
    if (trust_tc) {
      placed = "同期の信頼先が tc なので TC の位置のまま";
    } else if (!covers(sound, in_frame, out_frame, wav_frames)) {
      placed = "波形の位置では WAV が取りを覆わないので TC の位置のまま";
    } else {
      placed = "波形の位置に置いた";
      out.sync.offset_frames = sound;
    }
    out.notes.push_back("TC と波形が食い違う: TC " + offset_text(*sync.offset_frames, rate) + " / 波形 " +
                        offset_text(sound, rate) + "、差 " + std::to_string(sound - *sync.offset_frames) +
                        "f。" + placed);
  }
  note_drift(out.check, rate, out.flags, out.notes);
  return out;
}

CheckedSync settle_waveform_check(const SyncRecord& sync, const SyncCheck& check, timing::Rate rate,
                                  std::int64_t in_frame, std::int64_t out_frame, std::int64_t wav_frames) {
  CheckedSync out{sync, check_record(check, rate), {}, {}};
  // A waveform placement has no timecode to verify; only the drift is told.
  out.check.status.clear();
  out.check.reason.clear();
  if (sync.method == "unsynced" && check.status != CHECK_UNCHECKED && out.check.offset_frames &&
      check.agreeing >= DRIFT_MIN_WINDOWS &&
      covers(*out.check.offset_frames, in_frame, out_frame, wav_frames)) {
    out.sync = {"waveform", out.check.offset_frames, sync.detail};
    out.notes.push_back("波形同期: 全体のピークは弱いが、" + std::to_string(check.agreeing) +
                        " 区間のずれが一本の直線に乗るので、その頭の位置 " +
                        std::to_string(*out.check.offset_frames) + "f に置いた");
  }
  note_drift(out.check, rate, out.flags, out.notes);
  return out;
}

std::optional<std::string> trust_stale_reason(const Record& record, std::string_view trust) {
  if (!record.sync_check || record.sync_check->status != CHECK_MISMATCH) return std::nullopt;
  if (record.sync_check->trust == trust) return std::nullopt;
  return "同期の信頼先が違う（cache: " + record.sync_check->trust + "）";
}

// ---- grey reads made ahead

void GreyReads::add(const ReadWindow& window, FrameStack frames) { reads_.emplace_back(window, std::move(frames)); }

std::optional<FrameStack> GreyReads::take(const ReadWindow& window) {
  for (auto it = reads_.begin(); it != reads_.end(); ++it) {
    if (it->first == window) {
      FrameStack frames = std::move(it->second);
      reads_.erase(it);
      return frames;
    }
  }
  return std::nullopt;
}

ScanFunction scan_fn(const fs::path& clip, double clip_fps, const media::VideoInfo& video,
                     ClipProgress& progress, GreyReads& ahead, EvidenceCapture& capture) {
  const double duration = clip_fps > 0 ? static_cast<double>(video.nb_frames) / clip_fps : 0.0;
  auto calls = std::make_shared<int>(0);
  return [clip, duration, &progress, &ahead, &capture, calls](double t0, double t1) {
    // decide() scans the head first and the tail second.
    const std::string_view phase = (*calls)++ == 0 ? "head" : "tail";
    const ReadWindow window = scan_window(t0, t1, duration);
    std::optional<FrameStack> frames = ahead.take(window);
    // A read made ahead was counted with the read that made it.
    const bool counted = frames.has_value();
    if (!frames) {
      frames = read_gray(clip, window.start, window.length, SAMPLE_FPS, WIDTH,
                         progress.on() ? progress.within(phase) : ReadProgress{});
    }
    auto scores = scores_from_frames(frames->view(), window.start, scan_times(t0, t1, SCAN_STEP_S));
    capture.keep_frames(std::move(*frames), window.start);
    capture.keep_scores(scores);
    if (!counted) progress.finish(phase);
    return scores;
  };
}

FrameReader frame_reader(const fs::path& clip, ClipProgress& progress, GreyReads& ahead, EvidenceCapture& capture) {
  auto calls = std::make_shared<int>(0);
  return [clip, &progress, &ahead, &capture, calls](double start, double duration) {
    // decide_fused() reads the head first and the tail second.
    const std::string_view phase = (*calls)++ == 0 ? "head" : "tail";
    std::optional<FrameStack> frames = ahead.take({start, duration});
    const bool counted = frames.has_value();  // with the read that made it
    if (!frames) {
      frames = read_gray(clip, start, duration, SAMPLE_FPS, WIDTH,
                         progress.on() ? progress.within(phase) : ReadProgress{});
    }
    capture.keep_frames(*frames, std::max(0.0, start));
    if (!counted) progress.finish(phase);
    return std::move(*frames);
  };
}

// ---- one clip

Record analyze_clip(const std::string& clip, const fs::path& video, const std::optional<fs::path>& wav,
                    const std::string& audio_ref, timing::Rate rate, ClipJudge judge,
                    const std::string& label, const fs::path& frames_dir, const fs::path& cache_dir,
                    WavProbes* probes, const ClipReport& report, const SyncPolicy& policy) {
  const auto start = Clock::now();
  ClipProgress progress(report);
  std::optional<WavProbes> own_probes;
  if (!probes) probes = &own_probes.emplace(std::vector<fs::path>{});

  const std::string key = frame_key(clip);
  remove_old_frames(frames_dir, key);

  const media::VideoInfo v = media::probe_video(video);
  std::vector<std::string> notes;
  std::vector<std::string> flags;

  const double clip_fps =
      v.fps_den > 0 ? static_cast<double>(v.fps_num) / static_cast<double>(v.fps_den) : 0.0;
  if (std::abs(clip_fps - rate.fps()) > 0.01) {
    notes.push_back("素材fps " + util::fixed(clip_fps, 3) + " がシーケンス " + util::fixed(rate.fps(), 3) +
                    " と異なる");
  }

  std::vector<Onset> onsets;
  std::vector<float> sound;  // at 48 kHz, kept for the report's sound picture
  // The camera sound at SYNC_SR for checking the sync, made from the read
  // for the onsets rather than decoded again. The same run of ffmpeg also
  // brings what the sync will most likely read: the stretch of the WAV that
  // timecode will place, or, for a take that only its sound can place, the
  // camera sound and the whole WAV at SYNC_SR.
  std::vector<float> camera;
  std::optional<std::pair<fs::path, WavStretch>> early;
  std::optional<WaveformSounds> early_waveform;
  // The picture judges' two grey reads come from that run too: starting
  // ffmpeg costs about as much as a short read.
  GreyReads ahead;
  const bool audio_empty = audio_ref.empty();
  const bool reads_grey = (judge.picture == "edge" || judge.picture == "fused") && clip_fps > 0 && v.nb_frames > 0;
  if (v.audio_channels > 0) {
    media::SoundRequest request;
    request.clip = video;
    const auto plan = policy.check ? planned_stretch(v, wav, audio_empty, *probes, rate) : std::nullopt;
    // Without timecode on both sides, compute_sync can only place the WAV by sound.
    const bool by_sound = !plan && wav && !audio_empty && !tc_offset_frames(v, probes->get(*wav), rate);
    if (plan) {
      request.other = plan->wav;
      request.other_sr = SYNC_SR;
      request.other_start_s = plan->start_s;
      request.other_length_s = plan->length_s;
    } else if (by_sound) {
      request.second_sr = SYNC_SR;
      request.other = *wav;
      request.other_sr = SYNC_SR;
    }
    const double clip_s = static_cast<double>(v.nb_frames) / clip_fps;
    std::array<GrayFrames, 2> grey;
    const auto windows = judge_windows(clip_s);
    if (reads_grey) {
      for (std::size_t i = 0; i < windows.size(); ++i) {
        request.pictures.push_back({window_options(windows[i]), gray_output_options(),
                                    [&grey, i](std::string_view chunk) { grey[i].feed(chunk); }});
      }
    }
    // The one read does the work of the judge's head and tail reads as well.
    const ReadProgress read_progress = progress.on() && reads_grey ? progress.within({"prep", "head", "tail"})
                                                                   : ReadProgress{};
    if (read_progress) {
      request.on_progress_line = [&read_progress, clip_s](std::string_view line) {
        const auto seconds = progress_seconds(line);
        if (!seconds) return;
        try {
          read_progress(std::min(*seconds, clip_s), clip_s);
        } catch (...) {
          // A listener's fault must not spoil the read.
        }
      };
    }
    media::Sounds sounds;
    try {
      sounds = media::read_sounds(request, frames_dir / (key + "_sync"));
      for (std::size_t i = 0; i < request.pictures.size(); ++i) {
        ahead.add(windows[i], grey[i].finish(WIDTH, video.string()));
      }
    } catch (const std::runtime_error&) {  // media::MediaError, FrameReadError
      if (!request.other && request.pictures.empty()) throw;
      // The WAV or the picture may be what failed: the camera's own sound
      // decides, and the judge reads (and reports) its picture itself.
      sounds = media::Sounds{media::read_mono(video, 48000), {}, {}};
      request.other.reset();
      ahead = GreyReads();
    }
    if (request.other && plan) {
      early.emplace(plan->wav, WavStretch{plan->start_s, std::move(sounds.other)});
    } else if (request.other) {
      early_waveform.emplace(WaveformSounds{std::move(sounds.second), std::move(sounds.other)});
    }
    sound = std::move(sounds.sound);
    onsets = find_onsets(sound, 48000);
    if (policy.check) camera = check_sound(sound, 48000);
  } else {
    notes.push_back("カメラ音声なし");
  }
  if (ahead.empty()) {
    progress.finish("prep");
  } else {
    progress.finish({"prep", "head", "tail"});
  }

  SlateResult slate;
  std::optional<EvidenceCapture> capture(std::in_place);
  if (judge.picture == "edge") {
    slate = detect_edge(video, clip_fps, v.nb_frames, static_cast<std::int64_t>(onsets.size()),
                        scan_fn(video, clip_fps, v, progress, ahead, *capture));
  } else if (judge.picture == "fused") {
    slate = detect_fused(video, clip_fps, v.nb_frames, onsets, v.audio_channels > 0,
                         frame_reader(video, progress, ahead, *capture));
  } else {
    slate = detect(video, key, onsets, clip_fps, v.nb_frames, frames_dir, judge.object);
    progress.finish("head");
    progress.finish("tail");
  }
  notes.insert(notes.end(), slate.notes.begin(), slate.notes.end());
  flags.insert(flags.end(), slate.flags.begin(), slate.flags.end());
  Evidence evidence = picture_evidence(*capture, slate, clip_fps, v.nb_frames, video);
  capture.reset();  // the frames the judge read

  std::optional<media::WavInfo> wav_info;
  std::vector<float> whole_wav;  // the whole WAV at SYNC_SR, when the waveform step read it
  SyncRecord sync;
  std::optional<SyncCheckRecord> checked;
  auto take_check = [&](CheckedSync c) {
    sync = std::move(c.sync);
    checked = std::move(c.check);
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    notes.insert(notes.end(), c.notes.begin(), c.notes.end());
  };
  // A placement by timecode, checked against the camera's sound around it.
  auto check_tc = [&] {
    if (!policy.check || !wav_info || !sync.offset_frames) return;
    const std::int64_t wav_frames = wav_length_frames(*wav_info, rate);
    SyncCheck check;
    const auto exact = tc_offset_frames(v, *wav_info, rate);
    if (v.audio_channels <= 0) {
      check.status = std::string(CHECK_UNCHECKED);
      check.reason = std::string(UNCHECKED_NO_SOUND);
    } else if (exact) {
      const StretchReader read_file = wav_reader(wav_info->path);
      const double wav_s = static_cast<double>(wav_info->n_samples) / static_cast<double>(wav_info->sr);
      const StretchReader read = [&](double start_s, double length_s) {
        if (early && early->first == wav_info->path) {
          const WavStretch& have = early->second;
          const double have_end = have.start_s + static_cast<double>(have.samples.size()) / SYNC_SR;
          const double want_end = std::min(start_s + length_s, wav_s);
          if (have.start_s <= std::max(0.0, start_s) + 1e-6 && have_end + 1.0 / SYNC_SR >= want_end)
            return have;
        }
        return read_file(start_s, length_s);
      };
      try {
        check = check_sync(camera, *exact / rate.fps(), 1.0 / rate.fps(), read);
      } catch (const media::MediaError&) {
        check.status = std::string(CHECK_UNCHECKED);
        check.reason = std::string(UNCHECKED_WAV_UNREADABLE);
      }
    } else {
      return;
    }
    take_check(
        settle_tc_check(sync, check, rate, policy.trust_tc, slate.in_frame, slate.out_frame, wav_frames));
  };

  if (audio_empty) {
    AutoWav chosen = find(v, probes->all(), rate);
    wav_info = std::move(chosen.wav);
    sync = std::move(chosen.sync);
    flags.insert(flags.end(), chosen.flags.begin(), chosen.flags.end());
    notes.insert(notes.end(), chosen.notes.begin(), chosen.notes.end());
    check_tc();
  } else if (!wav) {
    sync = {"none", std::nullopt, ""};
    flags.emplace_back("audio_missing");
  } else {
    wav_info = probes->get(*wav);
    // The waveform step reads the WAV whole; the windows along the take
    // reuse that read.
    std::optional<WaveSync> whole;
    const WaveformFn waveform = [&](const media::VideoInfo& clip, const media::WavInfo& w) {
      std::vector<float> cam;
      if (early_waveform) {
        cam = std::move(early_waveform->camera);
        whole_wav = std::move(early_waveform->wav);
      } else {
        cam = media::read_mono(clip.path, SYNC_SR);
        whole_wav = media::read_mono(w.path, SYNC_SR);
      }
      whole = waveform_sync(cam, whole_wav, SYNC_SR);
      return *whole;
    };
    SyncOutcome outcome = compute_sync(v, *wav_info, slate.in_frame, slate.out_frame, rate, waveform);
    sync = std::move(outcome.sync);
    notes.insert(notes.end(), outcome.notes.begin(), outcome.notes.end());
    if (sync.method == "tc") {
      check_tc();
    } else if (whole && policy.check && static_cast<double>(camera.size()) / SYNC_SR >= DRIFT_MIN_CLIP_S) {
      // Shorter takes tell no drift, and their whole-take peak is the best evidence there is.
      if (sync.method == "waveform" || sync.method == "unsynced") {
        const SyncCheck check =
            check_sync(camera, whole->lag_s, 1.0 / rate.fps(), stretch_of(whole_wav), /*wide=*/false);
        take_check(settle_waveform_check(sync, check, rate, slate.in_frame, slate.out_frame,
                                         wav_length_frames(*wav_info, rate)));
      }
    }
    if (sync.method == "unsynced") flags.emplace_back(AUDIO_UNSYNCED);
  }
  progress.finish("sync");

  // The report's sound picture reads the WAV from what is in memory when it can.
  const StretchReader wav_window = [&](double start_s, double length_s) {
    if (!whole_wav.empty()) return stretch_of(whole_wav)(start_s, length_s);
    if (early && early->first == wav_info->path) {
      const WavStretch& have = early->second;
      const double have_end = have.start_s + static_cast<double>(have.samples.size()) / SYNC_SR;
      if (have.start_s <= std::max(0.0, start_s) && have_end >= start_s + length_s) return have;
    }
    return wav_reader(wav_info->path)(start_s, length_s);
  };
  const std::optional<double> offset_s =
      sync.offset_frames ? std::optional(static_cast<double>(*sync.offset_frames) / rate.fps())
                         : std::nullopt;
  add_sound_picture(evidence, sound, 48000, onsets, static_cast<double>(slate.in_frame) / clip_fps,
                    wav_info.has_value(), offset_s, wav_window);

  Record record =
      make(clip, label, rate.fps(), v, wav_info, slate, sync, std::move(flags), std::move(notes),
           util::now_jst("%Y-%m-%dT%H:%M:%S+09:00"), seconds_since(start), audio_empty, probes->paths());
  record.sync_check = std::move(checked);
  record.evidence = std::move(evidence);
  save(cache_dir, clip, record);
  return record;
}

// ---- the stage

AnalyzeSummary analyze(const intake::Sources& sources, const fs::path& out, double fps,
                       const AnalyzeOptions& options) {
  const Log log =
      options.log ? options.log : Log([](std::string_view line) { std::cout << line << std::endl; });
  const std::string& judge_name = options.judge_name;
  if (std::find(JUDGES.begin(), JUDGES.end(), judge_name) == JUDGES.end()) {
    throw StopError("--judge は edge, none, api のどれか（local は未実装）: " + judge_name);
  }
  if (std::find(SYNC_TRUSTS.begin(), SYNC_TRUSTS.end(), options.sync_trust) == SYNC_TRUSTS.end()) {
    throw StopError("--sync-trust は waveform か tc: " + options.sync_trust);
  }
  if (options.ltc != LTC_AUTO && options.ltc != LTC_OFF) throw StopError("--ltc は auto か off: " + options.ltc);
  const SyncPolicy policy{options.sync_check, options.sync_trust == "tc"};
  const auto stage_start = Clock::now();
  const timing::Rate rate = timing::from_fps(fps);
  const fs::path frames_dir = out / FRAMES_DIRNAME;
  const fs::path cache_dir = out / CACHE_DIRNAME;
  try {
    fs::create_directories(frames_dir);
    fs::create_directories(cache_dir);
  } catch (const fs::filesystem_error& e) {
    throw StopError(file_failure(e));
  }

  const intake::Matched matched = intake::match(sources);
  std::vector<fs::path> all_wavs = sources.wavs.paths();
  std::sort(all_wavs.begin(), all_wavs.end());

  const bool api = judge_name == "api";
  const std::string label =
      analyzer_name(judge_name, api ? std::optional<std::string>(options.vision_model) : std::nullopt);

  std::optional<std::set<std::string>> mine;
  if (options.shard) mine = clips_of(shard_items(matched), *options.shard);
  std::int64_t elsewhere = 0;  // clips of the other shards

  std::vector<Job> queue;
  std::vector<std::string> skipped;
  std::set<std::string> seen;
  for (const auto& row : matched.rows) {
    const std::string clip = intake::clip(row);
    if (clip.empty()) continue;
    const auto video = intake::video_for(matched, row);
    if (!video || seen.count(clip)) continue;
    seen.insert(clip);
    if (mine && !mine->count(clip)) {
      ++elsewhere;
      continue;
    }
    const auto wav = intake::wav_for(matched, row);
    const std::string audio_ref = intake::get(row, AUDIO_COLUMN);
    std::optional<std::string> reason = "--force";
    if (!options.force) {
      const auto entry = load(cache_dir, clip);
      reason = stale_reason(entry, *video, wav, label, rate.fps(), audio_ref.empty(), all_wavs);
      if (!reason && policy.check) reason = trust_stale_reason(*entry, options.sync_trust);
    }
    if (!reason) {
      skipped.push_back(clip);
      log("[" + clip + "] スキップ（cache が素材と一致）");
    } else {
      queue.push_back({clip, *video, wav, audio_ref});
      log("[" + clip + "] 解析する（" + *reason + "）");
    }
  }

  std::mutex lock;  // guards progress, fractions, and calls of options.progress
  AnalyzeProgress progress;
  progress.reused = static_cast<std::int64_t>(skipped.size());
  progress.fresh_total = static_cast<std::int64_t>(queue.size());
  if (options.shard) {
    log("シャード " + shard_text(*options.shard) + ": このシャードの担当 " + std::to_string(mine->size()) +
        " 本 / 他のシャードの担当 " + std::to_string(elsewhere) + " 本");
  }
  log("素材の内訳: 再利用 " + std::to_string(progress.reused) + " 本 / 新規解析 " +
      std::to_string(progress.fresh_total) + " 本");
  if (options.progress) options.progress(progress);

  std::unique_ptr<Judge> vision;
  ClipJudge judge;
  judge.picture = judge_name == "edge" || judge_name == "fused" ? std::string_view(judge_name) : "";
  if (api && !queue.empty()) {
    try {
      vision = std::make_unique<VisionJudge>(options.vision_model);
    } catch (const VisionUnavailable& e) {
      throw StopError(std::string("vision 判定を使えません: ") + e.what() + "\n" + std::string(KEY_HINT));
    }
    judge.object = vision.get();
  }

  WavProbes probes(all_wavs);
  std::map<std::string, double> fractions;  // clips under way that have reported
  std::map<std::string, Record> finished;
  auto update_frac = [&] {
    double sum = 0.0;
    for (const auto& [clip, f] : fractions) sum += f;
    progress.fresh_frac = static_cast<double>(progress.fresh_done) + sum;
  };

  // Finished tasks, handed from the workers to this thread.
  std::mutex done_mutex;
  std::condition_variable done_cv;
  std::deque<Finished> done_queue;

  // Set by a task that met VisionUnavailable, before the calling thread
  // learns of it, so that a worker taking the next task drops it at once.
  std::atomic<bool> stop_new{false};
  std::exception_ptr failure;
  std::string failed_clip;
  bool cancelled = false;
  {
    util::WorkerPool pool(options.workers);
    for (std::size_t i = 0; i < queue.size(); ++i) {
      ClipReport reporter;
      if (options.progress) {
        reporter = [&, clip = queue[i].clip](double fraction) {
          std::lock_guard guard(lock);
          fractions[clip] = fraction;
          update_frac();
          options.progress(progress);
        };
      }
      pool.submit([&, i, reporter = std::move(reporter)] {
        Finished result{i, std::nullopt, nullptr};
        const Job& job = queue[i];
        if (stop_new || (options.cancel && options.cancel->load())) {
          result.skipped = true;
        } else {
          try {
            result.record = analyze_clip(job.clip, job.video, job.wav, job.audio_ref, rate, judge, label,
                                         frames_dir, cache_dir, &probes, reporter, policy);
          } catch (const VisionUnavailable&) {
            stop_new = true;
            result.error = std::current_exception();
          } catch (...) {
            result.error = std::current_exception();
          }
        }
        {
          std::lock_guard guard(done_mutex);
          done_queue.push_back(std::move(result));
        }
        done_cv.notify_all();
      });
    }

    std::size_t expected = queue.size();
    std::size_t taken = 0;
    while (taken < expected) {
      Finished result;
      {
        std::unique_lock wait_lock(done_mutex);
        while (done_queue.empty()) {
          if (options.cancel && options.cancel->load()) {
            if (!cancelled) {
              cancelled = true;
              expected -= pool.cancel_pending();
              if (taken >= expected) break;
            }
            // Clips under way may start another media tool after the first
            // terminate; end those too until every running clip has returned.
            media::terminate_all();
          }
          done_cv.wait_for(wait_lock, CANCEL_POLL);
        }
        if (done_queue.empty()) break;
        result = std::move(done_queue.front());
        done_queue.pop_front();
      }
      ++taken;
      const Job& job = queue[result.index];
      if (result.skipped) {
        // Only a stop drops tasks; one from outside counts as a cancel even
        // if this thread never saw the queue empty.
        if (options.cancel && options.cancel->load()) cancelled = true;
        continue;
      }
      if (result.error) {
        if (!failure) {
          failure = result.error;
          failed_clip = job.clip;
          try {
            std::rethrow_exception(result.error);
          } catch (const VisionUnavailable&) {
            expected -= pool.cancel_pending();
          } catch (...) {
          }
        }
        continue;
      }
      std::lock_guard guard(lock);
      finished.emplace(job.clip, *result.record);
      if (failure || cancelled) continue;
      fractions.erase(job.clip);
      progress.fresh_done = static_cast<std::int64_t>(finished.size());
      update_frac();
      const Record& r = *result.record;
      log("[" + job.clip + "] 完了 " + util::fixed(r.elapsed_s, 1) + "s in=" + r.slate.in_method +
          " out=" + r.slate.out_method + " sync=" + r.sync.method +
          " 呼び出し=" + std::to_string(r.slate.vision_calls) + mismatch_mention(r));
      if (options.progress) options.progress(progress);
    }
  }

  // A clip whose media tool was ended by the stop fails like a broken file;
  // after a stop from outside that is no failure of the material.
  if (cancelled || (options.cancel && options.cancel->load())) throw AnalyzeCancelled();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const VisionUnavailable& e) {
      throw StopError(std::string("vision 判定が失敗しました: ") + e.what() + "\n" + std::string(KEY_HINT));
    } catch (const StopError&) {
      throw;
    } catch (const std::exception& e) {
      const auto* file_error = dynamic_cast<const fs::filesystem_error*>(&e);
      throw StopError(
          "[" + failed_clip +
          "] の解析に失敗しました: " + (file_error ? file_failure(*file_error) : e.what()) + "\n" +
          "ほかのクリップの解析結果は cache に保存済みです。素材を確かめてからもう一度実行してください。");
    }
  }

  AnalyzeSummary summary;
  for (const auto& [clip, record] : finished) {
    summary.analyzed.push_back(clip);
    summary.vision_calls += record.slate.vision_calls;
    summary.input_tokens += record.slate.input_tokens;
    summary.output_tokens += record.slate.output_tokens;
  }
  summary.skipped = skipped;
  summary.cost_usd = api ? estimate_cost(options.vision_model, summary.input_tokens, summary.output_tokens)
                         : std::optional(0.0);
  summary.elapsed_s = seconds_since(stage_start);
  log("analyze: 解析 " + std::to_string(summary.analyzed.size()) + " / スキップ " +
      std::to_string(summary.skipped.size()) + " / 呼び出し " + std::to_string(summary.vision_calls) +
      " 回 / 入力 " + std::to_string(summary.input_tokens) + " tokens / 出力 " +
      std::to_string(summary.output_tokens) + " tokens / 概算 " +
      (summary.cost_usd ? "$" + util::fixed(*summary.cost_usd, 3) : std::string("不明")) + " / " +
      util::fixed(summary.elapsed_s, 1) + "s");
  return summary;
}

}  // namespace tavel::analysis
