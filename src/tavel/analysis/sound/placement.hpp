// Where a clip's recorder WAV falls on the picture: by timecode when both
// sides carry it and it covers the take, else by the waveform; and what the
// check against the camera's own sound makes of a placement (a mismatch, the
// recorder's clock drift, a weak long take placed by its windows).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/sound/corroborate.hpp"
#include "tavel/analysis/sound/coverage.hpp"
#include "tavel/analysis/sound/sync_check.hpp"
#include "tavel/analysis/sync_record.hpp"
#include "tavel/media/probe.hpp"
#include "tavel/timing/timecode.hpp"

namespace tavel::analysis {

// How placements are checked against the camera's own sound.
struct SyncPolicy {
  bool check = true;      // off only to measure what the check costs
  bool trust_tc = false;  // keep the timecode's offset on a mismatch
  bool ltc = false;       // read LTC from the camera's sound (the clip's LTC stage)
};

// The sync of a named WAV and the notes of the attempt.
struct SyncOutcome {
  SyncRecord sync;
  std::vector<std::string> notes;
};

// Aligns the camera sound with the WAV; replaceable for tests.
using WaveformFn = std::function<CorroboratedSync(const media::VideoInfo&, const media::WavInfo&)>;
// corroborated_sync of both sounds read at SYNC_SR.
CorroboratedSync read_and_sync(const media::VideoInfo& video, const media::WavInfo& wav);

// Places a named WAV: by timecode when both sides carry one and it covers the
// take or part of it, else by waveform (a trusted alignment over the take or
// part of it); "unsynced" when neither places it. A clip without
// sound that timecode does not place is "unsynced" without reading anything.
// The clip's timecode is a time of day at its own rate; `in_frame` and
// `out_frame` are the take's in and out in sequence frames.
SyncOutcome compute_sync(const media::VideoInfo& video, const media::WavInfo& wav, std::int64_t in_frame,
                         std::int64_t out_frame, timing::Rate rate,
                         const WaveformFn& waveform = read_and_sync);

// A timecode placement (`sync`, offset set) after its check: on a mismatch
// the flag TC_WAVEFORM_MISMATCH and a note naming both offsets, and the
// sound's offset placed unless `trust_tc` is set or it covers less of the
// take (from `in_frame` to `out_frame`, sequence frames, on a WAV of
// `wav_frames`) than the timecode's; on drift of
// more than half a frame at the clip's end the flag DRIFT and a note.
struct CheckedSync {
  SyncRecord sync;
  SyncCheckRecord check;
  std::vector<std::string> flags;
  std::vector<std::string> notes;
};
CheckedSync settle_tc_check(const SyncRecord& sync, const SyncCheck& check, timing::Rate rate, bool trust_tc,
                            std::int64_t in_frame, std::int64_t out_frame, std::int64_t wav_frames);

// The drift of a waveform placement, and for a long take whose whole-take
// peak was too weak (`sync` "unsynced"; `check` made around that weak peak)
// the offset at the head from three or more windows that agree along a line,
// with a note.
CheckedSync settle_waveform_check(const SyncRecord& sync, const SyncCheck& check, timing::Rate rate,
                                  std::int64_t in_frame, std::int64_t out_frame, std::int64_t wav_frames);

// The flag AUDIO_PARTIAL and the note naming the seconds with recorder sound,
// when the placed WAV (`sync` with an offset) covers only part of `take`.
void note_partial(const SyncRecord& sync, FrameSpan take, std::int64_t wav_frames, timing::Rate rate,
                  std::vector<std::string>& flags, std::vector<std::string>& notes);

// The note and flag of a drift larger than half a frame at the clip's end.
void note_drift(const SyncCheckRecord& check, timing::Rate rate, std::vector<std::string>& flags,
                std::vector<std::string>& notes);

// Why an entry made under another sync trust must be analysed again: only
// entries whose check found a mismatch depend on the trust.
std::optional<std::string> trust_stale_reason(const Record& record, std::string_view trust);

// Why an entry whose sync was checked by another method (sync_check_key)
// must be analysed again; entries without a check never are.
std::optional<std::string> check_stale_reason(const Record& record);

// Why an entry whose named WAV was left off only because it did not cover
// the whole take must be analysed again: a WAV that covers part of the take
// is placed over that part now. The offset is read from the entry's note of
// the refusal; refusals of a WAV that reaches none of the take stand.
std::optional<std::string> partial_stale_reason(const Record& record);

}  // namespace tavel::analysis
