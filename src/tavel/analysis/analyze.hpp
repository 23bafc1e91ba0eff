// The analysis stage: for every clip a sheet row names (or the matcher adds)
// it reuses the clip's cache entry when that still describes the files, and
// otherwise analyses the clip on a pool of worker threads: probe, clap
// candidates in the camera sound, in and out points by the chosen judge, the
// WAV and its sync, and a new cache entry. Log lines come only from the
// calling thread; progress goes to an optional callback.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/analysis/audio.hpp"
#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/edge_motion.hpp"
#include "tavel/analysis/evidence.hpp"
#include "tavel/analysis/judge.hpp"
#include "tavel/analysis/shard.hpp"
#include "tavel/analysis/sync_check.hpp"
#include "tavel/analysis/sync_record.hpp"
#include "tavel/analysis/vision.hpp"
#include "tavel/intake/scan.hpp"
#include "tavel/media/probe.hpp"
#include "tavel/timing/timecode.hpp"
#include "tavel/util/log.hpp"

namespace tavel::analysis {

inline constexpr int WORKERS = 4;
inline constexpr std::array<std::string_view, 4> JUDGES = {"edge", "none", "api", "fused"};
inline constexpr std::string_view DEFAULT_JUDGE = "edge";
inline constexpr std::string_view FRAMES_DIRNAME = "frames";

// How placements are checked against the camera's own sound.
struct SyncPolicy {
  bool check = true;      // off only to measure what the check costs
  bool trust_tc = false;  // keep the timecode's offset on a mismatch
};

// Shares of one clip's progress, summing to 1.
struct ClipWeight {
  std::string_view phase;
  double weight;
};
inline constexpr std::array<ClipWeight, 4> CLIP_WEIGHTS = {
    {{"prep", 0.1}, {"head", 0.4}, {"tail", 0.4}, {"sync", 0.1}}};
// The weight of `phase`; 0 for a name that is not one of CLIP_WEIGHTS.
double clip_weight(std::string_view phase);

// The record the progress callback receives; always the same object, updated
// in place, so a receiver copies what it keeps.
struct AnalyzeProgress {
  std::int64_t reused = 0;       // clips whose entry is reused
  std::int64_t fresh_total = 0;  // clips to analyse in this run
  std::int64_t fresh_done = 0;   // clips whose analysis has finished
  double fresh_frac = 0.0;       // finished clips plus the fractions of those under way

  std::int64_t total() const { return reused + fresh_total; }
  // Reused clips count as done from the start.
  double done() const { return static_cast<double>(reused) + fresh_frac; }
};

struct AnalyzeSummary {
  std::vector<std::string> analyzed;  // sorted
  std::vector<std::string> skipped;   // in row order
  double elapsed_s = 0.0;
  std::int64_t vision_calls = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  // US dollars; absent for the judge "api" with a model without a price.
  std::optional<double> cost_usd = 0.0;
};

// Called with the driver's lock held, from worker threads and from the
// calling thread, never two at a time. A receiver that takes locks of its own
// takes them after this one.
using ProgressFn = std::function<void(const AnalyzeProgress&)>;
// One clip's fraction done, 0 to 1.
using ClipReport = std::function<void(double)>;

// Analysis was stopped from outside (the user pressed Ctrl-C); entries of the
// clips that had finished are saved, nothing else is.
class AnalyzeCancelled : public std::runtime_error {
 public:
  AnalyzeCancelled() : std::runtime_error("analysis cancelled") {}
};

// The facts of every WAV of the project, probed on first use. Shared by all
// workers of one run: the lock is held during a probe, so each WAV is probed
// at most once however many clips need it at the same moment.
class WavProbes {
 public:
  using ProbeFn = std::function<media::WavInfo(const std::filesystem::path&)>;

  // `paths` are sorted by path. `probe` is replaceable for tests.
  explicit WavProbes(std::vector<std::filesystem::path> paths, ProbeFn probe = media::probe_wav);

  const std::vector<std::filesystem::path>& paths() const { return paths_; }
  media::WavInfo get(const std::filesystem::path& path);
  // get of every path, in paths() order.
  std::vector<media::WavInfo> all();

 private:
  std::vector<std::filesystem::path> paths_;
  ProbeFn probe_;
  std::mutex mutex_;  // guards known_, and is held during a probe
  std::map<std::filesystem::path, media::WavInfo> known_;
};

// The progress of one clip through its phases. Used by the clip's worker
// thread only (the picture reads call back on that thread too).
class ClipProgress {
 public:
  explicit ClipProgress(ClipReport report = {}) : report_(std::move(report)) {}

  bool on() const { return static_cast<bool>(report_); }
  // The phase is complete: its whole weight is added.
  void finish(std::string_view phase);
  // A callback of (seconds done, seconds in total) for the phase under way.
  ReadProgress within(std::string_view phase);
  // The same for one read that does the work of several phases, and their
  // completion, reported once.
  ReadProgress within(std::initializer_list<std::string_view> phases);
  void finish(std::initializer_list<std::string_view> phases);

  double fraction() const { return std::min(1.0, base_ + current_); }

 private:
  void report() const;

  ClipReport report_;
  double base_ = 0.0;
  double current_ = 0.0;
};

// How one clip's in and out points are decided: a picture judge ("edge" or
// "fused"), or `detect` with the judge object (none: sound alone).
struct ClipJudge {
  std::string_view picture = "edge";  // empty: decided by `detect`
  Judge* object = nullptr;
};

// The judge label stored in the cache: analyzer_key() for "edge",
// fused_analyzer_key() for "fused", else the name, followed by ":" and the
// model for judges other than "none".
std::string analyzer_name(std::string_view judge_name, const std::optional<std::string>& model);

// The sync of a named WAV and the notes of the attempt.
struct SyncOutcome {
  SyncRecord sync;
  std::vector<std::string> notes;
};

// Aligns the camera sound with the WAV; replaceable for tests.
using WaveformFn = std::function<WaveSync(const media::VideoInfo&, const media::WavInfo&)>;
// waveform_sync of both sounds read at SYNC_SR.
WaveSync read_and_sync(const media::VideoInfo& video, const media::WavInfo& wav);

// Places a named WAV: by timecode when both sides carry one and it covers the
// take, else by waveform; "unsynced" when neither places it. A clip without
// sound that timecode does not place is "unsynced" without reading anything.
SyncOutcome compute_sync(const media::VideoInfo& video, const media::WavInfo& wav, std::int64_t in_frame,
                         std::int64_t out_frame, timing::Rate rate,
                         const WaveformFn& waveform = read_and_sync);

// A timecode placement (`sync`, offset set) after its check: on a mismatch
// the flag TC_WAVEFORM_MISMATCH and a note naming both offsets, and the
// sound's offset placed unless `trust_tc` is set or it does not cover the
// take (from `in_frame` to `out_frame` on a WAV of `wav_frames`); on drift of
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

// The note and flag of a drift larger than half a frame at the clip's end.
void note_drift(const SyncCheckRecord& check, timing::Rate rate, std::vector<std::string>& flags,
                std::vector<std::string>& notes);

// Why an entry made under another sync trust must be analysed again: only
// entries whose check found a mismatch depend on the trust.
std::optional<std::string> trust_stale_reason(const Record& record, std::string_view trust);

// Grey reads made ahead of the judge, each handed out once to the judge
// that asks for exactly its window; any other window is read when asked.
class GreyReads {
 public:
  void add(const ReadWindow& window, FrameStack frames);
  std::optional<FrameStack> take(const ReadWindow& window);
  bool empty() const { return reads_.empty(); }

 private:
  std::vector<std::pair<ReadWindow, FrameStack>> reads_;
};

// The scan function for detect_edge: serves the reads made `ahead` (reading
// any other window itself), reports the head and tail reads to `progress`
// (when someone listens) and keeps their frames and scores in `capture`.
ScanFunction scan_fn(const std::filesystem::path& clip, double clip_fps, const media::VideoInfo& video,
                     ClipProgress& progress, GreyReads& ahead, EvidenceCapture& capture);

// The frame reader for detect_fused, serving, reporting and keeping as scan_fn does.
FrameReader frame_reader(const std::filesystem::path& clip, ClipProgress& progress, GreyReads& ahead,
                         EvidenceCapture& capture);

// Analyses one clip on the calling thread, saves its cache entry and returns
// it. `wav` is the named WAV's path (absent when the row names none or names
// one the project does not hold); `audio_ref` is the row's 音声ファイル text.
Record analyze_clip(const std::string& clip, const std::filesystem::path& video,
                    const std::optional<std::filesystem::path>& wav, const std::string& audio_ref,
                    timing::Rate rate, ClipJudge judge, const std::string& label,
                    const std::filesystem::path& frames_dir, const std::filesystem::path& cache_dir,
                    WavProbes* probes = nullptr, const ClipReport& report = {},
                    const SyncPolicy& policy = {});

struct AnalyzeOptions {
  std::string judge_name = std::string(DEFAULT_JUDGE);
  std::string vision_model = std::string(DEFAULT_MODEL);
  bool force = false;
  int workers = WORKERS;
  // One of SYNC_TRUSTS.
  std::string sync_trust = std::string(DEFAULT_SYNC_TRUST);
  bool sync_check = true;
  // LTC_AUTO: read LTC from the clips' sound; LTC_OFF: never.
  std::string ltc = std::string(LTC_AUTO);
  // By default log lines go to standard output.
  Log log;
  ProgressFn progress;
  // Set from outside (a signal handler may set it) to stop the stage: clips
  // not yet started are dropped, running media tools are ended, and the
  // stage throws AnalyzeCancelled once the running clips have returned.
  const std::atomic<bool>* cancel = nullptr;
  // Only this shard's part of the clips is looked at (see shard.hpp); the
  // others are left to the processes of the other shards.
  std::optional<Shard> shard;
};

// The stage. Throws StopError with the user's message for a judge name not
// in JUDGES, a sync trust not in SYNC_TRUSTS, an unusable vision judge, and a clip whose analysis failed
// (after the other clips have finished and saved their entries); AnalyzeCancelled when `cancel` was set.
AnalyzeSummary analyze(const intake::Sources& sources, const std::filesystem::path& out, double fps,
                       const AnalyzeOptions& options = {});

}  // namespace tavel::analysis
