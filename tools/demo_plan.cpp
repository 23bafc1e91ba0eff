#include "demo_plan.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "demo_kinds.hpp"

namespace demo {
namespace {

const char* const MEMO1[] = {
    "引き。二人が窓辺へ歩く", "寄り。手元のアップ",         "切り返し。台詞あり",
    "インサート。時計",       "バストショット。電話を取る", "ロング。廊下を去る",
};
const char* const MEMO2_RETAKE[] = {"T1より歩きを遅く", "台詞の間を詰める", "フォーカス送りを早めに"};
const char* const NG_NOTES[] = {"台詞かみ", "フレームに影", "車の音が入った"};

}  // namespace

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
    c.wav_poly = options.poly && !c.wav_ltc;

    c.in_sheet = i != not_in_sheet_index;
    c.sheet_names_wav = i <= 1;
    plan.clips.push_back(c);
  }
  // Its own random numbers, so that the A camera's shoot stays as it was.
  Rng b_rng(options.seed * 0x9e3779b97f4a7c15ULL + 0x17c);
  if (options.ltc) plan_b_camera(plan, b_rng);
  if (options.recorder_ltc) plan_recorder_ltc(plan);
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

}  // namespace demo
