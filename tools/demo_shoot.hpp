// The demo shoot as planned: what happens in every take, in the clip's own
// seconds and in recorder samples. Every random choice is made while
// planning (demo_plan.hpp and the shoot kinds of demo_kinds.hpp); the writers
// of the picture, the sound, the sheet and truth.json only render the plan.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo_files.hpp"
#include "demo_ladder.hpp"
#include "demo_mis_jam.hpp"

namespace demo {

namespace fs = std::filesystem;

// 23.976 fps: one frame lasts exactly 2002 samples at 48 kHz, so every clip
// start lies on a whole sample of the recorder's clock.
constexpr int SR = 48000;
constexpr int FPS_NUM = 24000;
constexpr int FPS_DEN = 1001;
constexpr int TIMEBASE = 24;
constexpr std::int64_t SAMPLES_PER_FRAME = std::int64_t{SR} * FPS_DEN / FPS_NUM;
constexpr double FPS = static_cast<double>(FPS_NUM) / FPS_DEN;

constexpr std::int64_t SECONDS_PER_DAY = 24 * 3600;

struct Options {
  fs::path out;
  int clips = 5;
  // Clip lengths spread evenly from the first clip's to the last one's.
  double seconds = 8.0;
  double last_seconds = 8.0;
  int width = 640;
  int height = 360;
  std::uint64_t seed = 1;
  // The shoot of hard cases: clips cycle through every Condition.
  bool hard = false;
  // The shoot of severity ladders: one clip per rung of demo::ladder_rungs.
  bool ladder = false;
  // The shoot a benchmark of the analysis stands on (demo_kinds.hpp).
  bool bench = false;
  // B camera clips whose timecode comes as sound (LTC).
  bool ltc = false;
  // Every recorder WAV without LTC an eight-track poly WAV (POLY_TRACKS).
  bool poly = false;
  // Recorders fed the set's LTC on a track beside a header of their own,
  // mis-set clock (demo_kinds.hpp).
  bool recorder_ltc = false;
  // A project at this rate (23.976 or 25) holding clips at other rates
  // instead of the demo (demo_kinds.hpp).
  std::optional<double> mixed_rates;
  // The shoot of mis-jammed recorders instead of the demo (demo_mis_jam.hpp).
  std::optional<demo::MisJamTable> mis_jam;
  // The shoot of takes filmed by several cameras instead of the demo (demo_kinds.hpp).
  bool multicam = false;
};

// splitmix64: the same numbers on every platform and standard library, which
// the std distributions do not promise.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int integer(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  double gauss() {
    const double u1 = std::max(uniform(), 1e-300);
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
  }

 private:
  std::uint64_t state_;
};

enum class Band { left, right, top };

// How a take was shot. Everything but `clean` is a way real footage makes the
// slate hard to find; --hard cycles through them all.
// `no_tail_slate` is not among them: the --bench shoot cuts some takes that way.
enum class Condition { clean, shake, low_light, walk_out, second_sticks, slate_only, no_tail_slate };

// What the script supervisor writes about one take.
struct Take {
  std::string cut;
  int number = 1;
  std::string judge;
  std::string memo1, memo2, memo3, notes;
};

// LTC that a clip's camera hears on its second channel.
struct CameraLtc {
  // The label at the clip's first sample: its true start timecode, unless the
  // box disagrees with the camera's own clock by `frames_off`.
  std::string timecode;
  int frames_off = 0;
  double level_db = -18.0;
  // Silent until the box is plugged in, this long after the camera rolled.
  double starts_s = 0.0;
};

// How another camera of a take sees the set than the take's A camera does:
// from the other side (the picture mirrored, left and right bands swapped),
// or from beside it through another body's colours.
enum class View { mirrored, graded };

// A clip of another camera on a take shot by several (--multicam). It is
// planned as a copy of the take's A clip with the board's moves and claps
// at its own clip seconds, and hears the A clip's scene on the take's one
// recording, which only the A clip writes.
struct Angle {
  int primary = 0;  // index of the take's A clip
  // This clip's frame minus the A clip's frame at the same moment: the
  // true offset, whatever the timecodes say.
  std::int64_t offset_frames = 0;
  // Its timecode counts this many frames ahead of the time of day (a
  // camera jammed wrong); 0 for a jammed camera.
  int tc_frames_off = 0;
  View view = View::mirrored;
  std::uint64_t noise_seed = 0;  // of the camera's own hiss
};

// What happens in one take, in the clip's own seconds and in recorder samples.
struct Clip {
  int index = 0;
  int day = 1;
  std::string key;  // A001C003: what the sheet writes
  fs::path path;    // relative to the project folder
  int frames = 0;
  bool has_tc = true;
  // The picture's rate: 23.976, or 29.97 for the drop-frame LTC clip.
  int fps_num = FPS_NUM, fps_den = FPS_DEN;
  bool drop_frame = false;
  std::int64_t start_frame = 0;  // time of day in frames at the clip's timebase
  std::string timecode;
  std::optional<CameraLtc> camera_ltc;
  Band exit_band = Band::left;
  Band enter_band = Band::right;
  double head_clap_s = 0;
  double leave_s = 0;  // the board starts moving out
  double leave_duration_s = 0;
  double enter_s = 0;  // the board starts moving in
  double enter_duration_s = 0;
  double tail_clap_s = 0;
  Condition condition = Condition::clean;
  bool tail_slate = true;               // the board comes back at the tail
  std::optional<double> second_clap_s;  // second sticks
  std::optional<double> walk_out_s;     // the actor starts walking out of frame
  Band walk_out_band = Band::right;
  double shake_phase = 0;          // phases of the hand-held wander
  std::optional<demo::Rung> rung;  // a rung of a severity ladder

  std::string wav_key;  // T003
  fs::path wav_path;
  std::int64_t preroll_samples = 0;  // recorder rolls this long before the camera
  std::int64_t postroll_samples = 0;
  std::uint64_t sound_seed = 0;
  // The recorder writes LTC on a second track and no time reference.
  bool wav_ltc = false;
  bool wav_poly = false;  // eight tracks named in an iXML chunk (POLY_TRACKS)
  // With wav_ltc: the header states a time reference after all, of the
  // recorder's own clock, this far from the time of day.
  std::optional<std::int64_t> wav_clock_off_samples;
  // With wav_ltc: the recording is split one file per track, the scene in
  // wav_path ("…_Tr1.WAV") and the LTC in split_ltc_path ("…_Tr2.WAV").
  bool wav_split = false;

  bool in_sheet = true;
  bool sheet_names_wav = false;
  Take take;

  // --multicam: the camera's letter ("A", "B", "C"), the take group it
  // belongs to ("C1-1"; none for a clip that overlaps no other), and how it
  // differs from the group's A clip.
  std::string camera;
  std::optional<std::string> take_group;
  std::optional<Angle> angle;
  // The sheet names this clip on the row of clip `row_of` ("A001C002/B001C002")
  // instead of on a row of its own.
  std::optional<int> row_of;

  // Frame counts of a 29.97 clip are multiples of 5, so these are exact.
  std::int64_t samples_of(std::int64_t clip_frames) const { return clip_frames * SR * fps_den / fps_num; }
  std::int64_t camera_samples() const { return samples_of(frames); }
  std::int64_t camera_start_sample() const { return samples_of(start_frame); }
  std::int64_t time_reference() const { return camera_start_sample() - preroll_samples; }
  std::int64_t wav_samples() const { return preroll_samples + camera_samples() + postroll_samples; }
  double fps() const { return static_cast<double>(fps_num) / fps_den; }
  double duration_s() const { return static_cast<double>(frames) * fps_den / fps_num; }
};

// A sheet row for a clip whose file never reached the project.
struct OrphanRow {
  std::string key;
  Take take;
  int after_clip = 0;  // shot after this clip, and written after its row
};

// A recording that is no clip's own: a second recorder in another room,
// rolling over one take from well before it to well after. It covers the
// take on the time-of-day line without hearing any of it.
struct OtherRecording {
  fs::path path;
  int day = 1;
  int over_clip = 0;  // index of the take it rolls over
  std::int64_t time_reference = 0;
  std::int64_t samples = 0;
  std::uint64_t sound_seed = 0;
};

struct Plan {
  Options options;
  // The project's rate, which truth.json's offsets in sequence frames count.
  int fps_num = FPS_NUM, fps_den = FPS_DEN;
  std::vector<Clip> clips;
  OrphanRow orphan;
  fs::path sheet_path;
  std::optional<OtherRecording> other_recording;  // --bench
};

// The frame count as HH:MM:SS:FF at 23.976 fps (timebase 24).
std::string timecode_text(std::int64_t frames);

// A timecode label: the frame count at `timebase`, with the SMPTE numbers
// of drop-frame timecode skipped (2 at the start of every minute but each
// tenth, at 30).
struct Label {
  int hours, minutes, seconds, frames;
  bool drop;
};

Label label_of(std::int64_t count, int timebase, bool drop);
std::string label_text(const Label& l);

const char* condition_name(Condition condition);
const char* band_name(Band band);

inline double to_ms(double seconds) { return std::round(seconds * 1000) / 1000; }

// Pixels: an even number near `value`, at least 2.
int even(double value);

// The shooting date of `day` (1 or 2).
std::string date_text(int day);

}  // namespace demo
