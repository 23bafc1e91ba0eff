#include "tavel/analysis/clip/sound_picture.hpp"

#include <algorithm>
#include <memory>
#include <optional>

namespace tavel::analysis {

void add_clip_sound_picture(Evidence& evidence, const ClipRead& read, const ClipSync& sync,
                            const SlateResult& slate, timing::Rate rate) {
  const auto& early = read.early;
  auto holds = [](const WavStretch& have, double start_s, double length_s) {
    const double have_end = have.start_s + static_cast<double>(have.samples.size()) / SYNC_SR;
    return have.start_s <= std::max(0.0, start_s) && have_end >= start_s + length_s;
  };
  // The WAV is read from what is in memory when it can: the whole WAV of the
  // waveform step, the stretch the read brought in, or the one the check read.
  const StretchReader wav_window = [&](double start_s, double length_s) {
    if (!sync.whole_wav.empty()) return stretch_of(sync.whole_wav)(start_s, length_s);
    if (early && early->first == sync.wav->path && holds(*early->second, start_s, length_s))
      return early->second;
    if (sync.read_back && holds(*sync.read_back, start_s, length_s)) return sync.read_back;
    try {
      return wav_reader(sync.wav->path)(start_s, length_s);
    } catch (const media::MediaError&) {
      // A WAV that will not decode has no envelope to show; the clip is not at fault.
      return SharedStretch(std::make_shared<const WavStretch>());
    }
  };
  const std::optional<double> offset_s =
      sync.sync.offset_frames ? std::optional(static_cast<double>(*sync.sync.offset_frames) / rate.fps())
                              : std::nullopt;
  add_sound_picture(evidence, read.sound, read.onsets, static_cast<double>(slate.in_frame) / read.clip_fps,
                    sync.wav.has_value(), offset_s, wav_window);
}

}  // namespace tavel::analysis
