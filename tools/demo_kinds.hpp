// The kinds of demo shoot beyond the default one. Each reshapes or adds to
// the plan of demo_plan.hpp with its own random draws, made after the
// default shoot's, so a plan without it stays as it was:
//
// --hard: the clips cycle through the ways real footage hides a slate: a
// hand-held camera (drift and jitter), low light (a dim, worn board under
// sensor noise), an actor walking out of frame near the end of a take with no
// tail slate, second sticks (two claps), and a short clip that holds only the
// slate; clean takes are in the cycle too.
//
// --ladder: each clip is one rung of a severity ladder (demo_ladder.hpp).
//
// --bench: the shoot a benchmark of the analysis can stand on: 6 full-HD
// takes of 30 s to 3 min, every third one cut without a tail slate (the board
// never comes back), and a second recorder, in another room, rolling over the
// third take, so that two WAVs cover its timecode and only the waveform
// correlation tells the take's own recording.
//
// --ltc: a B camera without a timecode input joins on day 2, fed the set's
// timecode as sound (LTC).
//
// --recorder-ltc: the recorders of clips 3 and 4 write the set's LTC on a
// track and their own mis-set clock in the header; the fourth's recording is
// split one file per track.
//
// --mixed-rates R: instead of the demo, a project at R (23.976 or 25) whose
// clips run at other rates: at 23.976, clips at 24, 25, 29.97 drop-frame,
// 29.97 non-drop, 50 and 59.94; at 25, clips at 23.976. Each has container
// timecode and its own recorder's WAV covering it on the time-of-day line,
// and the sheet names none, so each WAV is chosen and placed by timecode.
//
// --multicam: instead of the demo, a day of takes shot by an A and a B
// camera, one with a C camera too, and a last take by the A camera alone
// that overlaps no other clip. The other cameras see the same set from
// elsewhere and hear the same scene, each with its own hiss; one recorder
// WAV per take covers every camera. The B cameras are jammed to the A
// camera's timecode but for one without timecode (the sheet names its WAV,
// so only its sound places it) and one jammed MULTICAM_MIS_JAM_FRAMES off;
// one B camera rolls MULTICAM_LATE_FRAMES late. The sheet, with a camera
// column, logs one take a row per camera, one take as one row naming both
// clips, and the others by the A clip alone, so their B clips join their
// take by timecode only.
#pragma once

#include <iterator>

#include "demo_shoot.hpp"

namespace demo {

// --hard
constexpr Condition CONDITIONS[] = {Condition::clean,    Condition::shake,         Condition::low_light,
                                    Condition::walk_out, Condition::second_sticks, Condition::slate_only};

// Clips of the hard shoot are longer, so that second sticks still leave
// within the first 30 % of the take.
constexpr double HARD_SECONDS = 12.0;

// Reshapes a clean take into one shot under `condition`. Its random draws
// come after the clean ones, so a plan without --hard stays as it was.
void plan_condition(Clip& c, Condition condition, Rng& rng);

// --ladder
// Ladder clips are clapped late enough that an in point at the clip's start
// is wrong, and leave room for a board that takes 2 s to leave within the
// first 30 %; they are small, as the judges read 320 pixels wide anyway.
constexpr double LADDER_SECONDS = 16.0;
constexpr int LADDER_WIDTH = 320;
constexpr int LADDER_HEIGHT = 180;

// Reshapes a clean take into the rung of a severity ladder: clapped later,
// the board taking as long to leave and to come in as the rung says.
void plan_rung(Clip& c, const Rung& rung, Rng& rng);

// --bench
constexpr int BENCH_CLIPS = 6;
constexpr double BENCH_SECONDS = 30.0;
constexpr double BENCH_LAST_SECONDS = 180.0;
constexpr int BENCH_WIDTH = 1920;
constexpr int BENCH_HEIGHT = 1080;
constexpr int BENCH_OTHER_RECORDING_CLIP = 2;

inline bool bench_without_tail_slate(int index) { return index % 3 == 1; }

// The other room's recording over clip `c`.
OtherRecording plan_other_recording(const Clip& c, Rng& rng);

// --ltc: the B camera's clips, shot on day 2 after the A camera's last take.
void plan_b_camera(Plan& plan, Rng& rng);

// --recorder-ltc
// Two recorders without a timecode input, fed the set's LTC on a track, whose
// own clocks run RECORDER_CLOCK_OFF_S off the time of day: one writes both
// tracks into one file, the other one file per track ("_Tr1", "_Tr2").
constexpr double RECORDER_CLOCK_OFF_S = -5.0 * 3600 + 4.0175;
constexpr int RECORDER_LTC_CLIP = 2;
constexpr int RECORDER_SPLIT_CLIP = 3;
void plan_recorder_ltc(Plan& plan);

// --mixed-rates
// The project rates a mixed shoot can be made for.
inline bool mixed_rates_project(double fps) { return fps == 23.976 || fps == 25.0; }
Plan mixed_rates_plan(const Options& options);

// --multicam
constexpr std::int64_t MULTICAM_LATE_FRAMES = 48;  // 2 s
constexpr int MULTICAM_MIS_JAM_FRAMES = 3;
Plan multicam_plan(const Options& options);

}  // namespace demo
