// Linear timecode (LTC) carried as sound. A camera without a timecode input
// is often fed the set's timecode into one of its audio channels by a small
// sync box, and some recorders put it on a spare track. This module decides
// whether one channel carries LTC and, if it does, which timecode the
// channel's first sample has.
//
// Pure: it takes the samples of one channel (32-bit floats as ffmpeg decodes
// them) and returns a value; the decoding itself is libltc's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/analysis/tuning.hpp"
#include "tavel/timing/timecode.hpp"

namespace tavel::analysis {

// Below this sample rate one LTC bit (up to 2400 a second, two transitions
// each) spans too few samples to be read.
inline constexpr int LTC_MIN_SAMPLE_RATE = 16000;
// Frames that must decode one after another, numbers rising by one and
// starts one frame apart, before a channel counts as carrying LTC (about
// 0.4 s). Speech, music and tones never hold that many in sequence.
inline constexpr int LTC_MIN_RUN = 10;
// A channel whose level (LTC_LEVEL_QUANTILE of the filtered signal) stays
// below this, dB re full scale, is taken as silent and not decoded.
inline constexpr double LTC_SILENCE_DB = -70.0;
// The share of samples whose magnitude lies below the channel's level: LTC
// is a square-ish wave that sits at its peak level nearly all the time, and
// a clap or click that covers less than 1 % of the read does not set the gain.
inline constexpr double LTC_LEVEL_QUANTILE = 0.99;
// The level the signal is brought to before decoding: the decoder works on
// 8-bit samples, so LTC recorded at -40 dBFS would otherwise span about one
// step of them.
inline constexpr double LTC_DECODE_LEVEL = 0.5;
// The band kept before decoding (Hz): LTC's fundamental lies between 960 Hz
// (zeros at 24 fps) and 2400 Hz (ones at 30 fps); below the band sit hum and
// rumble that would shift the decoder's threshold, above it hiss.
inline constexpr double LTC_HIGH_PASS_HZ = 200.0;
inline constexpr double LTC_LOW_PASS_HZ = 9000.0;

// What a channel's LTC says.
struct LtcReading {
  // Timecode of the frame under way at the channel's first sample (the
  // nearest frame start), HH:MM:SS:FF, with ";" before the frames for
  // drop-frame timecode, as a container would state it.
  std::string timecode;
  // The standard rate nearest to the spacing of the frames: 23.976, 24, 25,
  // 29.97 or 30.
  timing::Rate rate;
  bool drop_frame = false;
  // Frames since midnight at the rate's timebase at the first sample, with
  // its fraction (drop-frame numbers skipped, as tc_to_frames counts).
  double start_frames = 0.0;
  // Sample at which the first frame that agrees with the reading starts:
  // 0 when the LTC runs from the start, later when it starts late.
  std::int64_t first_sample = 0;
  // Frames that agree with the reading (same line of numbers and starts).
  int frames = 0;
  // The channel's level as recorded (LTC_LEVEL_QUANTILE of the magnitudes),
  // dB re full scale.
  double level_db = 0.0;

  bool operator==(const LtcReading&) const = default;
};

// How much of the start of a clip's sound is looked at for LTC, seconds:
// enough for a box plugged in a few seconds late.
inline constexpr double LTC_SCAN_SECONDS = 10.0;
// Whether to look for LTC ("auto", the default) or not ("off").
inline constexpr std::string_view LTC_AUTO = "auto";
inline constexpr std::string_view LTC_OFF = "off";
inline constexpr std::array<std::string_view, 2> LTC_MODES = {LTC_AUTO, LTC_OFF};
// Container timecode and LTC further apart than this many frames disagree.
inline constexpr std::int64_t LTC_AGREE_FRAMES = 1;

// Reads the LTC of one channel of `sample_rate` Hz samples. `nominal_fps`,
// the frame rate of the clip when it is known, only helps the decoder lock
// on to the first frame; the rate of the reading is the LTC's own. Nothing
// when the channel carries no LTC: silence, other sound, fewer than
// LTC_MIN_RUN frames in sequence, or a sample rate below LTC_MIN_SAMPLE_RATE.
// Undecodable stretches (dropouts) are skipped; LTC that starts late is
// traced back to the first sample; the polarity does not matter.
std::optional<LtcReading> read_ltc(std::span<const float> samples, int sample_rate,
                                   std::optional<double> nominal_fps = std::nullopt);

// One channel of a recording that carries LTC; channels count from 1.
struct LtcChannel {
  int channel = 0;
  LtcReading reading;
};

// What a clip's record keeps of the LTC its camera heard.
struct CameraLtc {
  int channel = 0;       // of the clip's first audio stream, from 1
  std::string timecode;  // LtcReading::timecode
  double fps = 0.0;      // the LTC's rate
  bool drop_frame = false;
  double level_db = 0.0;
  double starts_s = 0.0;  // where the LTC starts in the clip
  // The clip's timecode is this one: its container states none.
  bool used = false;
  // LTC − container timecode in frames (ltc_minus_container), when the
  // container states one.
  std::optional<std::int64_t> container_diff_frames;

  bool operator==(const CameraLtc&) const = default;
};

// The record of `found` for a clip whose container states `container_tc`
// (nothing or empty: none).
CameraLtc camera_ltc(const LtcChannel& found, int sample_rate,
                     const std::optional<std::string>& container_tc);

// Where a clip's timecode came from, as the reports name it: "ltc",
// "container", or empty when it has none.
inline constexpr std::string_view TC_SOURCE_LTC = "ltc";
inline constexpr std::string_view TC_SOURCE_CONTAINER = "container";
std::string_view camera_tc_source(const std::optional<CameraLtc>& ltc,
                                  const std::optional<std::string>& timecode);

// Every channel that carries LTC, in channel order.
std::vector<LtcChannel> find_ltc(const std::vector<std::vector<float>>& channels, int sample_rate,
                                 std::optional<double> nominal_fps = std::nullopt);

// LTC − container timecode in frames at the LTC's timebase, both read as
// tc_to_frames reads them; nothing when the container's text is not a
// timecode.
std::optional<std::int64_t> ltc_minus_container(const LtcReading& ltc, std::string_view container_tc);

// Samples since midnight at the first sample of a `sample_rate` Hz recording
// whose LTC reads `ltc`: the time reference a Broadcast Wave header would
// state, on the clock of the LTC's rate (frames × sample_rate ÷ fps).
std::int64_t ltc_time_reference(const LtcReading& ltc, int sample_rate);

// Every constant a reading depends on (part of sound_tuning): the filter,
// the level, the run and the line its frames must keep, and what is read.
Tuning ltc_tuning();

}  // namespace tavel::analysis
