/*
 * Finds linear timecode on a camera's sound channels and on recorder WAVs, and corrects what was
 * read earlier by it. For a clip, the reading settles the timecode first; then the channels that
 * carry it are dropped and everything made from the sound is made again from the rest. For WAVs, a
 * probe function keeps its look at a file for later calls, runs a cheap sieve ahead of the decoder
 * and lets the tracks of one recording share a reading. The remaining functions mark a placement
 * that rests on LTC and tell whether a cached entry fits the current choice.
 */
#include "tavel/analysis/clip/ltc.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/sound/sync_check.hpp"
#include "tavel/media/wav_header.hpp"
#include "tavel/timing/drop_frame.hpp"
#include "tavel/util/numbers.hpp"
#include "tavel/util/unicode.hpp"

namespace tavel::analysis {

namespace fs = std::filesystem;

namespace {

bool placed_by_timecode(const SyncRecord& sync) {
  return sync.offset_frames &&
         (sync.method == "tc" || sync.method == "tc_auto" || sync.method == "tc_auto+xcorr");
}

}  // namespace

std::optional<CameraLtc> read_clip_ltc(ClipRead& read, bool check, const ChannelMix& mix) {
  // Taken out of `read` whatever is found, so the raw channels are freed when this function
  // returns.
  const std::vector<std::vector<float>> channels = std::move(read.channels);
  read.channels.clear();
  const auto found =
      find_ltc(channels, CAMERA_SR, read.clip_fps > 0 ? std::optional(read.clip_fps) : std::nullopt);
  if (found.empty()) return std::nullopt;

  // Must see the container's own timecode, so it runs before the assignment below replaces it.
  CameraLtc ltc = camera_ltc(found.front(), CAMERA_SR, read.video.timecode);
  if (ltc.used) {
    read.video.timecode = found.front().reading.timecode;
  } else if (ltc.container_diff_frames && std::abs(*ltc.container_diff_frames) > LTC_AGREE_FRAMES) {
    read.notes.push_back(
        fmt::format("コンテナの TC {} と LTC（ch{}）の {} が {}f 食い違う: コンテナの TC を使う",
                    read.video.timecode.value_or(""), ltc.channel, ltc.timecode, *ltc.container_diff_frames));
  }

  // Channels count from 1 here as in LtcChannel: with LTC on channel 2 of 4, `keep` is 1, 3, 4.
  std::vector<int> keep;
  for (int c = 1; c <= static_cast<int>(channels.size()); ++c) {
    if (std::none_of(found.begin(), found.end(), [c](const LtcChannel& f) { return f.channel == c; })) {
      keep.push_back(c);
    }
  }
  read.sound_channels = keep;
  if (keep.empty()) {
    read.sound = CameraSound();
    read.onsets.clear();
    read.camera = {};
    read.early_waveform.reset();
    read.choosing_camera.reset();
    read.notes.push_back("カメラ音声なし（どのチャンネルも LTC）");
    return ltc;
  }
  std::vector<float> sound = mix(CAMERA_SR, keep);
  // The claps and the check copy borrow `sound`, so both are made before it is moved into
  // read.sound.
  read.onsets = find_onsets(sound, CAMERA_SR);
  if (check) read.camera = check_sound(sound, CAMERA_SR);
  read.sound = CameraSound::held(std::move(sound), CAMERA_SR);
  // Only copies the read stage made are replaced, and only their camera side; the WAV's samples
  // stay as read.
  if (read.early_waveform) read.early_waveform->camera = mix(SYNC_SR, keep);
  if (read.choosing_camera) read.choosing_camera = mix(SYNC_SR, keep);
  return ltc;
}

bool may_carry_ltc(std::span<const float> samples, int sample_rate) {
  if (samples.empty() || sample_rate <= 0) return false;
  // The level as the decoder takes it: a click does not set it.
  std::vector<float> magnitudes(samples.size());
  // Works on a copy, because nth_element reorders it and the change count below needs the samples
  // in time order.
  std::transform(samples.begin(), samples.end(), magnitudes.begin(), [](float x) { return std::abs(x); });
  const auto at = magnitudes.begin() + static_cast<std::ptrdiff_t>(
                                           LTC_LEVEL_QUANTILE * static_cast<double>(magnitudes.size() - 1));
  std::nth_element(magnitudes.begin(), at, magnitudes.end());
  const float level = *at;
  // The floor of 1e-12 (-240 dB) keeps log10 finite on digital silence.
  if (20.0 * std::log10(std::max(level, 1e-12f)) < LTC_SILENCE_DB) return false;
  // Two levels: most samples stand far from zero, as no noise or speech does.
  const auto high =
      std::count_if(samples.begin(), samples.end(), [&](float x) { return std::abs(x) > 0.5f * level; });
  if (static_cast<double>(high) < LTC_SIEVE_HIGH_SHARE * static_cast<double>(samples.size())) return false;
  // Level changes with hysteresis, so that noise on a level is no change.
  const float threshold = 0.3f * level;
  // Side 0 lasts until the first sample beyond the threshold, and leaving it is not counted. With
  // level 0.5 the threshold is 0.15: 0.5, 0.1, -0.1, 0.4 holds no change, and a following -0.2
  // makes one.
  int side = 0;
  std::int64_t changes = 0;
  for (const float x : samples) {
    const int now = x > threshold ? 1 : x < -threshold ? -1 : side;
    if (now != side && side != 0) ++changes;
    side = now;
  }
  // Scaled to a second, so shorter stretches compare too: 1200 changes in 24000 samples at 48000
  // Hz are 2400 per second.
  const double per_s = static_cast<double>(changes) * sample_rate / static_cast<double>(samples.size());
  return per_s >= LTC_SIEVE_MIN_PER_S && per_s <= LTC_SIEVE_MAX_PER_S;
}

fs::path recording_of(const fs::path& wav) {
  const std::string stem = wav.stem().string();
  // The last "_Tr" counts and something must follow it: "T001_Tr1" gives "T001", while a stem that
  // ends in "_Tr" stays whole.
  std::size_t cut = stem.rfind("_Tr");
  if (cut == std::string::npos || cut + 3 == stem.size())
    cut = stem.ends_with("_LR") ? stem.size() - 3 : stem.size();
  return wav.parent_path() / stem.substr(0, cut);
}

namespace {

// What one file says of itself: its header and the LTC of its first seconds.
struct RecorderLook {
  media::WavInfo info;
  std::optional<LtcChannel> ltc;
};

RecorderLook look_at(const fs::path& path) {
  RecorderLook look{media::probe_wav(path), std::nullopt};
  const media::WavInfo& info = look.info;
  if (info.channels <= 0 || info.sr <= 0) return look;
  if (info.time_reference) {
    // The header states a time: decode only a file whose own samples may be LTC.
    const auto start = media::read_wav_start(path, LTC_SIEVE_SECONDS);
    // One passing channel is enough to decode the file, and so is a start that could not be read.
    if (start && std::none_of(start->begin(), start->end(), [&](const std::vector<float>& channel) {
          return may_carry_ltc(channel, static_cast<int>(info.sr));
        }))
      return look;
  }
  const auto found =
      find_ltc(media::read_channels(path, CAMERA_SR, info.channels, LTC_SCAN_SECONDS), CAMERA_SR);
  if (!found.empty()) look.ltc = found.front();
  return look;
}

std::string header_tc(std::int64_t time_reference, std::int64_t sr, timing::Rate rate) {
  // Samples to frames: 172800000 samples at 48000 Hz and 25 fps are 3600 s, 90000 frames,
  // 01:00:00:00.
  const auto frames =
      util::round_half_even(static_cast<double>(time_reference) * rate.fps() / static_cast<double>(sr));
  return timing::drop_frame(rate) ? timing::frames_to_df_tc(frames, rate)
                                  : timing::frames_to_tc(frames, rate);
}

}  // namespace

std::function<media::WavInfo(const fs::path&)> recorder_ltc_probe(std::vector<fs::path> wavs) {
  // Shared by all copies of the returned function. A std::map keeps its elements in place on
  // insertion, so references to earlier looks stay valid while further files are added.
  struct State {
    std::vector<fs::path> wavs;
    std::mutex mutex;
    std::map<fs::path, RecorderLook> looks;
    const RecorderLook& look(const fs::path& path) {
      if (const auto it = looks.find(path); it != looks.end()) return it->second;
      return looks.emplace(path, look_at(path)).first->second;
    }
  };
  auto state = std::make_shared<State>();
  state->wavs = std::move(wavs);
  return [state](const fs::path& path) {
    // Held through the file reads as well: a second caller waits, then finds the finished look
    // instead of decoding the same file again.
    std::lock_guard lock(state->mutex);
    const RecorderLook& own = state->look(path);
    // A copy, since the cached look must keep the header's own time for the differences taken
    // below.
    media::WavInfo info = own.info;
    if (info.channels <= 0 || info.sr <= 0) return info;
    // The LTC track of this file, else of another file of its recording.
    const RecorderLook* source = own.ltc ? &own : nullptr;
    const fs::path recording = recording_of(path);
    for (const auto& other : state->wavs) {
      if (source) break;
      // The last test stops a file without a track suffix from borrowing: its recording is just
      // its own stem.
      if (other == path || recording_of(other) != recording || recording == path.parent_path() / path.stem())
        continue;
      const RecorderLook& look = state->look(other);
      if (look.ltc && look.info.sr == info.sr && look.info.n_samples == info.n_samples) source = &look;
    }
    if (!source) return info;
    const LtcReading& reading = source->ltc->reading;
    std::int64_t by_ltc = ltc_time_reference(reading, static_cast<int>(info.sr));
    // Headers 1000000 (this file) and 990000 (the other) with LTC at 1500000 give 1510000. If
    // either header has no time, the other file's LTC time is taken unmoved.
    if (source != &own && info.time_reference && source->info.time_reference)
      by_ltc = *info.time_reference + (by_ltc - *source->info.time_reference);
    if (!info.time_reference) {
      info.time_reference = by_ltc;
      return info;
    }
    // One frame in samples, 1920 at 48000 Hz and 25 fps; a difference up to and including that
    // keeps the header's time.
    const double frame = static_cast<double>(info.sr) / reading.rate.fps();
    if (std::abs(static_cast<double>(by_ltc - *info.time_reference)) <= frame) return info;
    // Written before the time reference is replaced, because it quotes the header's old time.
    info.time_note = fmt::format(
        "{} のヘッダの時刻 {} と LTC（{} ch{}）の {} が食い違う: LTC "
        "を使う（録音機にタイムコード入力が無いか、時計の設定違い）",
        util::shown_utf8(path.filename().native()), header_tc(*info.time_reference, info.sr, reading.rate),
        util::shown_utf8(source->info.path.filename().native()), source->ltc->channel,
        header_tc(by_ltc, info.sr, reading.rate));
    info.time_reference = by_ltc;
    return info;
  };
}

// Appends to the detail, so call it once per sync record.
void name_tc_source(SyncRecord& sync, const std::optional<CameraLtc>& ltc) {
  if (ltc && ltc->used && placed_by_timecode(sync))
    sync.detail += fmt::format(" camera_tc=ltc ch{}", ltc->channel);
}

std::optional<std::string> ltc_mode_of(const Record& record) {
  if (record.ltc_mode) return record.ltc_mode;
  if (record.ltc) return std::string(LTC_AUTO);
  return std::nullopt;
}

std::optional<std::string> ltc_stale_reason(const Record& record, std::string_view mode) {
  const std::optional<std::string> recorded = ltc_mode_of(record);
  // An empty optional equals no mode, so an entry with nothing recorded counts as not having
  // looked.
  const bool looked = recorded == LTC_AUTO;
  if (looked == (mode == LTC_AUTO)) return std::nullopt;
  return "LTC の読み取り設定が違う（cache: " + recorded.value_or("なし") + "）";
}

}  // namespace tavel::analysis
