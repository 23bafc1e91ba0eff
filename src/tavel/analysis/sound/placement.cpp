/*
 * Decides where a recorder's WAV sits against a clip's take, and whether a stored decision still
 * holds. compute_sync makes the first placement, from timecode if that overlaps the take and
 * otherwise from the correlated sound. A SyncCheck is then folded in by settle_tc_check or
 * settle_waveform_check, which return a changed copy of the placement with flags and notes. The
 * stale-reason functions read a stored Record back and return a text when it should be rebuilt, or
 * nothing. They depend on what the earlier steps wrote: the check's key, the trust setting and
 * even the wording of two notes.
 */
#include "tavel/analysis/sound/placement.hpp"

#include <charconv>
#include <cmath>

#include "tavel/analysis/sound/autowav.hpp"
#include "tavel/timing/clip_time.hpp"
#include "tavel/util/errors.hpp"
#include "tavel/util/numbers.hpp"

namespace tavel::analysis {
namespace {

// Whether the WAV at `offset` has sound for any frame of the take.
bool overlaps(std::int64_t offset, std::int64_t in_frame, std::int64_t out_frame, std::int64_t wav_frames) {
  return covered_span({in_frame, out_frame}, offset, wav_frames).has_value();
}

std::string ratio_text(double ratio) { return std::isinf(ratio) ? "inf" : util::fixed(ratio, 1); }

// Two decimals are more than a clock's drift is known to.
std::optional<double> two_decimals(const std::optional<double>& value) {
  if (!value) return std::nullopt;
  // Ties go to the even digit: 0.125 becomes 12.5, then 12, and is stored as 0.12.
  return static_cast<double>(util::round_half_even(*value * 100.0)) / 100.0;
}

// "{frames}f ({seconds}s)" of an offset in sequence frames.
std::string offset_text(std::int64_t frames, timing::Rate rate) {
  // At 25 fps, 50 frames read "50f (2.000s)"; a negative offset keeps its sign in both parts.
  return std::to_string(frames) + "f (" + util::fixed(static_cast<double>(frames) / rate.fps(), 3) + "s)";
}

// Leaves trust and tc_offset_frames for the caller to fill, since they depend on the placement and
// not on the check alone.
SyncCheckRecord check_record(const SyncCheck& check, timing::Rate rate) {
  SyncCheckRecord c;
  c.status = check.status;
  c.reason = check.reason;
  c.windows = static_cast<std::int64_t>(check.windows);
  c.agreeing = static_cast<std::int64_t>(check.agreeing);
  // Stays absent when the check found no offset, and the settle functions test for that before
  // they move anything.
  if (check.offset_s) c.offset_frames = util::round_half_even(*check.offset_s * rate.fps());
  c.drift_ppm = two_decimals(check.drift_ppm);
  c.drift_end_ms = two_decimals(check.drift_end_ms);
  c.whole_take = check.take_peak_ratio.has_value();
  // Stored so that check_stale_reason can tell when an entry was checked by another method.
  c.key = sync_check_key();
  return c;
}

}  // namespace

// Both files are read at SYNC_SR so that one lag in samples means the same time in each. The
// camera goes first: swapping the arguments would turn the sign of the lag.
CorroboratedSync read_and_sync(const media::VideoInfo& video, const media::WavInfo& wav) {
  const auto cam = media::read_mono(video.path, SYNC_SR);
  const auto rec = media::read_mono(wav.path, SYNC_SR);
  return corroborated_sync(cam, rec, SYNC_SR);
}

// Calls `waveform` only when timecode gave no usable placement and the camera has audio. Each
// refusal on the way leaves a note, so an unsynced result still tells which routes were tried.
SyncOutcome compute_sync(const media::VideoInfo& video, const media::WavInfo& wav, std::int64_t in_frame,
                         std::int64_t out_frame, timing::Rate rate, const WaveformFn& waveform) {
  SyncOutcome result;
  const std::int64_t wav_frames = wav_length_frames(wav, rate);

  // Unreadable timecode text counts as none.
  if (const std::optional<double> exact = tc_offset_frames(video, wav, rate)) {
    // The offset is rounded to a whole frame while offset_s keeps the fraction: 100.4 frames at 25
    // fps give offset 100 and 4.016 s.
    const std::int64_t offset = util::round_half_even(*exact);
    // A WAV that covers part of the take is placed over that part.
    if (overlaps(offset, in_frame, out_frame, wav_frames)) {
      result.sync = {"tc", offset, tc_detail(wav, *exact, rate), *exact / rate.fps()};
      return result;
    }
    // partial_stale_reason finds this note by its opening up to "offset=" and parses the number
    // after it, so a change of wording here must be made there too.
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
  const CorroboratedSync found = waveform(video, wav);
  const WaveSync& ws = found.sync;
  const std::int64_t offset = util::round_half_even(ws.lag_s * rate.fps());
  std::string detail = "peak_ratio=" + ratio_text(ws.peak_ratio) + " (min " + min_text + ")";
  if (found.plain_r && ws.peak_ratio < SYNC_PEAK_RATIO_MIN) {
    detail += " plain_r=" + util::fixed(*found.plain_r, 2);
    result.notes.push_back("波形同期: ピーク比は " + min_text + " 未満だが、素の相互相関（r=" +
                           util::fixed(*found.plain_r, 2) + "）が同じずれを示すので信頼した");
  }
  if (found.trusted()) {
    if (overlaps(offset, in_frame, out_frame, wav_frames)) {
      result.sync = {"waveform", offset, detail, ws.lag_s};
      return result;
    }
    // Also parsed by partial_stale_reason; the text up to "offset=" must stay the same in both
    // places.
    result.notes.push_back("波形同期: WAV区間がクリップ区間を覆わない(offset=" + std::to_string(offset) +
                           "f)");
  }
  // The detail keeps the measured ratio, and settle_waveform_check carries it over if it places
  // the WAV after all.
  result.sync = {"unsynced", std::nullopt, detail};
  return result;
}

void note_drift(const SyncCheckRecord& check, timing::Rate rate, std::vector<std::string>& flags,
                std::vector<std::string>& notes) {
  if (!check.drift_ppm || !check.drift_end_ms) return;
  // 500 / fps is half a frame in milliseconds, 20 ms at 25 fps. Drift up to that, in either
  // direction, is not flagged.
  if (std::abs(*check.drift_end_ms) <= 500.0 / rate.fps()) return;
  flags.emplace_back(DRIFT);
  notes.push_back("録音機の時計のずれ " + util::fixed(*check.drift_ppm, 1) + " ppm: クリップの終わりで " +
                  util::fixed(*check.drift_end_ms, 1) + " ms ずれる");
}

void note_partial(const SyncRecord& sync, FrameSpan take, std::int64_t wav_frames, timing::Rate rate,
                  std::vector<std::string>& flags, std::vector<std::string>& notes) {
  if (!sync.offset_frames || covers_take(take, *sync.offset_frames, wav_frames)) return;
  const auto covered = covered_span(take, *sync.offset_frames, wav_frames);
  // A placement with no overlap at all gets no partial flag, as there is no span to name.
  if (!covered) return;
  flags.emplace_back(AUDIO_PARTIAL);
  notes.push_back(partial_note(take, *covered, rate));
}

CheckedSync settle_tc_check(const SyncRecord& sync, const SyncCheck& check, timing::Rate rate, bool trust_tc,
                            std::int64_t in_frame, std::int64_t out_frame, std::int64_t wav_frames) {
  CheckedSync out{sync, check_record(check, rate), {}, {}};
  // Taken before the mismatch branch, which may overwrite the placement's own offset with the
  // sound's.
  out.check.tc_offset_frames = sync.offset_frames;
  if (check.status == CHECK_MISMATCH && out.check.offset_frames && sync.offset_frames) {
    const std::int64_t sound = *out.check.offset_frames;
    // Records the setting and not the outcome: it says "waveform" even when coverage keeps the WAV
    // at its timecode position. trust_stale_reason compares it with the current setting.
    out.check.trust = trust_tc ? "tc" : "waveform";
    out.flags.emplace_back(TC_WAVEFORM_MISMATCH);
    std::string placed;
    if (trust_tc) {
      placed = "同期の信頼先が tc なので TC の位置のまま";
    } else if (covered_frames({in_frame, out_frame}, sound, wav_frames) <
               covered_frames({in_frame, out_frame}, *sync.offset_frames, wav_frames)) {
      // For a take of frames 0 to 99 and a 100-frame WAV, timecode offset 0 covers 100 frames and
      // sound offset 10 only 90, so the timecode position stays. Equal coverage goes to the sound.
      placed = "波形の位置では WAV が取りを覆わないので TC の位置のまま";
    } else {
      placed = "波形の位置に置いた";
      out.sync.offset_frames = sound;
      out.sync.offset_s = check.offset_s;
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
  // Tests check.status because the copy in out.check has just been cleared. An unsynced WAV is
  // placed only if enough windows agree and the offset gives the take some sound.
  if (sync.method == "unsynced" && check.status != CHECK_UNCHECKED && out.check.offset_frames &&
      check.agreeing >= DRIFT_MIN_WINDOWS &&
      overlaps(*out.check.offset_frames, in_frame, out_frame, wav_frames)) {
    out.sync = {"waveform", out.check.offset_frames, sync.detail, check.offset_s};
    out.notes.push_back("波形同期: 全体のピークは弱いが、" + std::to_string(check.agreeing) +
                        " 区間のずれが一本の直線に乗るので、その頭の位置 " +
                        std::to_string(*out.check.offset_frames) + "f に置いた");
  }
  note_drift(out.check, rate, out.flags, out.notes);
  return out;
}

std::optional<std::string> trust_stale_reason(const Record& record, std::string_view trust) {
  // The trust setting matters only to a mismatch, so changing it leaves other entries valid.
  if (!record.sync_check || record.sync_check->status != CHECK_MISMATCH) return std::nullopt;
  if (record.sync_check->trust == trust) return std::nullopt;
  return "同期の信頼先が違う（cache: " + record.sync_check->trust + "）";
}

std::optional<std::string> check_stale_reason(const Record& record) {
  if (!record.sync_check || record.sync_check->key == sync_check_key()) return std::nullopt;
  return "同期チェックの方法が違う（cache: " +
         (record.sync_check->key.empty() ? std::string("なし") : record.sync_check->key) + "）";
}

// Looks for entries left unplaced although the offset they refused does overlap the take. Entries
// with an offset, without a WAV or with wav_auto set are passed over.
std::optional<std::string> partial_stale_reason(const Record& record) {
  if (record.sync.offset_frames || !record.wav || record.wav_auto) return std::nullopt;
  std::optional<timing::Rate> entry_rate;
  try {
    entry_rate = timing::from_fps(record.fps);
  } catch (const StopError&) {
    return std::nullopt;  // an entry no build can use; its own reasons tell why
  }
  const timing::Rate rate = *entry_rate;
  const timing::ClipRate clip{record.video.fps_num, record.video.fps_den};
  // The slate's in and out points are in the clip's own frames, while the offset in the note is in
  // sequence frames, so they are converted first.
  const FrameSpan take{timing::sequence_frame(record.slate.in_frame, clip, rate),
                       timing::sequence_frame(record.slate.out_frame, clip, rate)};
  const std::int64_t wav_frames = wav_length_frames(*record.wav, rate);
  for (const std::string& note : record.notes) {
    for (const std::string_view refusal : {"TC同期: WAV区間がクリップ区間を覆わない(offset=",
                                           "波形同期: WAV区間がクリップ区間を覆わない(offset="}) {
      if (!note.starts_with(refusal)) continue;
      std::int64_t offset = 0;
      const char* from = note.data() + refusal.size();
      // Parsing stops at the first character that is not a digit: "-120f, wav=..." yields -120.
      // Text without a number, or one too large for 64 bits, is ignored.
      const auto [end, error] = std::from_chars(from, note.data() + note.size(), offset);
      if (error == std::errc() && end != from && overlaps(offset, take.in, take.out, wav_frames))
        return "WAV が取りの一部を覆う（その部分に置く）";
    }
  }
  return std::nullopt;
}

}  // namespace tavel::analysis
