#include "tavel/analysis/clip/recorder_claps.hpp"

#include <cmath>

#include "tavel/media/probe.hpp"

namespace tavel::analysis {

bool wants_recorder_claps(const SlateResult& slate) {
  if (!slate.fused || !slate.fused->sound) return false;
  const FusedRecord& f = *slate.fused;
  return (f.head && !f.in_s) || (f.tail && !f.out_s);
}

std::vector<Onset> recorder_claps(const ClipSync& sync, double duration_s, timing::Rate rate) {
  if (!sync.wav || !sync.sync.offset_frames || !(rate.fps() > 0) || !(duration_s > 0)) return {};
  // Frame t of the clip sounds at t + offset on the WAV.
  const double offset_s = static_cast<double>(*sync.sync.offset_frames) / rate.fps();
  SharedStretch heard;
  try {
    heard = sync.whole_wav.empty() ? wav_reader(sync.wav->path)(offset_s, duration_s)
                                   : stretch_of(sync.whole_wav)(offset_s, duration_s);
  } catch (const media::MediaError&) {
    return {};  // a WAV that will not decode hears no clap; the take is not at fault
  }
  std::vector<Onset> claps = find_onsets(heard->samples, SYNC_SR);
  for (Onset& o : claps) o.t = std::round((heard->start_s + o.t - offset_s) * 1e4) / 1e4;
  return claps;
}

}  // namespace tavel::analysis
