#include "tavel/analysis/clip/sync.hpp"

#include <algorithm>
#include <utility>

#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/sound/autowav.hpp"
#include "tavel/media/probe.hpp"
#include "tavel/timing/clip_time.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {

StretchReader wav_reader(const fs::path& wav) {
  return [wav](double start_s, double length_s) {
    auto out = std::make_shared<WavStretch>();
    out->start_s = std::max(0.0, start_s);
    const double length = length_s - (out->start_s - start_s);
    if (length > 0.0) out->samples = media::read_mono(wav, SYNC_SR, out->start_s, length);
    return SharedStretch(std::move(out));
  };
}

namespace {

// The clip as the sync hears it: without sound when every channel carries LTC.
media::VideoInfo heard_clip(const ClipRead& read) {
  media::VideoInfo heard = read.video;
  if (read.sound_channels && read.sound_channels->empty()) heard.audio_channels = 0;
  return heard;
}

// The take from its in to its out point in sequence frames, by time: what a
// placed WAV should cover.
FrameSpan take_span(const ClipRead& read, const SlateResult& slate, timing::Rate rate) {
  const timing::ClipRate clip{read.video.fps_num, read.video.fps_den};
  return {timing::sequence_frame(slate.in_frame, clip, rate),
          timing::sequence_frame(slate.out_frame, clip, rate)};
}

// Takes a checked placement into the clip's sync.
void take_check(ClipSync& out, CheckedSync c) {
  out.sync = std::move(c.sync);
  out.check = std::move(c.check);
  out.flags.insert(out.flags.end(), c.flags.begin(), c.flags.end());
  out.notes.insert(out.notes.end(), c.notes.begin(), c.notes.end());
}

// The stretch of the WAV around the take that the read brought in, when it
// holds what is asked; else a read of the file, kept in `read_back` for the
// report's sound picture.
StretchReader early_or_file(const ClipRead& read, const media::WavInfo& wav_info, SharedStretch& read_back) {
  const StretchReader read_file = wav_reader(wav_info.path);
  const double wav_s = static_cast<double>(wav_info.n_samples) / static_cast<double>(wav_info.sr);
  return [&early = read.early, path = wav_info.path, read_file, wav_s, &read_back](double start_s,
                                                                                   double length_s) {
    if (early && early->first == path) {
      const WavStretch& have = *early->second;
      const double have_end = have.start_s + static_cast<double>(have.samples.size()) / SYNC_SR;
      const double want_end = std::min(start_s + length_s, wav_s);
      if (have.start_s <= std::max(0.0, start_s) + 1e-6 && have_end + 1.0 / SYNC_SR >= want_end)
        return early->second;
    }
    read_back = read_file(start_s, length_s);
    return read_back;
  };
}

// A placement by timecode, checked against the camera's sound around it.
void check_tc(const ClipRead& read, const SlateResult& slate, timing::Rate rate, const SyncPolicy& policy,
              ClipSync& out) {
  if (!policy.check || !out.wav || !out.sync.offset_frames) return;
  const media::VideoInfo v = heard_clip(read);
  const media::WavInfo& wav_info = *out.wav;
  const std::int64_t wav_frames = wav_length_frames(wav_info, rate);
  SyncCheck check;
  const auto exact = tc_offset_frames(v, wav_info, rate);
  if (v.audio_channels <= 0) {
    check.status = std::string(CHECK_UNCHECKED);
    check.reason = std::string(UNCHECKED_NO_SOUND);
  } else if (exact) {
    try {
      // Only when the windows cannot agree is the whole take at SYNC_SR made.
      check = check_sync(read.camera, *exact / rate.fps(), 1.0 / rate.fps(),
                         early_or_file(read, wav_info, out.read_back), true,
                         [&read] { return downsample(read.sound); });
    } catch (const media::MediaError&) {
      check.status = std::string(CHECK_UNCHECKED);
      check.reason = std::string(UNCHECKED_WAV_UNREADABLE);
    }
  } else {
    return;
  }
  const FrameSpan take = take_span(read, slate, rate);
  take_check(out, settle_tc_check(out.sync, check, rate, policy.trust_tc, take.in, take.out, wav_frames));
}

// The named WAV `out.wav`: placed by timecode and checked, or by the waveform
// (the WAV read whole, the windows along the take reusing that read).
void sync_named(ClipRead& read, const SlateResult& slate, timing::Rate rate, const SyncPolicy& policy,
                ClipSync& out) {
  std::optional<WaveSync> whole;
  const WaveformFn waveform = [&](const media::VideoInfo& clip, const media::WavInfo& w) {
    std::vector<float> cam;
    if (read.early_waveform) {
      cam = std::move(read.early_waveform->camera);
      out.whole_wav = std::move(read.early_waveform->wav);
    } else {
      cam = read.sound_channels
                ? media::read_mono_of(clip.path, SYNC_SR, clip.audio_channels, *read.sound_channels)
                : media::read_mono(clip.path, SYNC_SR);
      try {
        out.whole_wav = media::read_mono(w.path, SYNC_SR);
      } catch (const media::MediaError& e) {
        // The WAV's failure, not the clip's: no peak, so it stays unsynced.
        out.notes.push_back(unreadable_wav_note(w.path, media::one_line_failure(e.what(), w.path)));
        return CorroboratedSync{};
      }
    }
    const CorroboratedSync found = corroborated_sync(cam, out.whole_wav, SYNC_SR);
    whole = found.sync;
    return found;
  };
  const FrameSpan take = take_span(read, slate, rate);
  SyncOutcome outcome = compute_sync(heard_clip(read), *out.wav, take.in, take.out, rate, waveform);
  out.sync = std::move(outcome.sync);
  out.notes.insert(out.notes.end(), outcome.notes.begin(), outcome.notes.end());
  if (out.sync.method == "tc") {
    check_tc(read, slate, rate, policy, out);
  } else if (whole && policy.check && static_cast<double>(read.camera.size) / SYNC_SR >= DRIFT_MIN_CLIP_S) {
    // Shorter takes tell no drift, and their whole-take peak is the best evidence there is.
    if (out.sync.method == "waveform" || out.sync.method == "unsynced") {
      const SyncCheck check =
          check_sync(read.camera, whole->lag_s, 1.0 / rate.fps(), stretch_of(out.whole_wav),
                     /*wide=*/false);
      take_check(out, settle_waveform_check(out.sync, check, rate, take.in, take.out,
                                            wav_length_frames(*out.wav, rate)));
    }
  }
  if (out.sync.method == "unsynced") out.flags.emplace_back(AUDIO_UNSYNCED);
}

// The WAV chosen by timecode, the correlation among several hearing only the
// camera's own sound: not the channels that carry LTC, and nothing at all
// when every channel does.
AutoWav choose_wav(const ClipRead& read, const std::vector<media::WavInfo>& wavs, timing::Rate rate,
                   FrameSpan take) {
  if (read.choosing_camera)
    return find(heard_clip(read), wavs, rate, xcorr_peak_ratio_against(*read.choosing_camera), take);
  if (!read.sound_channels) return find(read.video, wavs, rate, xcorr_peak_ratio, take);
  return find(heard_clip(read), wavs, rate, xcorr_peak_ratio_of(*read.sound_channels), take);
}

}  // namespace

ClipSync sync_clip(ClipRead& read, const std::optional<fs::path>& wav, bool audio_empty,
                   const SlateResult& slate, timing::Rate rate, const SyncPolicy& policy, WavProbes& probes) {
  ClipSync out;
  const FrameSpan take = take_span(read, slate, rate);
  if (audio_empty) {
    AutoWav chosen = choose_wav(read, probes.all(), rate, take);
    read.choosing_camera.reset();
    out.wav = std::move(chosen.wav);
    out.sync = std::move(chosen.sync);
    out.flags.insert(out.flags.end(), chosen.flags.begin(), chosen.flags.end());
    out.notes.insert(out.notes.end(), chosen.notes.begin(), chosen.notes.end());
    if (out.wav && !out.wav->time_note.empty()) out.notes.push_back(out.wav->time_note);
    check_tc(read, slate, rate, policy, out);
    for (const auto& [path, reason] : probes.unreadable())
      out.left_out_wavs.push_back(unreadable_wav_note(path, reason));
  } else if (!wav) {
    out.sync = {"none", std::nullopt, ""};
    out.flags.emplace_back("audio_missing");
  } else if ((out.wav = probes.get(*wav))) {
    if (!out.wav->time_note.empty()) out.notes.push_back(out.wav->time_note);
    sync_named(read, slate, rate, policy, out);
  } else {
    // The named WAV is there but cannot be probed: the take goes without it.
    out.sync = {"none", std::nullopt, ""};
    out.flags.emplace_back("audio_missing");
    out.notes.push_back(unreadable_wav_note(*wav, probes.unreadable().at(*wav)));
    out.unreadable_wav = *wav;
  }
  // A WAV that timecode finds covering the clip reaches every frame of the take, its last
  // part-frame counted, so only the part-covering ones are flagged.
  if (out.wav) note_partial(out.sync, take, wav_reach_frames(*out.wav, rate), rate, out.flags, out.notes);
  return out;
}

}  // namespace tavel::analysis
