// Signal processing on mono sound: clap candidates ("onsets") in a camera
// clip's own sound, and the alignment of a recorder's WAV to that sound by
// generalised cross-correlation with phase transform (GCC-PHAT).
//
// Pure functions of sample arrays: they read no files and keep no state.
// Samples are 32-bit floats in [-1, 1] as media::read_mono delivers them; all
// arithmetic is done in doubles.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "tavel/analysis/tuning.hpp"

namespace tavel::analysis {

// Length and hop of one envelope window, seconds (windows do not overlap).
inline constexpr double ENV_WIN_S = 0.01;
// The stretch before a window that its level is compared with: 20 windows.
inline constexpr double PREV_WIN_S = 0.2;
// Smallest rise ratio that makes an onset.
inline constexpr double ONSET_RATIO_MIN = 6.0;
// Smallest window level, dB re full scale, that makes an onset.
inline constexpr double ONSET_LEVEL_MIN_DB = -50.0;
// Two onsets closer than this (30 windows or fewer) are one clap.
inline constexpr double ONSET_NMS_S = 0.3;
// Most onsets returned for one signal.
inline constexpr int ONSET_MAX = 64;
// Added to the preceding mean so that a rise out of digital silence has a
// finite ratio.
inline constexpr double ONSET_PREV_FLOOR = 1e-4;
// Added to a window's RMS before taking its level, so silence is -180 dB.
inline constexpr double LEVEL_FLOOR = 1e-9;

// Rate (Hz) at which a clip's own sound is read for its claps and the check.
inline constexpr int CAMERA_SR = 48000;
// Rate (Hz) at which camera sound and WAV are read for waveform sync.
inline constexpr int SYNC_SR = 8000;
// Smallest peak ratio at which an alignment is trusted (the callers apply it).
inline constexpr double SYNC_PEAK_RATIO_MIN = 5.0;
// Half-width of the zone around the correlation peak that the runner-up is
// not taken from.
inline constexpr double SYNC_EXCLUDE_S = 0.1;
// Keeps the phase transform finite in bins where either spectrum is zero.
inline constexpr double PHAT_EPSILON = 1e-12;
// Longest transform waveform_sync runs over the two whole sounds: its two
// half spectra hold 2^22 complex doubles each, 128 MiB together (the two
// sounds together some 17 minutes at SYNC_SR). Longer pairs are searched
// coarse then fine, below.
inline constexpr std::size_t SYNC_WHOLE_TAKE_MAX_LENGTH = std::size_t{1} << 23;
// Rate (Hz) of the coarse search over the whole of a longer pair.
inline constexpr int SYNC_COARSE_SR = 1000;
// Seconds of the camera's sound the fine search aligns at SYNC_SR (with the
// WAV under them, a transform of 2^22 samples), and the seconds of WAV it is
// given on either side of where the coarse lag puts them.
inline constexpr double SYNC_FINE_WINDOW_S = 240.0;
inline constexpr double SYNC_FINE_MARGIN_S = 1.0;
// Farthest the fine lag may lie from the coarse one and still agree: one and
// a half coarse samples (each lag rounds to its own grid).
inline constexpr double SYNC_COARSE_AGREE_S = 1.5 / SYNC_COARSE_SR;

// Every constant the sound's part of a decision depends on: the rate the
// camera's sound is read at, the claps found in it (which every judge pairs
// or counts), the waveform alignment (which places a WAV and chooses one)
// and the LTC readings (which give clips and WAVs their timecode).
Tuning sound_tuning();

// The key of the sound's tuning kept in each entry: empty with the values
// every entry was made with, so that such entries carry none.
std::string sound_key(const Tuning& tuning = sound_tuning());

// One clap candidate.
struct Onset {
  double t = 0.0;         // start of the window that holds the rise: index × ENV_WIN_S
  double ratio = 0.0;     // window level ÷ (mean level of the 0.2 s before it + ONSET_PREV_FLOOR)
  double level_db = 0.0;  // the window's RMS level, dB re full scale

  bool operator==(const Onset&) const = default;
};

// Where the camera's first sample falls on the WAV's time line.
struct WaveSync {
  // The camera starts lag_s seconds after the WAV starts; negative when the
  // camera started first.
  double lag_s = 0.0;
  // Correlation peak ÷ the highest value outside ±SYNC_EXCLUDE_S around it;
  // +infinity when nothing outside that zone is above zero.
  double peak_ratio = 0.0;

  bool operator==(const WaveSync&) const = default;
};

// RMS of each whole window of round(sr × win_s) samples (at least 1); the
// samples after the last whole window are ignored. Empty when the signal is
// shorter than one window.
std::vector<double> rms_envelope(std::span<const float> x, int sr, double win_s = ENV_WIN_S);

// rms_envelope of a signal that arrives a piece at a time: the same windows,
// summed in the same order, whatever size the pieces come in.
class RmsEnvelope {
 public:
  explicit RmsEnvelope(int sr, double win_s = ENV_WIN_S);
  void feed(std::span<const float> samples);
  const std::vector<double>& values() const { return values_; }

 private:
  std::size_t hop_;
  std::size_t in_window_ = 0;
  double sum_ = 0.0;
  std::vector<double> values_;
};

// Clap candidates of `x` (sampled at `sr` Hz), strongest ratio first, at most
// ONSET_MAX, no two within ONSET_NMS_S of each other. Candidates of exactly
// equal ratio come earliest first.
std::vector<Onset> find_onsets(std::span<const float> x, int sr);

// The same from the signal's rms_envelope at ENV_WIN_S.
std::vector<Onset> onsets_of_envelope(std::span<const double> env);

// How waveform_sync searches: the whole pair in one transform up to
// `whole_take_max`, coarse then fine beyond it.
struct SyncSearch {
  std::size_t whole_take_max = SYNC_WHOLE_TAKE_MAX_LENGTH;
  double fine_window_s = SYNC_FINE_WINDOW_S;
};

// GCC-PHAT alignment of the whole camera signal against the whole WAV, both at
// `sr` Hz. A WAV of inverted polarity aligns like an upright one.
//
// A pair whose transform would be longer than search.whole_take_max is
// searched in two looks instead, so that its memory stays bounded: a coarse
// GCC-PHAT of the two whole sounds brought down to SYNC_COARSE_SR (where
// `sr` is a multiple of it) gives a lag; a fine one at `sr` aligns
// search.fine_window_s of the camera's sound (the first of what the coarse
// lag puts over the WAV) with the WAV under it, SYNC_FINE_MARGIN_S more on
// either side. The result is the fine look's lag and peak ratio when the two
// lags agree within SYNC_COARSE_AGREE_S, else the fine lag with ratio 0,
// which no caller trusts.
//
// When either signal is empty, or when nothing correlates at all (digital
// silence on either side), there is no alignment to speak of: the result is
// lag 0 with peak ratio 0, which no caller trusts.
// Throws std::length_error when the two signals together are too long for one
// transform (more than 2^31 samples, some 74 hours at 8000 Hz), and
// std::invalid_argument for a rate that is not positive.
WaveSync waveform_sync(std::span<const float> cam, std::span<const float> wav, int sr = SYNC_SR,
                       const SyncSearch& search = {});

// The transform length in which waveform_sync correlates a pair of `total`
// samples together whole (the length it holds against the whole-pair
// limit): the smallest power of two of at least `total` (and at least 2).
// The peak ratio depends on it, so it stays a power of two even where a
// shorter transform would do.
std::size_t sync_transform_length(std::size_t total);

}  // namespace tavel::analysis
