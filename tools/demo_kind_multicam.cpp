#include <algorithm>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "demo_kinds.hpp"
#include "demo_plan.hpp"

namespace demo {
namespace {

// How the script supervisor logged a take shot by several cameras.
enum class Logged {
  row_per_camera,  // a row for each camera's clip, same cut and take
  one_row,         // one row naming every clip ("A001C002/B001C002")
  a_camera_only,   // a row for the A clip; the others no row names
};

// A camera beside the A camera on one take.
struct OtherCamera {
  char letter = 'B';
  bool has_tc = true;
  int tc_frames_off = 0;  // jammed this many frames wrong
  bool late = false;      // rolled MULTICAM_LATE_FRAMES after the A camera
  View view = View::mirrored;
};

struct MulticamTake {
  Take take;
  Logged logged;
  bool names_wav;  // the rows name the take's recording
  std::vector<OtherCamera> others;
};

// The take without timecode on its B camera is logged a row per camera with
// the recording named, so that its row gives the sound to sync it by.
const std::vector<MulticamTake>& multicam_takes() {
  static const std::vector<MulticamTake> takes = {
      {{"C1", 1, "KEEP", "引き。二人が窓辺へ歩く", "", "", ""},
       Logged::row_per_camera,
       true,
       {{'B', false, 0, false, View::mirrored}, {'C', true, 0, false, View::graded}}},
      {{"C1", 2, "OK", "引き。二人が窓辺へ歩く", "T1より歩きを遅く", "", ""},
       Logged::one_row,
       false,
       {{'B', true, 0, false, View::mirrored}}},
      {{"C2", 1, "NG", "寄り。手元のアップ", "", "", "台詞かみ。Bカメ回し遅れ"},
       Logged::a_camera_only,
       false,
       {{'B', true, 0, true, View::mirrored}}},
      {{"C2", 2, "OK", "寄り。手元のアップ", "台詞の間を詰める", "", ""},
       Logged::a_camera_only,
       false,
       {{'B', true, MULTICAM_MIS_JAM_FRAMES, false, View::mirrored}}},
      {{"C3", 1, "OK", "切り返し。台詞あり", "", "音: 遠くで工事音", ""},
       Logged::a_camera_only,
       false,
       {{'B', true, 0, false, View::mirrored}}},
      {{"C4", 1, "OK", "インサート。時計", "", "", "Aカメのみ"}, Logged::a_camera_only, false, {}},
  };
  return takes;
}

// The take's A clip, the group's reference: its board and claps decide the take.
Clip a_clip(const Plan& plan, const MulticamTake& t, int number, int frames, std::int64_t start) {
  Clip c;
  c.index = static_cast<int>(plan.clips.size());
  c.camera = "A";
  c.key = fmt::format("A001C{:03}", number);
  c.path = fs::path("Day1") / fmt::format("{}_261214_R1AB.mov", c.key);
  c.frames = frames;
  c.start_frame = start;
  c.timecode = timecode_text(start);
  c.take = t.take;
  c.sheet_names_wav = t.names_wav;
  return c;
}

// Another camera's clip on the take of `a`: a copy of it seen from elsewhere,
// rolling `lead` frames after it (before it when negative) and cutting
// `extra` frames after it.
Clip angle_clip(const Clip& a, const OtherCamera& o, int number, std::int64_t lead, std::int64_t extra,
                int index, Rng& rng) {
  Clip c = a;
  c.index = index;
  c.camera = std::string(1, o.letter);
  c.key = fmt::format("{}001C{:03}", o.letter, number);
  c.path = fs::path("Day1") / fmt::format("{}_261214_R1{}.mov", c.key, o.letter == 'B' ? "CD" : "EF");
  c.start_frame = a.start_frame + lead;
  c.frames = static_cast<int>(a.frames - lead + extra);
  c.has_tc = o.has_tc;
  c.timecode = timecode_text(c.start_frame + o.tc_frames_off);
  // The same moments of the take, counted from this clip's first frame.
  const double shift = static_cast<double>(lead) * FPS_DEN / FPS_NUM;
  for (double* t : {&c.head_clap_s, &c.leave_s, &c.enter_s, &c.tail_clap_s}) *t -= shift;
  c.preroll_samples = a.preroll_samples + lead * SAMPLES_PER_FRAME;
  c.postroll_samples = a.wav_samples() - c.preroll_samples - c.camera_samples();
  c.angle = Angle{a.index, -lead, o.tc_frames_off, o.view, rng.next()};
  return c;
}

}  // namespace

Plan multicam_plan(const Options& options) {
  Plan plan;
  plan.options = options;
  Rng rng(options.seed * 0xbf58476d1ce4e5b9ULL + 0x4d3);
  const auto& takes = multicam_takes();
  const int n = static_cast<int>(takes.size());
  std::int64_t clock = (9 * 3600 + 30 * 60 + rng.integer(0, 59) * 60) * std::int64_t{TIMEBASE};
  int numbers[26] = {};  // clips so far per camera letter
  for (int i = 0; i < n; ++i) {
    const MulticamTake& t = takes[static_cast<std::size_t>(i)];
    const double seconds = options.seconds + (options.last_seconds - options.seconds) * i / (n - 1);
    Clip a = a_clip(plan, t, ++numbers[0], static_cast<int>(std::lround(seconds * FPS)),
                    clock + rng.integer(0, TIMEBASE - 1));
    plan_take(a, rng);
    plan_recording(a, i, rng);

    // When each other camera rolls and cuts, against the A camera.
    struct Roll {
      std::int64_t lead, extra;
    };
    std::vector<Roll> rolls;
    for (const OtherCamera& o : t.others) {
      rolls.push_back({o.late ? MULTICAM_LATE_FRAMES : -rng.integer(2, 18), rng.integer(0, 24)});
    }
    // The recording rolls before the first camera and stops after the last.
    std::int64_t earliest = 0, latest = 0;
    for (const Roll& r : rolls) earliest = std::min(earliest, r.lead), latest = std::max(latest, r.extra);
    a.preroll_samples += -earliest * SAMPLES_PER_FRAME;
    a.postroll_samples += latest * SAMPLES_PER_FRAME;
    if (!t.others.empty()) a.take_group = fmt::format("{}-{}", t.take.cut, t.take.number);
    a.in_sheet = true;
    plan.clips.push_back(a);

    for (std::size_t k = 0; k < t.others.size(); ++k) {
      const OtherCamera& o = t.others[k];
      Clip c = angle_clip(a, o, ++numbers[o.letter - 'A'], rolls[k].lead, rolls[k].extra,
                          static_cast<int>(plan.clips.size()), rng);
      c.in_sheet = t.logged != Logged::a_camera_only;
      if (t.logged == Logged::one_row) c.row_of = a.index;
      if (!c.has_tc) c.take.notes = "カメラのTC設定漏れ";
      plan.clips.push_back(c);
    }
    clock = a.start_frame + a.frames + latest + rng.integer(60, 180) * std::int64_t{TIMEBASE};
  }
  plan.orphan.after_clip = -1;  // every row has its clip
  plan.sheet_path = fs::path("sheet") / "記録表_MULTICAM.xlsx";
  return plan;
}

}  // namespace demo
