// make_demo_project: writes a small synthetic shoot whose answers are known.
//
//   make_demo_project <out_folder> [--clips N] [--seconds S | --seconds A-B] [--size WxH] [--seed K]
//                     [--hard | --ladder | --bench] [--ltc] [--mis-jam TAKES@JAMS]
//
// The shoot looks like a real one as far as the analysis can tell: camera
// clips at 23.976 fps in per-day folders, each opening on a striped board that
// is pulled out through an edge band shortly after a clap and pushed back in
// at the tail; recorder WAVs (48 kHz, 24-bit) whose Broadcast Wave time
// reference puts them around the clips on the time-of-day line and which hear
// the same claps; a script sheet with bilingual headings and Japanese memos.
// Some things are wrong on purpose, as on any set: one clip carries no
// timecode (so only its sound can place its WAV), one clip is missing from the
// sheet, and one sheet row names a clip whose file never arrived.
//
// With --hard the clips cycle through the ways real footage hides a slate:
// a hand-held camera (drift and jitter), low light (a dim, worn board under
// sensor noise), an actor walking out of frame near the end of a take with no
// tail slate, second sticks (two claps), and a short clip that holds only the
// slate; clean takes are in the cycle too.
//
// --seconds A-B spreads the clips' lengths evenly from A (the first clip) to B
// (the last).
//
// With --bench the shoot is one a benchmark of the analysis can stand on: 6
// full-HD takes of 30 s to 3 min, every third one cut without a tail slate
// (the board never comes back), and a second recorder, in another room,
// rolling over the third take, so that two WAVs cover its timecode and only
// the waveform correlation tells the take's own recording; the rest is the
// default shoot.
//
// With --ladder each clip is one rung of a severity ladder (demo_ladder.hpp):
// light, board contrast, noise, grain, compression, shake, motion blur, a slow
// exit, a hand over the board and an exit through a corner, each made worse
// alone while the rest stay at their base setting, so a judge's breaking point
// can be read off per condition.
//
// With --ltc a B camera without a timecode input joins on day 2, fed the
// set's timecode as sound (LTC) on its second channel: at a usual level, from
// a box plugged in late, at -40 dBFS, and at 29.97 fps drop-frame (that clip's
// picture runs at 29.97 too). One more B clip has container timecode and LTC
// that disagree by three frames, and one recorder WAV carries LTC on its
// second track instead of a time reference in its header.
//
// truth.json at the top of the folder says, per clip, when the board really
// leaves and enters, where the camera's first sample falls on its WAV, and
// which WAV that is, so end-to-end tests can compare the analysis with it.
//
// Every file is one ffmpeg run (the sound is computed here and piped in), so a
// default project takes a second or two.

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "demo_ladder.hpp"
#include "demo_mis_jam.hpp"
#include "ltc_signal.hpp"
#include "tavel/media/process.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr const char* GENERATOR = "make_demo_project";
constexpr const char* TRUTH_FILE = "truth.json";

// 23.976 fps: one frame lasts exactly 2002 samples at 48 kHz, so every clip
// start lies on a whole sample of the recorder's clock.
constexpr int SR = 48000;
constexpr int FPS_NUM = 24000;
constexpr int FPS_DEN = 1001;
constexpr int TIMEBASE = 24;
constexpr std::int64_t SAMPLES_PER_FRAME = std::int64_t{SR} * FPS_DEN / FPS_NUM;
constexpr double FPS = static_cast<double>(FPS_NUM) / FPS_DEN;

// The board leaves by 1.9 s and the edge judge wants its band still for up
// to 3 s after the move; only then may the board come back (2.4-2.8 s before
// the end, so the tail has its own stillness). Shorter clips would show the
// board returning inside the head's quiet window.
constexpr double MIN_SECONDS = 8.0;
constexpr double MAX_SECONDS = 300.0;
constexpr int MIN_CLIPS = 3;  // one clip each for timecode, waveform and "not in the sheet"
constexpr int MAX_CLIPS = 100;
constexpr int MIN_WIDTH = 160;
constexpr int MIN_HEIGHT = 90;
constexpr int MAX_WIDTH = 7680;
constexpr int MAX_HEIGHT = 4320;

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
  // The shoot a benchmark of the analysis stands on (see the top of the file).
  bool bench = false;
  // B camera clips whose timecode comes as sound (LTC).
  bool ltc = false;
  // The shoot of mis-jammed recorders instead of the demo (demo_mis_jam.hpp).
  std::optional<demo::MisJamTable> mis_jam;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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

constexpr Condition CONDITIONS[] = {Condition::clean,    Condition::shake,         Condition::low_light,
                                    Condition::walk_out, Condition::second_sticks, Condition::slate_only};

const char* condition_name(Condition condition) {
  switch (condition) {
    case Condition::clean:
      return "clean";
    case Condition::shake:
      return "shake";
    case Condition::low_light:
      return "low_light";
    case Condition::walk_out:
      return "walk_out";
    case Condition::second_sticks:
      return "second_sticks";
    case Condition::slate_only:
      return "slate_only";
    case Condition::no_tail_slate:
      return "no_tail_slate";
  }
  return "?";
}

// A slate-only clip: the board is clapped, pulled out, and the camera cuts.
constexpr double SLATE_ONLY_SECONDS = 3.0;
// Ladder clips are clapped late enough that an in point at the clip's start
// is wrong, and leave room for a board that takes 2 s to leave within the
// first 30 %; they are small, as the judges read 320 pixels wide anyway.
constexpr double LADDER_SECONDS = 16.0;
constexpr double LADDER_CLAP_FROM_S = 2.0;
constexpr int LADDER_WIDTH = 320;
constexpr int LADDER_HEIGHT = 180;
// Clips of the hard shoot are longer, so that second sticks still leave
// within the first 30 % of the take.
constexpr double HARD_SECONDS = 12.0;
// Second sticks: the board is clapped again this long after the first clap.
constexpr double SECOND_STICKS_GAP_S = 1.5;
// Hand-held shake: the picture is cut from a canvas this much larger on
// every side (share of the width), and wanders inside that margin.
constexpr double SHAKE_MARGIN = 0.04;
// Low light: grey levels are scaled by this around black, then noise of
// this standard deviation (grey levels) is added to every pixel.
constexpr double LOW_LIGHT_GAIN = 0.35;
constexpr double LOW_LIGHT_NOISE_SIGMA = 10.0;

const char* band_name(Band band) {
  switch (band) {
    case Band::left:
      return "left";
    case Band::right:
      return "right";
    case Band::top:
      return "top";
  }
  return "?";
}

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

  bool in_sheet = true;
  bool sheet_names_wav = false;
  Take take;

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
  std::vector<Clip> clips;
  OrphanRow orphan;
  fs::path sheet_path;
  std::optional<OtherRecording> other_recording;  // --bench
};

std::string timecode_text(std::int64_t frames) {
  const std::int64_t ff = frames % TIMEBASE;
  const std::int64_t total_s = frames / TIMEBASE;
  return fmt::format("{:02}:{:02}:{:02}:{:02}", total_s / 3600, total_s / 60 % 60, total_s % 60, ff);
}

// A timecode label: the frame count at `timebase`, with the SMPTE numbers
// of drop-frame timecode skipped (2 at the start of every minute but each
// tenth, at 30).
struct Label {
  int hours, minutes, seconds, frames;
  bool drop;
};

Label label_of(std::int64_t count, int timebase, bool drop) {
  if (drop) {
    const std::int64_t per_ten_minutes = 17982, per_minute = 1798;
    const std::int64_t tens = count / per_ten_minutes, rest = count % per_ten_minutes;
    count += 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / per_minute));
  }
  const std::int64_t total_s = count / timebase;
  return {static_cast<int>(total_s / 3600 % 24), static_cast<int>(total_s / 60 % 60),
          static_cast<int>(total_s % 60), static_cast<int>(count % timebase), drop};
}

std::string label_text(const Label& l) {
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", l.hours, l.minutes, l.seconds, l.drop ? ';' : ':', l.frames);
}

double to_ms(double seconds) { return std::round(seconds * 1000) / 1000; }

int even(double value) { return std::max(2, static_cast<int>(std::lround(value / 2.0)) * 2); }

std::string date_text(int day) { return fmt::format("2026-12-{:02}", 13 + day); }

// ---------------------------------------------------------------------------
// Planning: every random choice is made here, from the seed, before any file
// is written; the writers below only render the plan.

const char* const MEMO1[] = {
    "引き。二人が窓辺へ歩く", "寄り。手元のアップ",         "切り返し。台詞あり",
    "インサート。時計",       "バストショット。電話を取る", "ロング。廊下を去る",
};
const char* const MEMO2_RETAKE[] = {"T1より歩きを遅く", "台詞の間を詰める", "フォーカス送りを早めに"};
const char* const NG_NOTES[] = {"台詞かみ", "フレームに影", "車の音が入った"};

// Reshapes a clean take into one shot under `condition`. Its random draws
// come after the clean ones, so a plan without --hard stays as it was.
void plan_condition(Clip& c, Condition condition, Rng& rng) {
  const auto ms = [&](double lo, double hi) { return rng.integer(int(lo * 1000), int(hi * 1000)) / 1000.0; };
  c.condition = condition;
  switch (condition) {
    case Condition::clean:
    case Condition::low_light:
      break;
    case Condition::shake:
      c.shake_phase = ms(0.0, 6.283);
      break;
    case Condition::walk_out: {
      c.tail_slate = false;
      const double s = std::floor(c.duration_s() * 1000) / 1000;
      c.walk_out_s = to_ms(s - 3.6 - ms(0.0, 0.4));
      c.walk_out_band = rng.integer(0, 1) == 0 ? Band::left : Band::right;
      break;
    }
    case Condition::second_sticks:
      c.second_clap_s = to_ms(c.head_clap_s + SECOND_STICKS_GAP_S);
      c.leave_s = to_ms(*c.second_clap_s + ms(0.2, 0.4));
      break;
    case Condition::no_tail_slate:
      c.tail_slate = false;
      break;
    case Condition::slate_only:
      c.tail_slate = false;
      c.frames = static_cast<int>(std::lround(SLATE_ONLY_SECONDS * FPS));
      c.head_clap_s = ms(0.6, 0.9);
      c.leave_s = to_ms(c.head_clap_s + ms(0.2, 0.4));
      break;
  }
  if (!c.tail_slate) {
    // Never seen: the board stays out once it has left.
    c.enter_s = c.duration_s() + 10.0;
    c.tail_clap_s = 0;
  }
}

// Reshapes a clean take into the rung of a severity ladder: clapped later,
// the board taking as long to leave and to come in as the rung says.
void plan_rung(Clip& c, const demo::Rung& rung, Rng& rng) {
  const auto ms = [&](double lo, double hi) { return rng.integer(int(lo * 1000), int(hi * 1000)) / 1000.0; };
  c.rung = rung;
  c.shake_phase = ms(0.0, 6.283);
  const double move = rung.severity.move_s;
  const double s = std::floor(c.duration_s() * 1000) / 1000;
  c.head_clap_s = to_ms(LADDER_CLAP_FROM_S + ms(0.0, 0.4));
  c.leave_s = to_ms(c.head_clap_s + ms(0.2, 0.4));
  c.leave_duration_s = move;
  c.enter_duration_s = move;
  c.enter_s = to_ms(s - 2.05 - move - ms(0.0, 0.4));
  c.tail_clap_s = to_ms(c.enter_s + move + ms(0.3, 0.6));
  c.tail_slate = rung.severity.tail_slate;
  if (!c.tail_slate) c.enter_s = c.duration_s() + 10.0;
  if (!rung.severity.head_slate) c.leave_s = -1.0 - move;  // gone before the camera rolls
  if (rung.severity.walker_height > 0) {
    c.walk_out_s = to_ms(ms(0.3, 0.8));
    c.walk_out_band = rng.integer(0, 1) == 0 ? Band::left : Band::right;
    if (rung.severity.bang) c.head_clap_s = to_ms(*c.walk_out_s - 0.2);
  }
}

// The board and the claps of a clean take.
void plan_take(Clip& c, Rng& rng) {
  const Band bands[] = {Band::left, Band::right, Band::top};
  c.exit_band = bands[rng.integer(0, 2)];
  c.enter_band = bands[rng.integer(0, 2)];
  // Whole milliseconds keep truth.json readable; the claps still fall
  // on whole samples.
  const auto ms = [&](double lo, double hi) { return rng.integer(int(lo * 1000), int(hi * 1000)) / 1000.0; };
  const double s = std::floor(c.duration_s() * 1000) / 1000;
  c.head_clap_s = ms(0.7, 1.1);
  c.leave_s = to_ms(c.head_clap_s + ms(0.2, 0.4));
  c.leave_duration_s = ms(0.30, 0.45);
  c.enter_s = to_ms(s - 2.4 - ms(0.0, 0.4));
  c.enter_duration_s = ms(0.30, 0.45);
  c.tail_clap_s = to_ms(c.enter_s + c.enter_duration_s + ms(0.3, 0.6));
}

// The recorder's WAV around the clip.
void plan_recording(Clip& c, int index, Rng& rng) {
  c.wav_key = fmt::format("T{:03}", index + 1);
  c.wav_path = fs::path("audio") / fmt::format("Day{}", c.day) / (c.wav_key + ".WAV");
  // A whole number of frames plus 600 samples: off the frame grid (so
  // rounding is tested) and a multiple of 6 samples, so the lag is exact
  // at the 8 kHz of the waveform sync too.
  c.preroll_samples = rng.integer(8, 20) * 3 * SAMPLES_PER_FRAME + 600;
  c.postroll_samples = rng.integer(4000, 12000) * 6;
  c.sound_seed = rng.next();
}

// The --bench shoot: every third take is cut without a tail slate, and the
// third take (it has timecode, and no WAV named in the sheet) is covered by a
// second recording too.
constexpr int BENCH_CLIPS = 6;
constexpr double BENCH_SECONDS = 30.0;
constexpr double BENCH_LAST_SECONDS = 180.0;
constexpr int BENCH_WIDTH = 1920;
constexpr int BENCH_HEIGHT = 1080;
constexpr int BENCH_OTHER_RECORDING_CLIP = 2;

bool bench_without_tail_slate(int index) { return index % 3 == 1; }

// The other room's recorder starts 20-30 s before the take and stops 10-20 s
// after it: inside the minute or more between takes, so it covers no other.
OtherRecording plan_other_recording(const Clip& c, Rng& rng) {
  OtherRecording r;
  r.path = fs::path("audio") / fmt::format("Day{}", c.day) / "ROOM2_001.WAV";
  r.day = c.day;
  r.over_clip = c.index;
  const std::int64_t before = rng.integer(20, 30) * std::int64_t{SR} + rng.integer(0, SR - 1);
  const std::int64_t after = rng.integer(10, 20) * std::int64_t{SR} + rng.integer(0, SR - 1);
  r.time_reference = c.camera_start_sample() - before;
  r.samples = before + c.camera_samples() + after;
  r.sound_seed = rng.next();
  return r;
}

// The B camera of --ltc, shot on day 2 after the A camera's last take.
struct BClip {
  bool container_tc;
  bool camera_ltc;
  double level_db;
  double starts_s;
  bool drop_frame_2997;
  int frames_off;
  bool wav_ltc;
};
constexpr BClip B_CLIPS[] = {
    {false, true, -18.0, 0.0, false, 0, false},  // LTC instead of container timecode
    {false, true, -18.0, 1.5, false, 0, false},  // the box plugged in late
    {false, true, -40.0, 0.0, false, 0, false},  // a quiet feed
    {false, true, -18.0, 0.0, true, 0, false},   // 29.97 drop-frame
    {true, true, -18.0, 0.0, false, 3, false},   // container timecode and LTC disagree
    {true, false, 0.0, 0.0, false, 0, true},     // the recorder's WAV carries the LTC
};

void plan_b_camera(Plan& plan, Rng& rng) {
  std::int64_t free_from = 0;  // samples since midnight
  for (const Clip& c : plan.clips)
    free_from = std::max(free_from, c.camera_start_sample() + c.camera_samples());
  int k = 0;
  for (const BClip& b : B_CLIPS) {
    Clip c;
    c.index = static_cast<int>(plan.clips.size());
    c.day = 2;
    c.key = fmt::format("B002C{:03}", ++k);
    c.path = fs::path("Day2") / fmt::format("{}_261215_R2CD.mov", c.key);
    if (b.drop_frame_2997) {
      c.fps_num = 30000;
      c.drop_frame = true;
    }
    const int timebase = b.drop_frame_2997 ? 30 : TIMEBASE;
    // Whole frames; at 29.97 multiples of 5, which last whole samples.
    const int step = b.drop_frame_2997 ? 5 : 1;
    c.frames = static_cast<int>(std::lround(plan.options.seconds * c.fps() / step)) * step;
    const std::int64_t gap = (rng.integer(60, 180) + 1) * std::int64_t{SR};
    c.start_frame =
        ((free_from + gap) * c.fps_num / (std::int64_t{SR} * c.fps_den) / step + rng.integer(0, 5)) * step;
    c.timecode = label_text(label_of(c.start_frame, timebase, c.drop_frame));
    c.has_tc = b.container_tc;
    free_from = c.camera_start_sample() + c.camera_samples();
    plan_take(c, rng);
    plan_recording(c, c.index, rng);
    c.wav_ltc = b.wav_ltc;
    if (b.camera_ltc) {
      c.camera_ltc = CameraLtc{label_text(label_of(c.start_frame + b.frames_off, timebase, c.drop_frame)),
                               b.frames_off, b.level_db, b.starts_s};
    }
    plan.clips.push_back(c);
  }
}

Plan make_plan(const Options& options) {
  Plan plan;
  plan.options = options;
  Rng rng(options.seed * 0x2545f4914f6cdd1dULL + 0x1234567ULL);

  const int n = options.clips;
  const int day1_count = (n + 1) / 2;
  // Lengths spread evenly from the first clip's to the last one's.
  const auto frames_of = [&](int i) {
    const double seconds =
        n > 1 ? options.seconds + (options.last_seconds - options.seconds) * i / (n - 1) : options.seconds;
    return static_cast<int>(std::lround(seconds * FPS));
  };

  // The clip without timecode names its WAV in the sheet, so that only the
  // sound can place it; the last clip is the one missing from the sheet.
  const int no_tc_index = 1;
  const int not_in_sheet_index = n - 1;

  std::int64_t day_clock = 0;
  int clip_in_day = 0;
  for (int i = 0; i < n; ++i) {
    Clip c;
    c.index = i;
    c.day = i < day1_count ? 1 : 2;
    if (i == 0 || i == day1_count) {
      clip_in_day = 0;
      // Day 2 is shot later in the day than day 1 ends, so no recording of
      // one day lies over a clip of the other on the time-of-day line.
      const std::int64_t base = c.day == 1 ? (9 * 3600 + 30 * 60) : (13 * 3600 + 10 * 60);
      day_clock = std::max(base * TIMEBASE, day_clock + 600 * TIMEBASE) + rng.integer(0, 59) * TIMEBASE;
    }
    ++clip_in_day;
    c.key = fmt::format("A{:03}C{:03}", c.day, clip_in_day);
    c.path = fs::path(fmt::format("Day{}", c.day)) /
             fmt::format("{}_2612{:02}_R{}AB.mov", c.key, 13 + c.day, c.day);
    c.frames = frames_of(i);
    c.has_tc = i != no_tc_index;
    c.start_frame = day_clock + rng.integer(0, TIMEBASE - 1);
    c.timecode = timecode_text(c.start_frame);
    day_clock = c.start_frame + c.frames + rng.integer(60, 180) * TIMEBASE;

    plan_take(c, rng);
    if (options.hard) plan_condition(c, CONDITIONS[i % std::size(CONDITIONS)], rng);
    if (options.bench && bench_without_tail_slate(i)) plan_condition(c, Condition::no_tail_slate, rng);
    if (options.ladder) plan_rung(c, demo::ladder_rungs().at(i), rng);

    plan_recording(c, i, rng);

    c.in_sheet = i != not_in_sheet_index;
    c.sheet_names_wav = i <= 1;
    plan.clips.push_back(c);
  }
  // Its own random numbers, so that the A camera's shoot stays as it was.
  Rng b_rng(options.seed * 0x9e3779b97f4a7c15ULL + 0x17c);
  if (options.ltc) plan_b_camera(plan, b_rng);
  if (options.bench) {
    Rng other_rng(options.seed * 0xd1b54a32d192ed03ULL + 0x2b0);
    plan.other_recording = plan_other_recording(plan.clips.at(BENCH_OTHER_RECORDING_CLIP), other_rng);
  }
  for (const Clip& c : plan.clips) {
    if (c.camera_start_sample() + c.camera_samples() >= SECONDS_PER_DAY * SAMPLES_PER_FRAME * TIMEBASE) {
      throw UsageError("the shoot would run past midnight; use fewer or shorter clips");
    }
  }

  // Cuts of one to three takes in shooting order; the take whose file never
  // arrived was shot last on day 1, right after the clip before it.
  plan.orphan.key = fmt::format("A001C{:03}", day1_count + 1);
  plan.orphan.after_clip = day1_count - 1;
  int cut = 0, takes_in_cut = 0, number = 0;
  const auto next_take = [&] {
    if (number == takes_in_cut) {
      ++cut;
      number = 0;
      takes_in_cut = rng.integer(1, 3);
    }
    ++number;
    Take t;
    t.cut = fmt::format("C{}", cut);
    t.number = number;
    t.judge = number == takes_in_cut ? "OK" : (rng.integer(0, 2) == 0 ? "KEEP" : "NG");
    t.memo1 = MEMO1[(cut - 1) % std::size(MEMO1)];
    if (number > 1) t.memo2 = MEMO2_RETAKE[(cut + number) % std::size(MEMO2_RETAKE)];
    if (rng.integer(0, 3) == 0) t.memo3 = "音: 遠くで工事音";
    if (t.judge == "NG") t.notes = NG_NOTES[(cut + number) % std::size(NG_NOTES)];
    return t;
  };
  for (Clip& c : plan.clips) {
    c.take = next_take();
    if (!c.has_tc) c.take.notes = "カメラのTC設定漏れ";
    if (c.index == plan.orphan.after_clip) {
      plan.orphan.take = next_take();
      plan.orphan.take.notes = "素材未着（カード未コピー）";
    }
  }

  plan.sheet_path = fs::path("sheet") / "記録表_DEMO.xlsx";
  return plan;
}

// ---------------------------------------------------------------------------
// Sound. The scene is one signal on the recorder's time line; the camera
// hears a stretch of it (quieter, with its own hiss) and the recorder all of
// it, so claps, room tone and voices line up exactly at the true offset.

void add_clap(std::vector<float>& x, std::int64_t at, Rng& rng, double amplitude) {
  const std::int64_t length = SR * 8 / 100;
  for (std::int64_t k = 0; k < length && at + k < static_cast<std::int64_t>(x.size()); ++k) {
    if (at + k < 0) continue;
    const double envelope = std::exp(-static_cast<double>(k) / (0.012 * SR));
    x[at + k] += static_cast<float>(amplitude * envelope * std::clamp(rng.gauss(), -3.0, 3.0) / 3.0);
  }
}

// Voices with slow attacks, so that nothing but the claps looks like a clap.
void add_voice(std::vector<float>& x, std::int64_t from, std::int64_t to, Rng& rng) {
  std::int64_t at = from;
  while (at < to) {
    const std::int64_t length = static_cast<std::int64_t>(rng.range(0.6, 1.4) * SR);
    const double f0 = rng.range(110.0, 220.0);
    const double ramp = 0.15 * SR;
    for (std::int64_t k = 0; k < length && at + k < to; ++k) {
      const double t = static_cast<double>(k) / SR;
      const double edge = std::min({1.0, k / ramp, (length - k) / ramp});
      const double env = 0.5 - 0.5 * std::cos(M_PI * std::max(0.0, edge));
      const double vibrato = 1.0 + 0.03 * std::sin(2 * M_PI * 5.0 * t);
      const double phase = 2 * M_PI * f0 * vibrato * t;
      const double v = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase);
      x[at + k] += static_cast<float>(0.02 * env * v);
    }
    at += length + static_cast<std::int64_t>(rng.range(0.3, 0.8) * SR);
  }
}

// Room tone: low-passed noise around -45 dBFS (0.0018 / sqrt(1 - 0.95^2)).
std::vector<float> room_tone(std::int64_t samples, Rng& rng) {
  std::vector<float> x(static_cast<std::size_t>(samples));
  double state = 0.0;
  for (auto& v : x) {
    state = 0.95 * state + 0.0018 * rng.gauss();
    v = static_cast<float>(state);
  }
  return x;
}

std::vector<float> scene_sound(const Clip& c) {
  Rng rng(c.sound_seed);
  std::vector<float> x = room_tone(c.wav_samples(), rng);
  const auto at = [&](double camera_s) { return c.preroll_samples + std::llround(camera_s * SR); };
  if (!c.rung || c.rung->severity.head_slate || c.rung->severity.bang)
    add_clap(x, at(c.head_clap_s), rng, 0.8);
  if (c.second_clap_s) add_clap(x, at(*c.second_clap_s), rng, 0.8);
  if (c.tail_slate) add_clap(x, at(c.tail_clap_s), rng, 0.7);
  const double voice_end = c.tail_slate ? c.enter_s - 0.6 : c.duration_s() - 0.3;
  add_voice(x, at(c.leave_s + c.leave_duration_s + 0.8), at(voice_end), rng);
  return x;
}

// What the other room's recorder hears: its own tone and voices.
std::vector<float> other_room_sound(const OtherRecording& r) {
  Rng rng(r.sound_seed);
  std::vector<float> x = room_tone(r.samples, rng);
  add_voice(x, SR, r.samples - SR, rng);
  return x;
}

std::string float_bytes(const std::vector<float>& samples) {
  static_assert(sizeof(float) == 4);
  std::string bytes(samples.size() * 4, '\0');
  std::memcpy(bytes.data(), samples.data(), bytes.size());  // f32le: hosts here are little-endian
  return bytes;
}

// LTC from `label` at the first sample, `skip` samples into that frame.
std::vector<float> ltc_sound(const Label& label, double fps, double level_db, std::int64_t skip,
                             std::int64_t n) {
  tavel::tools::LtcSignal signal;
  signal.hours = label.hours;
  signal.minutes = label.minutes;
  signal.seconds = label.seconds;
  signal.frames = label.frames;
  signal.fps = fps;
  signal.drop_frame = label.drop;
  signal.sample_rate = SR;
  signal.level_db = level_db;
  auto x = tavel::tools::ltc_samples(signal, static_cast<std::size_t>(skip + n));
  x.erase(x.begin(), x.begin() + skip);
  return x;
}

// The camera's second channel: the LTC box's feed, silent until plugged in.
std::vector<float> camera_ltc_sound(const Clip& c) {
  const CameraLtc& ltc = *c.camera_ltc;
  const int timebase = c.drop_frame ? 30 : TIMEBASE;
  auto x = ltc_sound(label_of(c.start_frame + ltc.frames_off, timebase, c.drop_frame), c.fps(), ltc.level_db,
                     0, c.camera_samples());
  std::fill_n(x.begin(), std::min<std::int64_t>(std::llround(ltc.starts_s * SR), c.camera_samples()), 0.0f);
  return x;
}

std::string camera_sound(const Clip& c, const std::vector<float>& scene) {
  Rng rng(c.sound_seed ^ 0xcafef00dULL);
  const std::vector<float> ltc = c.camera_ltc ? camera_ltc_sound(c) : std::vector<float>();
  std::vector<float> stereo(static_cast<std::size_t>(c.camera_samples()) * 2);
  const double hiss = demo::camera_hiss(c.rung ? c.rung->severity : demo::Severity{});
  for (std::int64_t k = 0; k < c.camera_samples(); ++k) {
    const double s = 0.7 * scene[c.preroll_samples + k];
    stereo[2 * k] = static_cast<float>(s + hiss * rng.gauss());
    stereo[2 * k + 1] = static_cast<float>((ltc.empty() ? s : ltc[k]) + hiss * rng.gauss());
  }
  return float_bytes(stereo);
}

int wav_channels(const Clip& c) { return c.wav_ltc ? 2 : 1; }

// The recorder's LTC runs on its own clock, the time of day, from wherever
// in a frame the recording started.
std::vector<float> recorder_ltc_sound(const Clip& c) {
  const std::int64_t frame = c.time_reference() / SAMPLES_PER_FRAME;
  return ltc_sound(label_of(frame, TIMEBASE, false), FPS, -18.0,
                   c.time_reference() - frame * SAMPLES_PER_FRAME, c.wav_samples());
}

std::string recorder_sound(const Clip& c, std::vector<float> scene) {
  Rng rng(c.sound_seed ^ 0x5eed5eedULL);
  for (auto& v : scene) v = static_cast<float>(v + 0.0003 * rng.gauss());
  if (!c.wav_ltc) return float_bytes(scene);
  const auto ltc = recorder_ltc_sound(c);
  std::vector<float> stereo(scene.size() * 2);
  for (std::size_t k = 0; k < scene.size(); ++k) {
    stereo[2 * k] = scene[k];
    stereo[2 * k + 1] = ltc[k];
  }
  return float_bytes(stereo);
}

// ---------------------------------------------------------------------------
// Picture: a plain set (wall, floor, window), an actor drifting in the centre,
// and the board, all from ffmpeg's own sources.

struct Point {
  double x, y;
};

std::string num(double v) { return fmt::format("{:.4f}", v); }

// Where things stand, in pixels of the canvas the picture is cut from. The
// canvas is the frame plus `margin` on every side, a margin that only a
// hand-held take has: its picture wanders inside it.
struct Stage {
  int w = 0, h = 0;  // the frame
  int margin = 0;
  double corner = 0.0;  // share of the way to the nearest corner the board leaves by
  double inset = 0.03;  // how far in from its edge the board rests, share of the frame
  int board_w = 0, board_h = 0;
  int actor_w = 0, actor_h = 0;

  Stage(const Clip& c, int width, int height)
      : w(width),
        h(height),
        margin(c.rung                            ? demo::shake_margin(c.rung->severity)
               : c.condition == Condition::shake ? even(SHAKE_MARGIN * width)
                                                 : 0),
        corner(c.rung ? c.rung->severity.corner : 0.0),
        inset(c.rung ? c.rung->severity.rest_inset : 0.03),
        board_w(even(0.30 * width * board_scale(c))),
        board_h(even(0.40 * height * board_scale(c))),
        actor_w(even(0.094 * width * actor_scale(c))),
        actor_h(even(0.36 * height * actor_scale(c))) {}

  // The board's and the actor's size against their usual one.
  static double board_scale(const Clip& c) { return c.rung ? c.rung->severity.board_height / 0.40 : 1.0; }
  static double actor_scale(const Clip& c) {
    return c.rung && c.rung->severity.walker_height > 0 ? c.rung->severity.walker_height / 0.36 : 1.0;
  }

  int canvas_w() const { return w + 2 * margin; }
  int canvas_h() const { return h + 2 * margin; }

  // The board at rest near an edge of the frame.
  Point home(Band band) const {
    switch (band) {
      case Band::left:
        return {margin + std::round(inset * w), margin + std::round(0.26 * h)};
      case Band::right:
        return {margin + static_cast<double>(w - board_w) - std::round(inset * w),
                margin + std::round(0.26 * h)};
      case Band::top:
        return {margin + std::round(0.36 * w), margin + std::round(inset * h)};
    }
    return {0, 0};
  }
  // The board out of the picture, beyond the margin too.
  Point off(Band band) const {
    Point p = home(band);
    if (band == Band::left) p.x = -(board_w + 8.0);
    if (band == Band::right) p.x = canvas_w() + 8.0;
    if (band == Band::top) p.y = -(board_h + 8.0);
    // Through a corner: out along the other axis too, to the left for the
    // top band (its board rests left of centre) and to the top for the sides.
    if (band == Band::top) {
      p.x += corner * (-(board_w + 8.0) - p.x);
    } else {
      p.y += corner * (-(board_h + 8.0) - p.y);
    }
    return p;
  }
};

// One piece of a path in time: from `from` at t0 to `to` at t1 in a straight
// line; before t0 at `from`, after t1 at `to`.
struct Move {
  double t0, t1;
  double from, to;
};

// The position along moves in time order, and its ffmpeg expression in t.
double position(const std::vector<Move>& moves, double t) {
  for (const Move& m : moves) {
    if (t < m.t0) return m.from;
    if (t < m.t1) return m.from + (m.to - m.from) * (t - m.t0) / (m.t1 - m.t0);
  }
  return moves.back().to;
}

std::string position_expression(const std::vector<Move>& moves) {
  std::string expr = num(moves.back().to);
  for (auto m = moves.rbegin(); m != moves.rend(); ++m) {
    expr = fmt::format("if(lt(t,{t0}),{a},if(lt(t,{t1}),{a}+({b}-{a})*(t-{t0})/{d},{rest}))",
                       fmt::arg("t0", num(m->t0)), fmt::arg("t1", num(m->t1)), fmt::arg("a", num(m->from)),
                       fmt::arg("b", num(m->to)), fmt::arg("d", num(m->t1 - m->t0)), fmt::arg("rest", expr));
  }
  return expr;
}

// The board along one axis: at home near the exit edge until it leaves, out
// through that edge, hidden, then in through the entry edge to rest.
std::vector<Move> board_moves(const Clip& c, const Stage& stage, double Point::*axis) {
  const Point he = stage.home(c.exit_band), oe = stage.off(c.exit_band);
  const Point hi = stage.home(c.enter_band), oi = stage.off(c.enter_band);
  return {{c.leave_s, c.leave_s + c.leave_duration_s, he.*axis, oe.*axis},
          {c.leave_s + c.leave_duration_s, c.enter_s, oi.*axis, oi.*axis},  // hidden
          {c.enter_s, c.enter_s + c.enter_duration_s, oi.*axis, hi.*axis}};
}

// The hand-held wander of the frame inside the canvas: a slow drift and a
// jitter of a few pixels from frame to frame, always within the margin.
struct Wave {
  double amplitude;  // share of the margin
  double omega;      // radians per second
  double phase;
};

std::vector<Wave> shake_waves(const Clip& c, bool vertical) {
  const double p = c.shake_phase;
  if (!vertical) return {{0.45, 0.6, p}, {0.25, 7.3, 2 * p}, {0.2, 13.1, 3 * p}};
  return {{0.3, 0.45, p + 1}, {0.2, 8.9, p}, {0.15, 15.7, 2 * p}};
}

double shake_offset(const Clip& c, const Stage& stage, bool vertical, double t) {
  double v = stage.margin;
  for (const Wave& w : shake_waves(c, vertical))
    v += stage.margin * w.amplitude * std::sin(w.omega * t + w.phase);
  return std::floor(v);  // crop takes whole pixels
}

std::string shake_expression(const Clip& c, const Stage& stage, bool vertical) {
  std::string expr = std::to_string(stage.margin);
  for (const Wave& w : shake_waves(c, vertical)) {
    expr += fmt::format("+{}*sin({}*t+{})", num(stage.margin * w.amplitude), num(w.omega), num(w.phase));
  }
  return expr;
}

// The actor's horizontal place: drifting in the centre, and for a walk-out
// leaving through a side of the frame in one second.
std::string actor_expression(const Clip& c, const Stage& stage) {
  const double base = stage.margin + 0.39 * stage.w, swing = 0.094 * stage.w, phase = c.index * 1.3;
  const std::string drift = fmt::format("{}+{}*sin(t*0.9+{})", num(base), num(swing), num(phase));
  if (!c.walk_out_s) return drift;
  const double tw = *c.walk_out_s;
  const double from = base + swing * std::sin(tw * 0.9 + phase);
  const double to = c.walk_out_band == Band::left ? -(stage.actor_w + 8.0) : stage.canvas_w() + 8.0;
  const double walk_s = c.rung ? c.rung->severity.walker_s : 1.0;
  return fmt::format("if(lt(t,{tw}),{drift},{from}+({to}-{from})*min(1,(t-{tw}){per}))",
                     fmt::arg("tw", num(tw)), fmt::arg("drift", drift), fmt::arg("from", num(from)),
                     fmt::arg("to", num(to)),
                     fmt::arg("per", walk_s == 1.0 ? std::string() : "/" + num(walk_s)));
}

// Whether any pixel of the board is in the frame at clip time t.
bool board_visible(const Clip& c, const Stage& stage, double t) {
  const double bx = std::trunc(position(board_moves(c, stage, &Point::x), t));
  const double by = std::trunc(position(board_moves(c, stage, &Point::y), t));
  double fx = c.condition == Condition::shake ? shake_offset(c, stage, false, t) : 0.0;
  double fy = c.condition == Condition::shake ? shake_offset(c, stage, true, t) : 0.0;
  if (c.rung && stage.margin > 0) {
    const int n = static_cast<int>(std::lround(t * FPS));
    fx = demo::shake_offset(c.rung->severity, c.shake_phase, n, false);
    fy = demo::shake_offset(c.rung->severity, c.shake_phase, n, true);
  }
  return bx < fx + stage.w && bx + stage.board_w > fx && by < fy + stage.h && by + stage.board_h > fy;
}

// The first frame at or after `from` whose picture shows the board (or not):
// its time in the clip, or nothing.
std::optional<double> first_frame(const Clip& c, const Stage& stage, double from, bool visible) {
  for (int k = std::max(0, static_cast<int>(std::floor(from * c.fps()))); k < c.frames; ++k) {
    const double t = k / c.fps();
    if (t >= from && board_visible(c, stage, t) == visible) return t;
  }
  return std::nullopt;
}

std::string video_graph(const Clip& c, int w, int h) {
  const Stage stage(c, w, h);
  const int m = stage.margin, cw = stage.canvas_w(), ch = stage.canvas_h();
  const int bw = stage.board_w, bh = stage.board_h;
  const bool dim = c.condition == Condition::low_light;
  const demo::Severity* severity = c.rung ? &c.rung->severity : nullptr;
  const std::string rate = fmt::format("{}/{}", c.fps_num, c.fps_den);
  const std::string wall = c.day == 1 ? "0x46505a" : "0x5a5248";
  const int stripe = std::max(8, even(bw / 6.0));
  const int rule = std::max(2, even(bh / 72.0));

  std::string g;
  // The set and the board are drawn once and repeated: drawing them per
  // frame costs most of the generation time at full HD. The fps filter gives
  // the repeated frames their rate back.
  const std::string repeat = fmt::format("loop=loop=-1:size=1,setpts=N*{}/{}/TB", c.fps_den, c.fps_num);
  g += fmt::format("color=c={}:s={}x{}:r={},trim=end_frame=1", wall, cw, ch, rate);
  g += fmt::format(",drawbox=x=0:y={}:w={}:h={}:c=0x3a3026:t=fill", m + even(0.75 * h), cw,
                   ch - m - even(0.75 * h));
  g += fmt::format(",drawbox=x={}:y={}:w={}:h={}:c=0x9fb4c8:t=fill,{},fps={}[set];", m + even(0.656 * w),
                   m + even(0.11 * h), even(0.234 * w), even(0.30 * h), repeat, rate);
  // Diagonal stripes on the top quarter (the clapstick), ruled lines below;
  // a board in poor light is a worn one, greyer.
  const std::string stripes =
      severity ? demo::board_luma(*severity, stripe, even(bh / 7.0), rule)
               : fmt::format(
                     "if(lt(Y\\,H/4)\\,if(lt(mod(X+Y\\,{})\\,{})\\,{}\\,{})\\,if(lt(mod(Y\\,{})\\,{})\\,{}"
                     "\\,{}))",
                     stripe, stripe / 2, dim ? 200 : 235, dim ? 60 : 16, even(bh / 7.0), rule,
                     dim ? 170 : 190, dim ? 80 : 40);
  const std::string hand = severity ? demo::hand_filter(*severity, bw, bh) : "";
  g += fmt::format(
      "color=c=black:s={}x{}:r={},trim=end_frame=1,format=gray,geq=lum='{}',format=yuv420p,{}{}[board];", bw,
      bh, rate, stripes, hand.empty() ? "" : hand + ",", repeat);
  // The actor stays inside the centre region, away from every edge band,
  // unless the take has them walk out of frame.
  g += fmt::format("color=c=0xb07050:s={}x{}:r={}[actor];", stage.actor_w, stage.actor_h, rate);
  // A board with its own light is laid over the scene after the scene is lit.
  const bool board_lit = severity && severity->board_lit;
  // An actor taller than usual stands on the same floor.
  const int actor_y =
      stage.actor_scale(c) == 1.0 ? even(0.39 * h) : std::max(0, even(0.75 * h) - stage.actor_h);
  g += fmt::format("[set][actor]overlay=x='{}':y={}:eval=frame{};", actor_expression(c, stage), m + actor_y,
                   board_lit ? "," + demo::light_filter(*severity) + "[staged]" : "[staged]");
  const std::string board_x = position_expression(board_moves(c, stage, &Point::x));
  const std::string board_y = position_expression(board_moves(c, stage, &Point::y));
  if (severity) {
    const std::vector<demo::BoardMove> moves = {
        {c.leave_s, c.leave_s + c.leave_duration_s, c.exit_band != Band::top},
        {c.enter_s, c.enter_s + c.enter_duration_s, c.enter_band != Band::top}};
    g += demo::board_overlay(*severity, bw, bh, board_x, board_y, moves);
    g += fmt::format(",trim=end_frame={}", c.frames);
    const std::string shake = demo::shake_filter(*severity, c.shake_phase, w, h);
    if (!shake.empty()) g += "," + shake;
    g += "[framed];" + demo::sensor_filters(*severity, w, h, rate);
    return g;
  }
  g += fmt::format("[staged][board]overlay=x='{}':y='{}':eval=frame,trim=end_frame={}", board_x, board_y,
                   c.frames);
  if (c.condition == Condition::shake) {
    g += fmt::format(",crop=w={}:h={}:x='{}':y='{}':exact=1", w, h, shake_expression(c, stage, false),
                     shake_expression(c, stage, true));
  }
  if (dim) {
    // ffmpeg's noise filter draws from [-s, s] with a bell-shaped spread
    // whose standard deviation is about s / 2.
    g += fmt::format(",lutyuv=y='16+(val-16)*{}',noise=c0s={}:c0f=t", num(LOW_LIGHT_GAIN),
                     static_cast<int>(std::lround(2 * LOW_LIGHT_NOISE_SIGMA)));
  }
  return g;
}

// ---------------------------------------------------------------------------
// Writing the files.

struct Job {
  std::string what;  // relative path, for messages
  std::function<void()> run;
};

void run_ffmpeg(const std::vector<std::string>& args, std::string input, const std::string& what) {
  tavel::media::RunOptions options;
  options.input = std::move(input);
  tavel::media::ProcessResult result;
  try {
    result = tavel::media::run(args, options);
  } catch (const tavel::media::ToolNotFound& e) {
    throw std::runtime_error(
        fmt::format("cannot start ffmpeg ({}); install it (scripts/setup does)", e.what()));
  }
  if (result.exit_status != 0) {
    throw std::runtime_error(
        fmt::format("ffmpeg failed on {} (status {}): {}", what, result.exit_status, result.err));
  }
}

void write_clip(const Plan& plan, const Clip& c, const fs::path& root) {
  const auto scene = scene_sound(c);
  // With pipe:0 among its inputs ffmpeg reads no keys from standard input.
  std::vector<std::string> args = {
      "ffmpeg", "-v",    "error", "-y",
      "-f",     "lavfi", "-i",    video_graph(c, plan.options.width, plan.options.height)};
  const std::string crf = std::to_string(c.rung ? c.rung->severity.crf : 20);
  args.insert(args.end(), {"-f",   "f32le",     "-ar",       std::to_string(SR),
                           "-ac",  "2",         "-i",        "pipe:0",
                           "-map", "0:v",       "-map",      "1:a",
                           "-c:v", "libx264",   "-preset",   "ultrafast",
                           "-crf", crf,         "-pix_fmt",  "yuv420p",
                           "-c:a", "pcm_s24le", "-metadata", "reel_name=" + c.key.substr(0, 4)});
  if (c.has_tc) args.insert(args.end(), {"-timecode", c.timecode});
  args.push_back((root / c.path).string());
  run_ffmpeg(args, camera_sound(c, scene), c.path.string());
}

// How a recorder's WAV header places it on the day: absent for a recorder
// that writes LTC on a track instead (a plain WAV header).
struct RecorderHeader {
  std::int64_t time_reference = 0;  // samples since midnight
  int day = 1;
  std::string scene, take;
};

// A recorder's 24-bit WAV of `channels` interleaved float channels.
void write_recording(const fs::path& root, const fs::path& path, int channels,
                     const std::optional<RecorderHeader>& header, std::string samples) {
  std::vector<std::string> args = {"ffmpeg", "-v",
                                   "error",  "-y",
                                   "-f",     "f32le",
                                   "-ar",    std::to_string(SR),
                                   "-ac",    std::to_string(channels),
                                   "-i",     "pipe:0",
                                   "-c:a",   "pcm_s24le"};
  if (header) {
    const std::int64_t start_s = header->time_reference / SR;
    args.insert(
        args.end(),
        {"-write_bext", "1", "-metadata", fmt::format("time_reference={}", header->time_reference),
         "-metadata", "originator=DEMO-REC", "-metadata", "origination_date=" + date_text(header->day),
         "-metadata",
         fmt::format("origination_time={:02}:{:02}:{:02}", start_s / 3600, start_s / 60 % 60, start_s % 60),
         "-metadata", fmt::format("description=sSCENE={}\r\nsTAKE={}\r\n", header->scene, header->take)});
  }
  args.push_back((root / path).string());
  run_ffmpeg(args, std::move(samples), path.string());
}

void write_wav(const Clip& c, const fs::path& root) {
  const auto scene = scene_sound(c);
  std::optional<RecorderHeader> header;
  if (!c.wav_ltc)
    header = RecorderHeader{c.time_reference(), c.day, c.take.cut, std::to_string(c.take.number)};
  write_recording(root, c.wav_path, wav_channels(c), header, recorder_sound(c, scene));
}

void write_other_recording(const OtherRecording& r, const fs::path& root) {
  write_recording(root, r.path, 1, RecorderHeader{r.time_reference, r.day, "ROOM2", "1"},
                  float_bytes(other_room_sound(r)));
}

void check_xlsx(lxw_error error, const std::string& what) {
  if (error != LXW_NO_ERROR) {
    throw std::runtime_error(fmt::format("cannot write the sheet ({}): {}", what, lxw_strerror(error)));
  }
}

void write_sheet(const Plan& plan, const fs::path& root) {
  const fs::path path = root / plan.sheet_path;
  lxw_workbook* book = workbook_new(path.string().c_str());
  if (!book) throw std::runtime_error("cannot create the sheet " + path.string());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "SCRIPT");

  lxw_format* title = workbook_add_format(book);
  format_set_bold(title);
  format_set_font_size(title, 14);
  lxw_format* head = workbook_add_format(book);
  format_set_bold(head);
  format_set_text_wrap(head);
  format_set_bg_color(head, 0xDDE5F0);
  format_set_border(head, LXW_BORDER_THIN);
  format_set_align(head, LXW_ALIGN_CENTER);
  format_set_align(head, LXW_ALIGN_VERTICAL_CENTER);
  lxw_format* cell = workbook_add_format(book);
  format_set_border(cell, LXW_BORDER_THIN);
  format_set_text_wrap(cell);

  // A title and a date line above the headings, as real sheets have.
  worksheet_write_string(sheet, 0, 0, "DEMO 撮影 スクリプト表", title);
  worksheet_write_string(sheet, 1, 0, fmt::format("撮影日 {} / {}", date_text(1), date_text(2)).c_str(),
                         nullptr);

  const char* const headings[] = {
      "クリップ名 / Clip",  "カット / Cut",       "テイク / Take", "判定 / Judge", "音声ファイル\nAudio file",
      "メモ1_内容 / Memo1", "メモ2_違い / Memo2", "メモ3 / Memo3", "備考 / Notes"};
  const double widths[] = {18, 8, 8, 8, 12, 30, 24, 20, 26};
  const lxw_row_t head_row = 2;
  for (lxw_col_t col = 0; col < std::size(headings); ++col) {
    check_xlsx(worksheet_write_string(sheet, head_row, col, headings[col], head), "heading");
    worksheet_set_column(sheet, col, col, widths[col], nullptr);
  }
  worksheet_set_row(sheet, head_row, 32, nullptr);

  lxw_row_t row = head_row + 1;
  const auto write_row = [&](const std::string& key, const Take& t, const std::string& audio) {
    const std::string texts[] = {key, t.cut, "", t.judge, audio, t.memo1, t.memo2, t.memo3, t.notes};
    for (lxw_col_t col = 0; col < std::size(texts); ++col) {
      if (col == 2) {
        check_xlsx(worksheet_write_number(sheet, row, col, t.number, cell), "take");
      } else if (texts[col].empty()) {
        worksheet_write_blank(sheet, row, col, cell);
      } else {
        check_xlsx(worksheet_write_string(sheet, row, col, texts[col].c_str(), cell), "cell");
      }
    }
    ++row;
  };
  for (const Clip& c : plan.clips) {
    if (c.in_sheet) {
      write_row(c.key, c.take, c.sheet_names_wav ? c.wav_key : "");
    }
    if (c.index == plan.orphan.after_clip) {
      write_row(plan.orphan.key, plan.orphan.take, "");
    }
  }
  worksheet_freeze_panes(sheet, head_row + 1, 1);

  lxw_worksheet* other = workbook_add_worksheet(book, "連絡事項");
  worksheet_write_string(other, 0, 0, "2日目は午後から。Bカメ無し。", nullptr);

  check_xlsx(workbook_close(book), path.string());
}

ordered_json frame_time(std::optional<double> t) {
  return t ? ordered_json(std::round(*t * 1e6) / 1e6) : ordered_json(nullptr);
}

// How the analysis can place the clip's WAV: by both timecodes when the sheet
// names it ("tc"), by sound alone when the clip has no timecode ("waveform"),
// by the WAV's time span when the audio column is empty or the clip has no
// row ("tc_auto"), and when two recordings span the clip, by the one whose
// sound matches the clip's ("tc_auto+xcorr").
std::string sync_by(const Plan& plan, const Clip& c) {
  if (c.in_sheet && c.sheet_names_wav) return c.has_tc ? "tc" : "waveform";
  if (plan.other_recording && plan.other_recording->over_clip == c.index) return "tc_auto+xcorr";
  return "tc_auto";
}

// `complete` is false while the files are being written: a run that fails
// halfway still leaves the list of its files, so the next run may replace them.
ordered_json truth_json(const Plan& plan, bool complete) {
  ordered_json clips = ordered_json::array();
  for (const Clip& c : plan.clips) {
    const Stage stage(c, plan.options.width, plan.options.height);
    const double offset_s = static_cast<double>(c.preroll_samples) / SR;
    clips.push_back({
        {"clip", c.path.generic_string()},
        {"key", c.key},
        {"frames", c.frames},
        {"duration_s", c.duration_s()},
        {"timecode", c.has_tc ? ordered_json(c.timecode) : ordered_json(nullptr)},
        {"start_tc", c.timecode},
        // The board starts moving out through `exit_band` at in_s and is out of
        // the picture at gone_s; it starts moving in through `enter_band` at
        // out_s and rests from set_s.
        {"in_s", c.leave_s},
        {"gone_s", to_ms(c.leave_s + c.leave_duration_s)},
        {"out_s", c.enter_s},
        {"set_s", to_ms(c.enter_s + c.enter_duration_s)},
        {"exit_band", band_name(c.exit_band)},
        {"enter_band", band_name(c.enter_band)},
        {"head_clap_s", c.head_clap_s},
        {"tail_clap_s", c.tail_slate ? ordered_json(c.tail_clap_s) : ordered_json(nullptr)},
        // What the take's frames show, as a judge of in and out points is
        // measured against it: the first frame without any pixel of the
        // board after it leaves, and the first frame with one when it comes
        // back (none without a tail slate).
        {"condition", c.rung ? c.rung->condition : condition_name(c.condition)},
        // On a severity ladder: the rung (0 the mildest) and its value.
        {"rung", c.rung ? ordered_json(c.rung->index) : ordered_json(nullptr)},
        {"severity", c.rung ? ordered_json(c.rung->value) : ordered_json(nullptr)},
        {"second_clap_s", c.second_clap_s ? ordered_json(*c.second_clap_s) : ordered_json(nullptr)},
        {"board_gone_s", frame_time(first_frame(c, stage, c.leave_s, false))},
        {"tail_board_s", c.tail_slate ? frame_time(first_frame(c, stage, c.enter_s, true)) : nullptr},
        {"wav", c.wav_path.generic_string()},
        // The camera's first sample lies offset_s into the WAV: offset_samples
        // at 48 kHz, offset_frames (not rounded) at the clip's rate (23.976
        // fps but for the 29.97 B clip).
        {"wav_offset_s", offset_s},
        {"wav_offset_samples", c.preroll_samples},
        {"wav_offset_frames", offset_s * c.fps()},
        {"sync_by", sync_by(plan, c)},
        {"in_sheet", c.in_sheet},
        {"sheet_audio", c.in_sheet && c.sheet_names_wav ? c.wav_key : ""},
        {"cut", c.in_sheet ? c.take.cut : ""},
        {"take", c.in_sheet ? ordered_json(c.take.number) : ordered_json(nullptr)},
        {"judge", c.in_sheet ? c.take.judge : ""},
    });
    if (plan.options.ltc) {
      ordered_json& entry = clips.back();
      entry["clip_fps"] = fmt::format("{}/{}", c.fps_num, c.fps_den);
      // The LTC on the camera's second channel: the label it gives the
      // clip's first sample (where a frame starts), its rate, its level, and
      // how long the channel is silent before it.
      entry["ltc"] = c.camera_ltc ? ordered_json{{"channel", 2},
                                                 {"timecode", c.camera_ltc->timecode},
                                                 {"fps", fmt::format("{}/{}", c.fps_num, c.fps_den)},
                                                 {"drop_frame", c.drop_frame},
                                                 {"level_db", c.camera_ltc->level_db},
                                                 {"starts_s", c.camera_ltc->starts_s},
                                                 {"frames_off", c.camera_ltc->frames_off}}
                                  : ordered_json(nullptr);
    }
    if (plan.options.bench) {
      // Every recording whose span holds the whole clip, its own first: the
      // analysis picks `wav` among them by the waveform correlation, as only
      // that one hears the take.
      ordered_json covering = ordered_json::array({c.wav_path.generic_string()});
      const auto& other = plan.other_recording;
      if (other && other->over_clip == c.index) covering.push_back(other->path.generic_string());
      clips.back()["covering_wavs"] = covering;
    }
  }
  ordered_json wavs = ordered_json::array();
  for (const Clip& c : plan.clips) {
    // time_reference is where the recording truly starts, whether or not
    // its header says so.
    wavs.push_back({{"wav", c.wav_path.generic_string()},
                    {"time_reference", c.time_reference()},
                    {"n_samples", c.wav_samples()},
                    {"sr", SR},
                    {"depth", 24},
                    {"channels", wav_channels(c)}});
    if (plan.options.ltc) {
      wavs.back()["header_time_reference"] =
          c.wav_ltc ? ordered_json(nullptr) : ordered_json(c.time_reference());
      wavs.back()["ltc_channel"] = c.wav_ltc ? ordered_json(2) : ordered_json(nullptr);
    }
    // The clip whose sound the recording holds (none for the other room's).
    if (plan.options.bench) wavs.back()["hears"] = c.key;
  }
  if (const auto& other = plan.other_recording) {
    wavs.push_back({{"wav", other->path.generic_string()},
                    {"time_reference", other->time_reference},
                    {"n_samples", other->samples},
                    {"sr", SR},
                    {"depth", 24},
                    {"channels", 1},
                    {"hears", nullptr}});
  }
  ordered_json files = ordered_json::array();
  for (const Clip& c : plan.clips) files.push_back(c.path.generic_string());
  for (const Clip& c : plan.clips) files.push_back(c.wav_path.generic_string());
  if (plan.other_recording) files.push_back(plan.other_recording->path.generic_string());
  files.push_back(plan.sheet_path.generic_string());

  const Options& o = plan.options;
  return ordered_json{
      {"generator", GENERATOR},
      {"complete", complete},
      {"seed", o.seed},
      {"fps", fmt::format("{}/{}", FPS_NUM, FPS_DEN)},
      {"size", fmt::format("{}x{}", o.width, o.height)},
      {"sheet", plan.sheet_path.generic_string()},
      {"clips", clips},
      {"wavs", wavs},
      {"sheet_rows_without_media", ordered_json::array({plan.orphan.key})},
      {"clips_not_in_sheet",
       [&] {
         ordered_json keys = ordered_json::array();
         for (const Clip& c : plan.clips) {
           if (!c.in_sheet) keys.push_back(c.key);
         }
         return keys;
       }()},
      {"files", files},
  };
}

// ---------------------------------------------------------------------------
// The output folder: new, empty, or one this tool wrote before. Anything else
// is left untouched, since the folder may be the user's real work.

fs::path safe_relative(const std::string& text) {
  const fs::path p(text);
  if (text.empty() || p.is_absolute()) return {};
  for (const auto& part : p) {
    if (part == ".." || part == ".") return {};
  }
  return p;
}

void prepare_out(const fs::path& out) {
  std::error_code ec;
  if (!fs::exists(out, ec)) {
    fs::create_directories(out);
    return;
  }
  if (!fs::is_directory(out, ec)) throw UsageError(out.string() + " exists and is not a folder");
  if (fs::is_empty(out, ec)) return;

  const fs::path truth = out / TRUTH_FILE;
  ordered_json previous;
  if (fs::is_regular_file(truth, ec)) {
    std::ifstream in(truth);
    previous = ordered_json::parse(in, nullptr, false);
  }
  if (!previous.is_object() || previous.value("generator", "") != GENERATOR ||
      !previous["files"].is_array()) {
    throw UsageError(out.string() +
                     " already holds files that this tool did not write; give a new or empty folder");
  }
  // Only what the earlier run listed goes; an analysis output folder or
  // anything the user added stays.
  for (const auto& entry : previous["files"]) {
    if (!entry.is_string()) continue;
    const fs::path rel = safe_relative(entry.get<std::string>());
    if (!rel.empty()) fs::remove(out / rel, ec);
  }
  fs::remove(truth, ec);
  fs::remove(out / (std::string(TRUTH_FILE) + ".tmp"), ec);
}

void run_jobs(std::vector<Job>& jobs) {
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::exception_ptr failure;  // guarded by lock
  const auto work = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      {
        std::lock_guard guard(lock);
        if (failure) return;
      }
      try {
        jobs[i].run();
        std::lock_guard guard(lock);
        std::cout << "  " << jobs[i].what << "\n" << std::flush;
      } catch (...) {
        std::lock_guard guard(lock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned k = 0; k < std::min<std::size_t>(workers, jobs.size()); ++k) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

void write_truth(const fs::path& root, const ordered_json& truth) {
  const fs::path path = root / TRUTH_FILE;
  const fs::path temp = root / (std::string(TRUTH_FILE) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary);
    out << truth.dump(2) << "\n";
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, path);
}

void generate(const Plan& plan) {
  const fs::path& root = plan.options.out;
  prepare_out(root);
  for (const Clip& c : plan.clips) {
    fs::create_directories(root / c.path.parent_path());
    fs::create_directories(root / c.wav_path.parent_path());
  }
  fs::create_directories(root / plan.sheet_path.parent_path());
  if (plan.other_recording) fs::create_directories(root / plan.other_recording->path.parent_path());

  write_truth(root, truth_json(plan, false));

  std::vector<Job> jobs;
  for (const Clip& c : plan.clips) {
    jobs.push_back({c.path.generic_string(), [&plan, &c, &root] { write_clip(plan, c, root); }});
    jobs.push_back({c.wav_path.generic_string(), [&c, &root] { write_wav(c, root); }});
  }
  if (const auto& other = plan.other_recording) {
    jobs.push_back({other->path.generic_string(), [&other, &root] { write_other_recording(*other, root); }});
  }
  jobs.push_back({plan.sheet_path.generic_string(), [&plan, &root] { write_sheet(plan, root); }});
  run_jobs(jobs);

  write_truth(root, truth_json(plan, true));
}

// Writes a shoot planned elsewhere the way generate() writes the demo.
void write_shoot(const fs::path& root, demo::Shoot shoot) {
  prepare_out(root);
  for (const auto& f : shoot.files) fs::create_directories(root / f.path.parent_path());
  write_truth(root, shoot.truth);
  std::vector<Job> jobs;
  for (const auto& f : shoot.files) jobs.push_back({f.path.generic_string(), [&f, &root] { f.write(root); }});
  run_jobs(jobs);
  shoot.truth["complete"] = true;
  write_truth(root, shoot.truth);
}

// ---------------------------------------------------------------------------
// Command line.

constexpr const char* USAGE =
    "usage: make_demo_project <out_folder> [--clips N] [--seconds S | --seconds A-B] [--size WxH]\n"
    "                         [--seed K] [--hard | --ladder | --bench] [--ltc]\n"
    "  --clips N     camera clips, 3 to 100 (default 5)\n"
    "  --seconds S   length of each clip, 8 to 300 (default 8); A-B spreads the\n"
    "                lengths evenly from A (the first clip) to B (the last)\n"
    "  --size WxH    picture size, even numbers (default 640x360)\n"
    "  --seed K      seed of every random choice (default 1)\n"
    "  --hard        clips cycle through hard conditions: clean, shake, low_light,\n"
    "                walk_out, second_sticks, slate_only (default 6 clips of 12 s)\n"
    "  --ladder      one clip per rung of the severity ladders (light level, board\n"
    "                contrast, noise, grain, compression, shake, blur, slow exit,\n"
    "                hand, corner, dark), each made worse alone (16 s at 320x180)\n"
    "  --bench       the shoot an analysis benchmark stands on: every third take\n"
    "                without a tail slate, and the third take covered by a second\n"
    "                recorder's WAV too, which only its sound tells apart\n"
    "                (default 6 clips of 30-180 s at 1920x1080)\n"
    "  --ltc         add 6 B camera clips on day 2 whose timecode comes as sound (LTC)\n"
    "  --mis-jam TAKES@JAMS  instead of the demo, takes of each length (s) whose\n"
    "                recorder clock is off by each amount (s, or frames: 2f), both\n"
    "                ways, and one with correct timecode: 6,10,20,45@2f,0.5,2,10,60\n";

template <typename T>
T parse_number(const std::string& option, const std::string& text) {
  std::istringstream in(text);
  T value{};
  in >> std::noskipws >> value;
  if (!in || !in.eof() || text.empty() || text[0] == '-' || text[0] == '+') {
    throw UsageError(fmt::format("{} wants a number, not \"{}\"", option, text));
  }
  return value;
}

Options parse_args(int argc, char** argv) {
  Options o;
  std::optional<fs::path> out;
  bool clips_given = false, seconds_given = false, size_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << USAGE;
      std::exit(0);
    }
    if (arg == "--ladder") {
      o.ladder = true;
      o.clips = static_cast<int>(demo::ladder_rungs().size());
      if (!seconds_given) o.seconds = o.last_seconds = LADDER_SECONDS;
      if (!size_given) o.width = LADDER_WIDTH, o.height = LADDER_HEIGHT;
      continue;
    }
    if (arg == "--ltc") {
      o.ltc = true;
      continue;
    }
    if (arg == "--bench") {
      o.bench = true;
      if (!clips_given) o.clips = BENCH_CLIPS;
      if (!seconds_given) o.seconds = BENCH_SECONDS, o.last_seconds = BENCH_LAST_SECONDS;
      if (!size_given) o.width = BENCH_WIDTH, o.height = BENCH_HEIGHT;
      continue;
    }
    if (arg == "--hard") {
      o.hard = true;
      if (!clips_given) o.clips = static_cast<int>(std::size(CONDITIONS));
      if (!seconds_given) o.seconds = o.last_seconds = HARD_SECONDS;
      continue;
    }
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--clips") {
        clips_given = true;
        o.clips = parse_number<int>(arg, value);
        if (o.clips < MIN_CLIPS || o.clips > MAX_CLIPS) {
          throw UsageError(fmt::format("--clips must be {} to {}", MIN_CLIPS, MAX_CLIPS));
        }
      } else if (arg == "--seconds") {
        seconds_given = true;
        // A range A-B; the sign of a number is refused anyway.
        const auto dash = value.find('-', 1);
        o.seconds = parse_number<double>(arg, value.substr(0, dash));
        o.last_seconds =
            dash == std::string::npos ? o.seconds : parse_number<double>(arg, value.substr(dash + 1));
        for (const double s : {o.seconds, o.last_seconds}) {
          if (!(s >= MIN_SECONDS && s <= MAX_SECONDS)) {
            throw UsageError(
                fmt::format("--seconds must be {} to {}, or a range A-B of such", MIN_SECONDS, MAX_SECONDS));
          }
        }
      } else if (arg == "--size") {
        size_given = true;
        const auto x = value.find('x');
        if (x == std::string::npos) throw UsageError("--size wants WxH, such as 640x360");
        o.width = parse_number<int>(arg, value.substr(0, x));
        o.height = parse_number<int>(arg, value.substr(x + 1));
        if (o.width % 2 || o.height % 2 || o.width < MIN_WIDTH || o.height < MIN_HEIGHT ||
            o.width > MAX_WIDTH || o.height > MAX_HEIGHT) {
          throw UsageError(fmt::format("--size must be even numbers from {}x{} to {}x{}", MIN_WIDTH,
                                       MIN_HEIGHT, MAX_WIDTH, MAX_HEIGHT));
        }
      } else if (arg == "--mis-jam") {
        try {
          o.mis_jam = demo::parse_mis_jam_table(value);
        } catch (const std::invalid_argument& e) {
          throw UsageError(std::string("--mis-jam ") + e.what());
        }
      } else if (arg == "--seed") {
        o.seed = parse_number<std::uint64_t>(arg, value);
      } else {
        throw UsageError("unknown option " + arg);
      }
    } else if (!out) {
      out = arg;
    } else {
      throw UsageError("only one output folder, please (got \"" + out->string() + "\" and \"" + arg + "\")");
    }
  }
  if (!out || out->empty()) throw UsageError("name the folder to write the project into");
  if (o.hard && o.ladder) throw UsageError("--hard and --ladder are two different shoots; give one");
  if (o.bench && (o.hard || o.ladder))
    throw UsageError("--bench is a shoot of its own; leave out --hard and --ladder");
  if (o.ladder && clips_given) throw UsageError("--ladder writes one clip per rung; leave out --clips");
  o.out = *out;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_args(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "make_demo_project: " << e.what() << "\n" << USAGE;
    return 2;
  }
  try {
    const auto started = std::chrono::steady_clock::now();
    if (options.mis_jam) {
      const demo::Shoot shoot =
          demo::mis_jam_shoot(*options.mis_jam, options.seed, options.width, options.height);
      std::cout << "make_demo_project: writing " << options.out.string() << "\n" << std::flush;
      write_shoot(options.out, shoot);
      std::cout << fmt::format("make_demo_project: {} mis-jam takes in {}\n", shoot.truth["clips"].size(),
                               options.out.string());
      return 0;
    }
    const Plan plan = make_plan(options);
    std::cout << "make_demo_project: writing " << options.out.string() << "\n" << std::flush;
    generate(plan);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << fmt::format("make_demo_project: {} clips, {} WAVs and 1 sheet in {} ({:.1f} s)\n",
                             plan.clips.size(), plan.clips.size() + (plan.other_recording ? 1 : 0),
                             options.out.string(), seconds);
    return 0;
  } catch (const UsageError& e) {
    std::cerr << "make_demo_project: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "make_demo_project: " << e.what() << "\n";
    return 1;
  }
}
