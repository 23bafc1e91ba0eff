/*
 * Merges the read, slate and sync results of one clip into a single Record: notes and flags are
 * joined first, make builds the entry from them, and the remaining fields are filled in
 * afterwards.
 */
#include "tavel/analysis/clip/record.hpp"

#include <utility>

#include "tavel/analysis/sound/audio.hpp"

namespace tavel::analysis {

Record record_clip(const std::string& clip, timing::Rate rate, const ClipRead& read, ClipDecision decision,
                   ClipSync sync, const ClipRun& run) {
  const SlateResult& slate = decision.slate;
  std::vector<std::string> notes = read.notes;
  notes.insert(notes.end(), slate.notes.begin(), slate.notes.end());
  notes.insert(notes.end(), sync.notes.begin(), sync.notes.end());
  std::vector<std::string> flags = slate.flags;
  flags.insert(flags.end(), sync.flags.begin(), sync.flags.end());
  Record record = make(clip, run.label, rate.fps(), read.video, sync.wav, slate, sync.sync, std::move(flags),
                       std::move(notes), run.analyzed_at, run.elapsed_s, run.wav_auto, run.audio_wavs);
  // sync_clip leaves sync.wav empty when the named WAV cannot be probed, so the fingerprint is
  // taken from the bare path.
  if (sync.unreadable_wav) record.wav_fp = fingerprint(*sync.unreadable_wav);
  record.left_out_wavs = std::move(sync.left_out_wavs);
  record.sync_check = std::move(sync.check);
  record.evidence = std::move(decision.evidence);
  record.sound_key = sound_key();
  return record;
}

}  // namespace tavel::analysis
