// make_demo_project: writes a small synthetic shoot whose answers are known.
//
//   make_demo_project <out_folder> [--clips N] [--seconds S | --seconds A-B] [--size WxH] [--seed K]
//                     [--hard | --ladder | --bench] [--ltc] [--poly] [--recorder-ltc]
//                     [--mis-jam TAKES@JAMS | --mixed-rates R | --multicam]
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
// With --recorder-ltc the recorders of clips 3 and 4 have no timecode input:
// fed the set's LTC on a track, their headers state their own clock, 5 h off
// the time of day; clip 4's recording is split one file per track.
//
// With --multicam the shoot is one day of takes filmed by an A and a B camera
// (one take with a C camera too, the last by the A camera alone), one
// recorder WAV per take covering every camera: a B camera without timecode,
// one jammed three frames off, one rolling 2 s late; the sheet logs one take a
// row per camera, one as a row naming both clips, and the rest by the A clip
// only (demo_kinds.hpp).
//
// truth.json at the top of the folder says, per clip, when the board really
// leaves and enters, where the camera's first sample falls on its WAV, and
// which WAV that is, so end-to-end tests can compare the analysis with it.
//
// Every file is one ffmpeg run (the sound is computed here and piped in), so a
// default project takes a second or two.
//
// The parts live in modules of their own: the plan's records (demo_shoot),
// the default shoot's plan (demo_plan) and each kind of shoot (demo_kinds),
// the picture (demo_scene), the set's sound (demo_sound), the camera clips
// (demo_camera), the recorder files (demo_recorder), the sheet (demo_sheet),
// truth.json (demo_truth) and the writing of the files (demo_files).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "demo_camera.hpp"
#include "demo_files.hpp"
#include "demo_kinds.hpp"
#include "demo_ladder.hpp"
#include "demo_mis_jam.hpp"
#include "demo_plan.hpp"
#include "demo_recorder.hpp"
#include "demo_sheet.hpp"
#include "demo_shoot.hpp"
#include "demo_sound.hpp"
#include "demo_truth.hpp"

namespace fs = std::filesystem;
using namespace demo;

namespace {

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

// The demo's files in the order they are written: each clip and its WAV, the
// other room's recording, the sheet.
Shoot shoot_of(const Plan& plan) {
  Shoot shoot;
  const int w = plan.options.width, h = plan.options.height;
  for (const Clip& c : plan.clips) {
    // Another camera of a take hears the take's A clip's scene, on the
    // recording that clip writes.
    const Clip& heard = c.angle ? plan.clips.at(static_cast<std::size_t>(c.angle->primary)) : c;
    shoot.files.push_back({c.path, [&c, &heard, w, h](const fs::path& root) {
                             write_clip(c, scene_sound(heard), w, h, root);
                           }});
    if (c.angle) continue;
    shoot.files.push_back({c.wav_path, [&c](const fs::path& root) { write_wav(c, root); }});
    if (c.wav_split)
      shoot.files.push_back({split_ltc_path(c), [&c](const fs::path& root) { write_split_ltc(c, root); }});
  }
  if (const auto& other = plan.other_recording) {
    shoot.files.push_back(
        {other->path, [&other](const fs::path& root) { write_other_recording(*other, root); }});
  }
  shoot.files.push_back({plan.sheet_path, [&plan](const fs::path& root) { write_sheet(plan, root); }});
  shoot.truth = truth_json(plan);
  return shoot;
}

// ---------------------------------------------------------------------------
// Command line.

constexpr const char* USAGE =
    "usage: make_demo_project <out_folder> [--clips N] [--seconds S | --seconds A-B] [--size WxH]\n"
    "                         [--seed K] [--hard | --ladder | --bench] [--ltc] [--poly]\n"
    "                         [--recorder-ltc]\n"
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
    "  --poly        every recorder WAV (but those with LTC) an 8-track poly WAV whose\n"
    "                iXML names MixL, MixR, Boom, Lav1, Lav2, Lav3; Lav3 and track 7\n"
    "                are silent, track 8 carries sound unnamed\n"
    "  --recorder-ltc  the recorders of clips 3 and 4 carry the set's LTC on a track and\n"
    "                their own clock, 5 h off, in the header; clip 4's recording is split\n"
    "                one file per track (_Tr1 the scene, _Tr2 the LTC)\n"
    "  --mixed-rates R  instead of the demo, a project at R (23.976 or 25) whose clips\n"
    "                run at other rates (24, 25, 29.97 DF and NDF, 50, 59.94; or 23.976),\n"
    "                each with a recorder's WAV covering it by timecode\n"
    "  --multicam    instead of the demo, 6 takes shot by A and B cameras (one with a\n"
    "                C camera too, the last by A alone), one WAV per take: a B camera\n"
    "                without timecode, one jammed 3 frames off, one rolling 2 s late;\n"
    "                the sheet logs takes a row per camera, as one row naming both\n"
    "                clips, or by the A clip alone\n"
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
    if (arg == "--poly") {
      o.poly = true;
      continue;
    }
    if (arg == "--multicam") {
      o.multicam = true;
      continue;
    }
    if (arg == "--recorder-ltc") {
      o.recorder_ltc = true;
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
      } else if (arg == "--mixed-rates") {
        o.mixed_rates = parse_number<double>(arg, value);
        if (!mixed_rates_project(*o.mixed_rates)) throw UsageError("--mixed-rates wants 23.976 or 25");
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
  if (o.mixed_rates && (o.hard || o.ladder || o.bench || o.ltc || o.recorder_ltc || o.mis_jam || clips_given))
    throw UsageError("--mixed-rates is a shoot of its own; give only --seconds, --size and --seed with it");
  if (o.multicam && (o.hard || o.ladder || o.bench || o.ltc || o.poly || o.recorder_ltc || o.mis_jam ||
                     o.mixed_rates || clips_given))
    throw UsageError("--multicam is a shoot of its own; give only --seconds, --size and --seed with it");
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
      const Shoot shoot = demo::mis_jam_shoot(*options.mis_jam, options.seed, options.width, options.height);
      std::cout << "make_demo_project: writing " << options.out.string() << "\n" << std::flush;
      write_shoot(options.out, shoot);
      std::cout << fmt::format("make_demo_project: {} mis-jam takes in {}\n", shoot.truth["clips"].size(),
                               options.out.string());
      return 0;
    }
    const Plan plan = options.mixed_rates ? mixed_rates_plan(options)
                      : options.multicam  ? multicam_plan(options)
                                          : make_plan(options);
    std::cout << "make_demo_project: writing " << options.out.string() << "\n" << std::flush;
    write_shoot(options.out, shoot_of(plan));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto recordings =
        std::count_if(plan.clips.begin(), plan.clips.end(), [](const Clip& c) { return !c.angle; });
    std::cout << fmt::format("make_demo_project: {} clips, {} WAVs and 1 sheet in {} ({:.1f} s)\n",
                             plan.clips.size(), recordings + (plan.other_recording ? 1 : 0),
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
