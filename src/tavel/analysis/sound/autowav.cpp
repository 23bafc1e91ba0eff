#include "tavel/analysis/sound/autowav.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tavel/analysis/sound/audio.hpp"
#include "tavel/timing/clip_time.hpp"
#include "tavel/timing/drop_frame.hpp"
#include "tavel/util/numbers.hpp"

namespace tavel::analysis {

namespace {

timing::ClipRate clip_rate(const media::VideoInfo& clip) { return {clip.fps_num, clip.fps_den}; }

// The clip's start as a time of day in sequence frames, or absent when it has
// no timecode. A tag that does not read as timecode counts as none: it cannot
// place anything, and the clip must still be analysed.
std::optional<double> clip_start_frames(const media::VideoInfo& clip, timing::Rate rate) {
  if (!clip.timecode) return std::nullopt;
  return timing::timecode_sequence_frames(*clip.timecode, clip_rate(clip), rate);
}

// The WAV's start in sequence frames: samples since midnight at the rate's
// real frame rate.
double wav_start_frames(const media::WavInfo& wav, timing::Rate rate) {
  return static_cast<double>(*wav.time_reference) * rate.fps() / static_cast<double>(wav.sr);
}

std::string file_name(const media::WavInfo& wav) { return wav.path.filename().string(); }

std::string chosen_detail(const CoveringWav& c, timing::Rate rate) {
  return "wav=" + file_name(c.wav) + " " + tc_detail(c.wav, c.offset_frames, rate);
}

AutoWav chosen(const CoveringWav& c, timing::Rate rate, std::string method, std::string detail) {
  AutoWav out;
  out.wav = c.wav;
  out.sync = {std::move(method), util::round_half_even(c.offset_frames), std::move(detail),
              c.offset_frames / rate.fps()};
  return out;
}

AutoWav none_chosen(std::string method, std::string detail, std::string_view flag) {
  AutoWav out;
  out.sync = {std::move(method), std::nullopt, std::move(detail)};
  out.flags.emplace_back(flag);
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

std::string tc_detail(const media::WavInfo& wav, double exact, timing::Rate rate) {
  const std::string start_tc =
      timing::frames_to_df_tc(util::round_half_even(wav_start_frames(wav, rate)), rate);
  return "wav_start_tc=" + start_tc + " exact=" + util::fixed(exact, 3);
}

std::optional<double> tc_offset_frames(const media::VideoInfo& clip, const media::WavInfo& wav,
                                       timing::Rate rate) {
  const auto start = clip_start_frames(clip, rate);
  if (!start || !wav.time_reference || wav.sr <= 0) return std::nullopt;
  return *start - wav_start_frames(wav, rate);
}

std::vector<CoveringWav> covering(const media::VideoInfo& clip, const std::vector<media::WavInfo>& wavs,
                                  timing::Rate rate) {
  std::vector<CoveringWav> out;
  for (const media::WavInfo& wav : wavs) {
    const auto offset = tc_offset_frames(clip, wav, rate);
    if (!offset) continue;
    const double length =
        static_cast<double>(wav.n_samples) / rate.samples_per_frame(static_cast<double>(wav.sr));
    const double clip_length =
        timing::sequence_frames(static_cast<double>(clip.nb_frames), clip_rate(clip), rate);
    if (*offset >= 0.0 && *offset + clip_length <= length) out.push_back({wav, *offset});
  }
  return out;
}

std::vector<CoveringWav> covering_part(const media::VideoInfo& clip, const std::vector<media::WavInfo>& wavs,
                                       timing::Rate rate, FrameSpan take) {
  std::vector<CoveringWav> out;
  for (const media::WavInfo& wav : wavs) {
    const auto offset = tc_offset_frames(clip, wav, rate);
    if (!offset) continue;
    // Whole frames, as the placement counts them.
    const auto placed = util::round_half_even(*offset);
    if (covered_span(take, placed, wav_length_frames(wav, rate))) out.push_back({wav, *offset});
  }
  return out;
}

namespace {

// The peak ratio of `camera` against the whole of `wav`, read at SYNC_SR; 0
// for a WAV whose sound cannot be decoded, which the sound then never
// chooses (its failure is the WAV's, not the clip's).
double peak_ratio_against(std::span<const float> camera, const media::WavInfo& wav) {
  std::vector<float> sound;
  try {
    sound = media::read_mono(wav.path, SYNC_SR);
  } catch (const media::MediaError&) {
    return 0.0;
  }
  return waveform_sync(camera, sound, SYNC_SR).peak_ratio;
}

}  // namespace

double xcorr_peak_ratio(const media::VideoInfo& clip, const media::WavInfo& wav) {
  return peak_ratio_against(media::read_mono(clip.path, SYNC_SR), wav);
}

PeakRatioFn xcorr_peak_ratio_of(std::vector<int> keep) {
  return [keep = std::move(keep)](const media::VideoInfo& clip, const media::WavInfo& wav) {
    return peak_ratio_against(media::read_mono_of(clip.path, SYNC_SR, clip.audio_channels, keep), wav);
  };
}

PeakRatioFn xcorr_peak_ratio_against(std::span<const float> camera) {
  return [camera](const media::VideoInfo&, const media::WavInfo& wav) {
    return peak_ratio_against(camera, wav);
  };
}

AutoWav find(const media::VideoInfo& clip, const std::vector<media::WavInfo>& wavs, timing::Rate rate,
             const PeakRatioFn& peak_ratio, std::optional<FrameSpan> take) {
  if (!clip_start_frames(clip, rate)) {
    AutoWav out = none_chosen("none", "カメラに TC が無い", NO_WAV_COVERING_TC);
    out.notes.emplace_back("音声ファイル列が空: カメラに TC が無いため WAV を自動で探せない");
    return out;
  }

  std::vector<CoveringWav> candidates = covering(clip, wavs, rate);
  if (candidates.empty()) {
    const FrameSpan whole{0, timing::sequence_frame(clip.nb_frames, clip_rate(clip), rate)};
    candidates = covering_part(clip, wavs, rate, take.value_or(whole));
  }
  if (candidates.empty()) {
    AutoWav out = none_chosen("none", std::string(NO_WAV_COVERING_TC), NO_WAV_COVERING_TC);
    out.notes.push_back("音声ファイル列が空: クリップの TC 区間（" + *clip.timecode + " から " +
                        std::to_string(clip.nb_frames) + "f）を覆う WAV が audio/ に無い");
    return out;
  }
  if (candidates.size() == 1) {
    return chosen(candidates[0], rate, "tc_auto", chosen_detail(candidates[0], rate));
  }

  const std::string count = std::to_string(candidates.size());
  if (clip.audio_channels <= 0) {
    // The correlation needs the clip's own sound; without it there is no
    // fair way to pick one of the WAVs, so none is placed and the user is
    // told how to settle it.
    std::vector<std::string> names;
    for (const auto& c : candidates) names.push_back(file_name(c.wav));
    AutoWav out =
        none_chosen("unsynced", "候補 " + count + " 本をカメラ音声なしでは比べられない: " + joined(names),
                    AUDIO_UNSYNCED);
    out.notes.push_back("音声ファイル列が空: クリップの TC 区間を覆う WAV が " + count +
                        " 本あるが、カメラ音声が無いので波形で選べない。音声ファイル列に WAV 名を書く");
    return out;
  }

  struct Rated {
    const CoveringWav* candidate;
    double ratio;
  };
  std::vector<Rated> rated;
  for (const auto& c : candidates) {
    const double r = peak_ratio(clip, c.wav);
    // A ratio that is not a number ranks last rather than upsetting the order.
    rated.push_back({&c, std::isnan(r) ? -std::numeric_limits<double>::infinity() : r});
  }
  std::stable_sort(rated.begin(), rated.end(),
                   [](const Rated& a, const Rated& b) { return a.ratio > b.ratio; });

  std::vector<std::string> listed;
  for (const auto& r : rated) listed.push_back(file_name(r.candidate->wav) + "=" + util::fixed(r.ratio, 1));
  const std::string ratios = joined(listed);

  if (rated.front().ratio < SYNC_PEAK_RATIO_MIN) {
    return none_chosen(
        "unsynced",
        "候補 " + count + " 本のピーク比がすべて " + util::fixed(SYNC_PEAK_RATIO_MIN, 1) + " 未満: " + ratios,
        AUDIO_UNSYNCED);
  }
  const CoveringWav& best = *rated.front().candidate;
  return chosen(best, rate, "tc_auto+xcorr", chosen_detail(best, rate) + " 候補のピーク比: " + ratios);
}

}  // namespace tavel::analysis
