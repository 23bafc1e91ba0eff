/*
 * Finds the channels of a clip's camera sound that carry LTC, builds the clip's reading from the
 * first of them and remakes the camera sound from the rest. A similar scan fills in a WAV's
 * missing time reference. The remaining functions name LTC as the timecode source in the sync
 * detail and compare an entry's recorded LTC choice with that of the current run.
 */
#include "tavel/analysis/clip/ltc.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/sound/sync_check.hpp"

namespace tavel::analysis {
namespace {

bool placed_by_timecode(const SyncRecord& sync) {
  return sync.offset_frames &&
         (sync.method == "tc" || sync.method == "tc_auto" || sync.method == "tc_auto+xcorr");
}

}  // namespace

std::optional<CameraLtc> read_clip_ltc(ClipRead& read, bool check, const ChannelMix& mix) {
  const std::vector<std::vector<float>> channels = std::move(read.channels);
  // A moved-from vector has no guaranteed content; the clear ensures that later stages find no
  // channels here.
  read.channels.clear();
  const auto found =
      find_ltc(channels, CAMERA_SR, read.clip_fps > 0 ? std::optional(read.clip_fps) : std::nullopt);
  if (found.empty()) return std::nullopt;

  CameraLtc ltc = camera_ltc(found.front(), CAMERA_SR, read.video.timecode);
  if (ltc.used) {
    read.video.timecode = found.front().reading.timecode;
  } else if (ltc.container_diff_frames && std::abs(*ltc.container_diff_frames) > LTC_AGREE_FRAMES) {
    read.notes.push_back(
        fmt::format("コンテナの TC {} と LTC（ch{}）の {} が {}f 食い違う: コンテナの TC を使う",
                    read.video.timecode.value_or(""), ltc.channel, ltc.timecode, *ltc.container_diff_frames));
  }

  // Channels count from 1, and every LTC channel is left out, not just the one behind the reading:
  // of four channels with LTC on 2 and 4, 1 and 3 are kept.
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
  read.onsets = find_onsets(sound, CAMERA_SR);
  // Has to come before the next step, which moves the samples away.
  if (check) read.camera = check_sound(sound, CAMERA_SR);
  read.sound = CameraSound::held(std::move(sound), CAMERA_SR);
  // Only the copies that the read stage made are replaced, each mixed anew at SYNC_SR.
  if (read.early_waveform) read.early_waveform->camera = mix(SYNC_SR, keep);
  if (read.choosing_camera) read.choosing_camera = mix(SYNC_SR, keep);
  return ltc;
}

media::WavInfo probe_wav_reading_ltc(const std::filesystem::path& path) {
  media::WavInfo info = media::probe_wav(path);
  if (info.time_reference || info.channels <= 0 || info.sr <= 0) return info;
  const auto found =
      find_ltc(media::read_channels(path, CAMERA_SR, info.channels, LTC_SCAN_SECONDS), CAMERA_SR);
  // The scan runs at CAMERA_SR, but the reference is computed with the file's own rate.
  if (!found.empty()) info.time_reference = ltc_time_reference(found.front().reading, info.sr);
  return info;
}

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
  const bool looked = recorded == LTC_AUTO;
  // A missing mode counts as not having looked: it passes under LTC_OFF, and under LTC_AUTO gives
  // a reason that shows なし as the mode.
  if (looked == (mode == LTC_AUTO)) return std::nullopt;
  return "LTC の読み取り設定が違う（cache: " + recorded.value_or("なし") + "）";
}

}  // namespace tavel::analysis
