// Checking a WAV's placement against the camera's own sound, window by
// window along the take: short stretches of camera sound are aligned with
// the WAV around the position the placement implies, a line through the
// offsets that agree gives the offset at the clip's head and the recorder's
// clock drift, and the verdict says whether the sound confirms the
// placement, contradicts it with confidence, or cannot tell. When the
// windows cannot agree on where the take lies (a short take has two, each
// too short to be sure on its own), the whole take is the evidence, with the
// waveform sync's measure and threshold.
//
// Pure functions of sample arrays; the WAV is reached through a reader
// function, so the caller decides how (and how much of it) to decode.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/tuning.hpp"

namespace tavel::analysis {

// Verdicts of the check.
inline constexpr std::string_view CHECK_VERIFIED = "verified";
inline constexpr std::string_view CHECK_MISMATCH = "mismatch";
inline constexpr std::string_view CHECK_UNCHECKED = "unchecked";

// Why a check could not tell.
inline constexpr std::string_view UNCHECKED_NO_SOUND = "no_camera_sound";  // the clip has no sound stream
inline constexpr std::string_view UNCHECKED_QUIET = "quiet";          // every window below the level floor
inline constexpr std::string_view UNCHECKED_NO_PEAK = "no_peak";      // no window aligns with confidence
inline constexpr std::string_view UNCHECKED_AMBIGUOUS = "ambiguous";  // confident windows disagree
inline constexpr std::string_view UNCHECKED_WAV_UNREADABLE =
    "wav_unreadable";  // ffmpeg could not decode the WAV

// Length of one window of camera sound, seconds.
inline constexpr double CHECK_WINDOW_S = 4.0;
// Windows along a take: one per CHECK_WINDOW_SPACING_S of clip, at least
// CHECK_WINDOWS_MIN and at most CHECK_WINDOWS_MAX.
inline constexpr double CHECK_WINDOW_SPACING_S = 30.0;
inline constexpr std::size_t CHECK_WINDOWS_MIN = 3;
inline constexpr std::size_t CHECK_WINDOWS_MAX = 8;
// Camera windows quieter than this (RMS, dB re full scale) are not aligned.
inline constexpr double CHECK_LEVEL_MIN_DB = -50.0;
// Half-width of the lag search around the expected position: the near one
// first, the wide one only when the near one finds no confident peak.
inline constexpr double NEAR_SEARCH_S = 1.0;
inline constexpr double WIDE_SEARCH_S = 90.0;
// Windows searched widely (the loudest ones), and the rate of that search:
// coarse enough that a drifting clock does not smear a window's peak, and
// a quarter of the work.
inline constexpr std::size_t WIDE_WINDOWS = 3;
inline constexpr int WIDE_SR = 2000;
// When the windows cannot agree, the whole take is the evidence: its camera
// sound against the WAV stretch of the wide search, in one transform, with
// the waveform sync's measure and threshold. A take longer than this lends
// its middle: a transform of bounded size, and less smear from a drifting
// clock than the whole of a long take would give.
inline constexpr double WHOLE_TAKE_MAX_S = 120.0;
// Steepest drift a line through the offsets may have, parts per million.
inline constexpr double DRIFT_MAX_PPM = 1000.0;
// Clips shorter than this get no drift estimate.
inline constexpr double DRIFT_MIN_CLIP_S = 60.0;
// Agreeing windows needed for a drift estimate.
inline constexpr std::size_t DRIFT_MIN_WINDOWS = 3;

// One window of camera sound, seconds from the clip's first sample.
struct CheckWindow {
  double start_s = 0.0;
  double length_s = 0.0;

  bool operator==(const CheckWindow&) const = default;
};

// Where one window of camera sound lies on the WAV.
struct WindowOffset {
  double t_s = 0.0;       // the window's middle, seconds from the clip's first sample
  double offset_s = 0.0;  // WAV time minus camera time there
  double peak_ratio = 0.0;
};

// A stretch of the WAV at SYNC_SR whose first sample lies start_s seconds
// after the WAV's first sample.
struct WavStretch {
  double start_s = 0.0;
  std::vector<float> samples;
};
// Reads the WAV from start_s for length_s seconds; the reader keeps to the
// recording, so the stretch may start later and end sooner than asked. A
// stretch already in memory is handed out shared, never copied: around a
// long take it is tens of megabytes.
using SharedStretch = std::shared_ptr<const WavStretch>;
using StretchReader = std::function<SharedStretch(double start_s, double length_s)>;

// offset(t) = head_s + slope × t through the windows that agree.
struct OffsetLine {
  double head_s = 0.0;
  double slope = 0.0;                // seconds per second: ppm × 1e-6
  std::vector<std::size_t> members;  // indices of the windows on the line
};

// The outcome of one check.
struct SyncCheck {
  std::string status;                     // CHECK_VERIFIED, CHECK_MISMATCH or CHECK_UNCHECKED
  std::string reason;                     // why unchecked; empty otherwise
  std::optional<double> offset_s;         // WAV time of the clip's first sample by the sound
  std::size_t windows = 0;                // windows aligned
  std::size_t agreeing = 0;               // windows on the line
  std::optional<double> drift_ppm;        // positive when the recorder's clock runs fast
  std::optional<double> drift_end_ms;     // how far the sound has slipped at the clip's end
  std::optional<double> take_peak_ratio;  // when the whole take found the offset: its peak ratio
};

// Every constant of the check's own that can change a verdict; the
// alignment's measure and the camera's sound are sound_tuning's.
Tuning sync_check_tuning();

// The label of the check's method, derived from its tuning: an entry checked
// under another label is checked again. "check:4:1:90:2000:120" with the
// constants of this build.
std::string sync_check_key(const Tuning& tuning = sync_check_tuning());

// The windows for a clip of `duration_s` seconds, spread evenly from its
// first to its last sample.
std::vector<CheckWindow> check_windows(double duration_s);

// `x` at `from_sr` Hz brought to `to_sr` Hz, which must divide it, through a
// linear-phase low-pass filter, so that it lines up sample for sample with a
// recording resampled to `to_sr`.
std::vector<float> downsample(std::span<const float> x, int from_sr, int to_sr);

// Samples [first, first + count) of a signal, fewer where it ends first.
using SampleSource = std::function<std::vector<float>(std::size_t first, std::size_t count)>;

// A signal held whole, read as a SampleSource.
SampleSource source_of(std::span<const float> x);

// The camera's sound as check_sync hears it: `size` samples at SYNC_SR of
// which only the check_windows of its length are kept, silent in between.
// Only the windows are held, so a long take costs what its windows do.
struct CheckSound {
  std::size_t size = 0;
  std::vector<std::pair<std::size_t, std::vector<float>>> windows;  // first sample, samples

  bool empty() const { return size == 0; }
  // Samples [first, first + count): the windows' where they lie, else 0.
  std::vector<float> samples(std::size_t first, std::size_t count) const;
  SampleSource source() const;

  bool operator==(const CheckSound&) const = default;
};

// The camera's sound read at `sr` Hz (a multiple of SYNC_SR) brought down to
// SYNC_SR where check_sync looks at it: the same as downsample there, at a
// fraction of the work.
CheckSound check_sound(std::span<const float> x, int sr);

// downsample and check_sound of a signal of `size` samples that is read
// from `x` a piece at a time rather than held whole.
std::vector<float> downsample(const SampleSource& x, std::size_t size, int from_sr, int to_sr);
CheckSound check_sound(const SampleSource& x, std::size_t size, int sr);

// Aligns each window of `cam` (`size` samples at `sr`) with `wav` within
// ±search_s of where `expected_s` (WAV time of the camera's first sample)
// puts it. Windows below CHECK_LEVEL_MIN_DB or without enough WAV around
// them are left out; a peak outside the search range counts as no peak
// (ratio 0).
std::vector<WindowOffset> measure_windows(const SampleSource& cam, std::size_t size,
                                          const std::vector<CheckWindow>& windows, const WavStretch& wav,
                                          double expected_s, double search_s, int sr = SYNC_SR);

// The line through the most offsets that lie within `tolerance_s` of it, its
// slope within DRIFT_MAX_PPM, fitted by least squares to them. Nothing for
// no offsets.
std::optional<OffsetLine> fit_offsets(const std::vector<WindowOffset>& offsets, double tolerance_s);

// The verdict on offsets measured around `expected_s`: confident windows
// (peak ratio at least SYNC_PEAK_RATIO_MIN) on one line whose head lies
// within a frame of `expected_s` verify it; two or more on a line elsewhere,
// with none confidently at `expected_s`, contradict it.
SyncCheck judge_offsets(const std::vector<WindowOffset>& offsets, double expected_s, double frame_s,
                        double duration_s);

// The camera's whole sound at SYNC_SR, made only when it is needed.
using WholeSound = std::function<std::vector<float>()>;

// The whole check of a placement: `cam` is the clip's sound at SYNC_SR (at
// least where check_windows looks), `expected_s` the WAV time of its first
// sample by the placement, `frame_s` one sequence frame. Reads the WAV around
// the take once; when no window aligns with confidence there, reads once more
// for the wide search, whose windows, and when they cannot agree the whole
// take (`whole`, or `cam` when it is not given), look for the offset. `wide`
// false keeps to the near search.
SyncCheck check_sync(const CheckSound& cam, double expected_s, double frame_s, const StretchReader& read,
                     bool wide = true, const WholeSound& whole = {});
// The same for a sound held whole.
SyncCheck check_sync(std::span<const float> cam, double expected_s, double frame_s, const StretchReader& read,
                     bool wide = true, const WholeSound& whole = {});

// Aligns the whole take `cam` (at SYNC_SR; the middle WHOLE_TAKE_MAX_S of a
// longer one) with `wav` and gives the clip's offset on it, when the peak is
// confident and lies within ±search_s of `expected_s`.
std::optional<WindowOffset> align_whole_take(std::span<const float> cam, const WavStretch& wav,
                                             double expected_s, double search_s);

// A reader over a WAV already decoded whole at SYNC_SR.
StretchReader stretch_of(std::span<const float> wav);

}  // namespace tavel::analysis
