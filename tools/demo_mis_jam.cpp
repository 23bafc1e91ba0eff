#include "demo_mis_jam.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>


namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace demo {
namespace {

// 23.976 fps: one frame is exactly 2002 samples at 48 kHz.
constexpr int SR = 48000;
constexpr int FPS_NUM = 24000;
constexpr int FPS_DEN = 1001;
constexpr int TIMEBASE = 24;
constexpr std::int64_t SAMPLES_PER_FRAME = std::int64_t{SR} * FPS_DEN / FPS_NUM;
constexpr double FPS = static_cast<double>(FPS_NUM) / FPS_DEN;
constexpr double PI = 3.14159265358979323846;

// The camera's first sample lies this far past a frame boundary of the WAV,
// and the camera hears the scene this much later than the recorder (its
// microphone is about 1.4 m farther from the actors): together 0.3 frames,
// so the frame the sound points at is the frame the true offset rounds to.
constexpr std::int64_t OFF_GRID_SAMPLES = 400;
constexpr std::int64_t CAMERA_DELAY_SAMPLES = 192;
// Takes start this far apart on the time-of-day line, more than any WAV
// reaches beyond its take, so each clip has exactly one covering WAV.
constexpr std::int64_t TAKE_SPACING_S = 240;
constexpr double MIN_TAKE_S = 2.0;
constexpr double MAX_TAKE_S = 600.0;
constexpr double MAX_MIS_JAM_S = 120.0;

// Numbers that are the same on every platform: the engine's output is
// fixed by the standard, the distributions are not, so they are made here.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : engine_(seed) {}
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int integer(int lo, int hi) {
    return lo + static_cast<int>(engine_() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  double gauss() {
    const double u = std::max(uniform(), 1e-300);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * PI * uniform());
  }
  std::uint64_t next() { return engine_(); }

 private:
  std::mt19937_64 engine_;
};

// ---------------------------------------------------------------------------
// The table.

double parse_seconds(const std::string& text, bool frames_allowed, bool* in_frames) {
  std::string number = text;
  *in_frames = frames_allowed && !number.empty() && number.back() == 'f';
  if (*in_frames) number.pop_back();
  std::istringstream in(number);
  double value = 0.0;
  in >> std::noskipws >> value;
  if (number.empty() || !in || !in.eof() || !(value > 0.0)) {
    throw std::invalid_argument("\"" + text + "\" is not a positive number" +
                                (frames_allowed ? " (or frames, 2f)" : ""));
  }
  return *in_frames ? value * FPS_DEN / FPS_NUM : value;
}

std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == at) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Sound of the scene, on the recorder's time line at 48 kHz.

// A two-pole resonance (a formant of a voice, the body of a clapper).
class Resonator {
 public:
  Resonator(double hz, double bandwidth_hz) {
    const double r = std::exp(-PI * bandwidth_hz / SR);
    a1_ = 2.0 * r * std::cos(2.0 * PI * hz / SR);
    a2_ = -r * r;
    gain_ = 1.0 - r;
  }
  double step(double x) {
    const double y = gain_ * x + a1_ * y1_ + a2_ * y2_;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double a1_ = 0, a2_ = 0, gain_ = 0, y1_ = 0, y2_ = 0;
};

struct Vowel {
  double f1, f2, f3;
};
constexpr Vowel VOWELS[] = {
    {730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480}, {570, 840, 2410}};

struct Speaker {
  double f0_lo, f0_hi;
  double level;
};

// One syllable at `at`: an optional consonant (a hiss or a burst), then a
// voiced vowel whose pitch glides, shaped by its three formants.
std::int64_t add_syllable(std::vector<float>& x, std::int64_t at, const Speaker& who, Draws& draw) {
  const auto n = static_cast<std::int64_t>(x.size());
  const int consonant = draw.integer(0, 2);  // none, fricative, plosive
  if (consonant == 1) {
    const auto length = static_cast<std::int64_t>(draw.range(0.04, 0.11) * SR);
    Resonator hiss(draw.range(3500, 5500), 1800);
    for (std::int64_t k = 0; k < length && at + k < n; ++k) {
      const double env = std::sin(PI * static_cast<double>(k) / static_cast<double>(length));
      x[at + k] += static_cast<float>(who.level * 1.5 * env * hiss.step(draw.gauss()));
    }
    at += length;
  } else if (consonant == 2) {
    const auto length = static_cast<std::int64_t>(0.012 * SR);
    for (std::int64_t k = 0; k < length && at + k < n; ++k) {
      x[at + k] += static_cast<float>(who.level * 0.5 * std::exp(-k / (0.003 * SR)) * draw.gauss());
    }
    at += length + static_cast<std::int64_t>(0.02 * SR);
  }
  const Vowel& v = VOWELS[draw.integer(0, static_cast<int>(std::size(VOWELS)) - 1)];
  Resonator f1(v.f1 * draw.range(0.9, 1.1), 90), f2(v.f2 * draw.range(0.9, 1.1), 120), f3(v.f3, 160);
  const auto length = static_cast<std::int64_t>(draw.range(0.10, 0.28) * SR);
  const double f_start = draw.range(who.f0_lo, who.f0_hi);
  const double f_end = f_start * draw.range(0.8, 1.2);
  const double attack = 0.025 * SR, release = 0.045 * SR;
  double phase = 0.0;
  for (std::int64_t k = 0; k < length && at + k < n; ++k) {
    const double share = static_cast<double>(k) / static_cast<double>(length);
    phase += (f_start + (f_end - f_start) * share) / SR;
    phase -= std::floor(phase);
    const double source = 2.0 * phase - 1.0 + 0.05 * draw.gauss();
    const double env = std::min({1.0, k / attack, static_cast<double>(length - k) / release});
    const double voiced = f1.step(source) + 0.6 * f2.step(source) + 0.3 * f3.step(source);
    x[at + k] += static_cast<float>(who.level * 1.2 * env * voiced);
  }
  return at + length;
}

// Two people talking in turns, with pauses, from `from` to `to`.
void add_dialogue(std::vector<float>& x, std::int64_t from, std::int64_t to, Draws& draw) {
  const Speaker people[] = {{95, 140, draw.range(0.05, 0.09)}, {180, 260, draw.range(0.04, 0.08)}};
  int turn = draw.integer(0, 1);
  std::int64_t at = from + static_cast<std::int64_t>(draw.range(0.0, 0.8) * SR);
  while (at < to) {
    const Speaker& who = people[turn];
    for (int words = draw.integer(2, 6); words > 0 && at < to; --words) {
      for (int syllables = draw.integer(1, 3); syllables > 0 && at < to; --syllables) {
        at = add_syllable(x, at, who, draw) + static_cast<std::int64_t>(draw.range(0.0, 0.04) * SR);
      }
      at += static_cast<std::int64_t>(draw.range(0.06, 0.2) * SR);
    }
    at += static_cast<std::int64_t>(draw.range(0.3, 1.4) * SR);
    turn = 1 - turn;
  }
}

// A footstep or a prop set down: a short low thud.
void add_thud(std::vector<float>& x, std::int64_t at, double level, Draws& draw) {
  const double hz = draw.range(70, 160);
  for (std::int64_t k = 0; k < SR / 12 && at + k < static_cast<std::int64_t>(x.size()); ++k) {
    const double t = static_cast<double>(k) / SR;
    x[at + k] +=
        static_cast<float>(level * std::exp(-t / 0.018) * (std::sin(2 * PI * hz * t) + 0.3 * draw.gauss()));
  }
}

// The clapper's sticks meeting: a click and the wood's ring.
void add_sticks(std::vector<float>& x, std::int64_t at, Draws& draw) {
  Resonator wood(draw.range(1500, 2600), 400);
  for (std::int64_t k = 0; k < SR / 10 && at + k < static_cast<std::int64_t>(x.size()); ++k) {
    const double t = static_cast<double>(k) / SR;
    const double noise = draw.gauss();
    x[at + k] +=
        static_cast<float>(0.3 * std::exp(-t / 0.004) * noise + 1.5 * std::exp(-t / 0.02) * wood.step(noise));
  }
}

// ---------------------------------------------------------------------------
// One take.

struct Take {
  int index = 0;
  std::string key;  // A001C007
  fs::path clip;    // relative to the project folder
  fs::path wav;
  double take_s = 0;       // the length asked for
  double mis_jam_s = 0;    // recorder clock minus true time of day
  std::string mis_jam_as;  // "+2f", "-0.5", "0"
  std::int64_t mis_jam_samples = 0;
  int frames = 0;
  std::int64_t start_frame = 0;  // time of day of the first frame, 24-frame timebase
  std::int64_t preroll = 0;      // recorder samples before the camera's first sample
  std::int64_t postroll = 0;
  bool sheet_names_wav = false;
  bool clap = false;
  double clap_s = 0;
  double drr_db = 0;  // the camera's direct sound over the room's reverberation
  std::uint64_t sound_seed = 0;

  std::int64_t camera_samples() const { return frames * SAMPLES_PER_FRAME; }
  std::int64_t wav_samples() const { return preroll + camera_samples() + postroll; }
  std::int64_t true_reference() const { return start_frame * SAMPLES_PER_FRAME - preroll; }
  std::int64_t time_reference() const { return true_reference() + mis_jam_samples; }
  double offset_frames() const { return static_cast<double>(preroll) / SAMPLES_PER_FRAME; }
  double tc_offset_frames() const {
    return static_cast<double>(preroll - mis_jam_samples) / SAMPLES_PER_FRAME;
  }
};

std::string timecode_text(std::int64_t frames) {
  const std::int64_t s = frames / TIMEBASE;
  return fmt::format("{:02}:{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60, frames % TIMEBASE);
}

std::vector<float> scene_sound(const Take& t) {
  Draws draw(t.sound_seed);
  std::vector<float> x(static_cast<std::size_t>(t.wav_samples()));
  // Room tone heard by both: ventilation, low and steady (about -52 dBFS).
  double rumble = 0.0;
  for (float& v : x) {
    rumble = 0.97 * rumble + 0.00061 * draw.gauss();
    v = static_cast<float>(rumble);
  }
  add_dialogue(x, 0, static_cast<std::int64_t>(x.size()), draw);
  for (std::int64_t at = static_cast<std::int64_t>(draw.range(0.5, 4.0) * SR);
       at < static_cast<std::int64_t>(x.size()); at += static_cast<std::int64_t>(draw.range(2.0, 9.0) * SR)) {
    add_thud(x, at, draw.range(0.03, 0.12), draw);
  }
  if (t.clap) add_sticks(x, t.preroll + static_cast<std::int64_t>(t.clap_s * SR), draw);
  return x;
}

// The recorder: a close microphone, a quiet preamp, a gentle high-pass.
std::vector<float> recorder_sound(const Take& t, const std::vector<float>& scene) {
  Draws draw(t.sound_seed ^ 0x7265636fULL);
  std::vector<float> out(scene.size());
  double low = 0.0;
  for (std::size_t n = 0; n < scene.size(); ++n) {
    low += (scene[n] - low) * (2.0 * PI * 80.0 / SR);
    out[n] = static_cast<float>(1.2 * (scene[n] - low) + 0.0002 * draw.gauss());
  }
  return out;
}

// The room between the actors and the camera: a few early reflections and a
// diffuse tail (four combs and two all-passes), scaled against the direct sound.
std::vector<double> camera_room(const std::vector<float>& scene, std::int64_t from, std::int64_t to,
                                double drr_db) {
  const auto at = [&](std::int64_t n) {
    return n >= 0 && n < static_cast<std::int64_t>(scene.size()) ? double(scene[n]) : 0.0;
  };
  constexpr double RT60_S = 0.45;
  constexpr std::array<double, 4> COMB_S = {0.0297, 0.0371, 0.0411, 0.0437};
  constexpr std::array<std::pair<double, double>, 4> EARLY = {
      {{0.007, 0.5}, {0.011, -0.4}, {0.017, 0.3}, {0.023, 0.25}}};
  // The tail needs a second of sound before the camera starts.
  const std::int64_t warm = SR;
  const auto length = static_cast<std::size_t>(to - from + warm);
  std::vector<double> direct(length), tail(length, 0.0);
  for (std::size_t i = 0; i < length; ++i) {
    const std::int64_t n = from - warm + static_cast<std::int64_t>(i) - CAMERA_DELAY_SAMPLES;
    direct[i] = at(n);
    for (const auto& [delay, gain] : EARLY) direct[i] += gain * at(n - static_cast<std::int64_t>(delay * SR));
  }
  for (double comb_s : COMB_S) {
    const auto d = static_cast<std::size_t>(comb_s * SR);
    const double g = std::pow(10.0, -3.0 * comb_s / RT60_S);
    std::vector<double> y(length, 0.0);
    for (std::size_t i = 0; i < length; ++i) {
      y[i] = direct[i] + (i >= d ? g * y[i - d] : 0.0);
      tail[i] += y[i];
    }
  }
  for (double allpass_s : {0.005, 0.0017}) {
    const auto d = static_cast<std::size_t>(allpass_s * SR);
    std::vector<double> y(length, 0.0);
    for (std::size_t i = 0; i < length; ++i) {
      const double back = i >= d ? y[i - d] : 0.0;
      const double x_back = i >= d ? tail[i - d] : 0.0;
      y[i] = -0.7 * tail[i] + x_back + 0.7 * back;
    }
    tail = std::move(y);
  }
  double e_direct = 0.0, e_tail = 0.0;
  for (std::size_t i = static_cast<std::size_t>(warm); i < length; ++i) {
    e_direct += direct[i] * direct[i];
    e_tail += tail[i] * tail[i];
  }
  const double scale = e_tail > 0 ? std::sqrt(e_direct / e_tail) * std::pow(10.0, -drr_db / 20.0) : 0.0;
  std::vector<double> out(static_cast<std::size_t>(to - from));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = direct[i + warm] + scale * tail[i + warm];
  return out;
}

// The camera: the room's sound at a third of the recorder's level through a
// small microphone (roll-off below 150 Hz and above 9 kHz), mains hum, its
// own hiss on each channel, and now and then the operator's hand on the body.
std::string camera_sound(const Take& t, const std::vector<float>& scene) {
  Draws draw(t.sound_seed ^ 0x63616d65ULL);
  const std::vector<double> room = camera_room(scene, t.preroll, t.preroll + t.camera_samples(), t.drr_db);
  std::vector<double> handling(room.size(), 0.0);
  for (std::size_t at = static_cast<std::size_t>(draw.range(1.0, 12.0) * SR); at < handling.size();
       at += static_cast<std::size_t>(draw.range(6.0, 20.0) * SR)) {
    for (std::size_t k = 0; k < SR / 20 && at + k < handling.size(); ++k) {
      handling[at + k] += 0.02 * std::exp(-static_cast<double>(k) / (0.01 * SR)) * draw.gauss();
    }
  }
  std::vector<float> stereo(room.size() * 2);
  double low = 0.0, high = 0.0;
  for (std::size_t k = 0; k < room.size(); ++k) {
    low += (room[k] - low) * (2.0 * PI * 150.0 / SR);
    high += (room[k] - low - high) * (2.0 * PI * 9000.0 / SR);
    const double t_s = static_cast<double>(k) / SR;
    const double hum = 0.0007 * std::sin(2 * PI * 60.0 * t_s) + 0.0003 * std::sin(2 * PI * 180.0 * t_s + 1.0);
    const double s = 0.33 * high + hum + handling[k];
    stereo[2 * k] = static_cast<float>(s + 0.0015 * draw.gauss());
    stereo[2 * k + 1] = static_cast<float>(0.9 * s + 0.0015 * draw.gauss());
  }
  return float_bytes(stereo);
}

// ffmpeg's arguments for reading float samples of `channels` from standard input.
std::vector<std::string> piped_sound(int channels) {
  return {"-f", "f32le", "-ar", std::to_string(SR), "-ac", std::to_string(channels), "-i", "pipe:0"};
}

void write_clip(const Take& t, int width, int height, const fs::path& root) {
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i"};
  args.push_back(fmt::format("color=c=0x3a4450:s={}x{}:r={}/{}", width, height, FPS_NUM, FPS_DEN));
  for (auto& a : piped_sound(2)) args.push_back(std::move(a));
  args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-frames:v", std::to_string(t.frames)});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  args.insert(args.end(), {"-c:a", "aac", "-b:a", "96k", "-timecode", timecode_text(t.start_frame)});
  args.push_back((root / t.clip).string());
  run_ffmpeg(args, camera_sound(t, scene_sound(t)), t.clip.string());
}

void write_wav(const Take& t, const fs::path& root) {
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
  for (auto& a : piped_sound(1)) args.push_back(std::move(a));
  args.insert(args.end(), {"-c:a", "pcm_s24le", "-write_bext", "1", "-metadata",
                           fmt::format("time_reference={}", t.time_reference())});
  args.insert(args.end(), {"-metadata", "originator=DEMO-REC", (root / t.wav).string()});
  run_ffmpeg(args, float_bytes(recorder_sound(t, scene_sound(t))), t.wav.string());
}

void write_sheet(const std::vector<Take>& takes, const fs::path& path) {
  lxw_workbook* book = workbook_new(path.string().c_str());
  if (!book) throw std::runtime_error("cannot create the sheet " + path.string());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "SCRIPT");
  const char* const headings[] = {"クリップ名", "カット", "テイク", "判定", "音声ファイル"};
  for (lxw_col_t col = 0; col < std::size(headings); ++col) {
    check_xlsx(worksheet_write_string(sheet, 0, col, headings[col], nullptr), "heading");
  }
  lxw_row_t row = 1;
  for (const Take& t : takes) {
    check_xlsx(worksheet_write_string(sheet, row, 0, t.key.c_str(), nullptr), "clip");
    check_xlsx(
        worksheet_write_string(sheet, row, 1, fmt::format("L{}", std::lround(t.take_s)).c_str(), nullptr),
        "cut");
    check_xlsx(worksheet_write_number(sheet, row, 2, t.index + 1, nullptr), "take");
    check_xlsx(worksheet_write_string(sheet, row, 3, "OK", nullptr), "judge");
    if (t.sheet_names_wav)
      check_xlsx(worksheet_write_string(sheet, row, 4, t.wav.stem().c_str(), nullptr), "audio");
    ++row;
  }
  check_xlsx(workbook_close(book), path.string());
}

std::string jam_label(double signed_s, const std::string& as) {
  if (signed_s == 0.0) return "ok";
  return (signed_s > 0 ? "late" : "early") + (as.back() == 'f' ? as : as + "s");
}

ordered_json take_truth(const Take& t) {
  return {
      {"key", t.key},
      {"clip", t.clip.generic_string()},
      {"wav", t.wav.generic_string()},
      {"take_s", t.take_s},
      {"frames", t.frames},
      {"timecode", timecode_text(t.start_frame)},
      // The recorder's clock minus the true time of day: positive when it
      // runs late, so its timecode puts the clip that much too early on the WAV.
      {"mis_jam", t.mis_jam_as},
      {"mis_jam_s", t.mis_jam_s},
      {"mis_jam_samples", t.mis_jam_samples},
      // Where the camera's first sample truly lies on the WAV (frames of
      // 23.976 fps, not rounded), and where the WAV's timecode puts it.
      {"wav_offset_samples", t.preroll},
      {"wav_offset_frames", t.offset_frames()},
      {"tc_offset_frames", t.tc_offset_frames()},
      {"sync_by", t.sheet_names_wav ? "tc" : "tc_auto"},
      {"sheet_audio", t.sheet_names_wav ? t.wav.stem().string() : ""},
      {"clap_s", t.clap ? ordered_json(t.clap_s) : ordered_json(nullptr)},
      {"camera_direct_to_reverb_db", t.drr_db},
  };
}

}  // namespace

MisJamTable parse_mis_jam_table(const std::string& text) {
  const auto at = text.find('@');
  if (at == std::string::npos || text.find('@', at + 1) != std::string::npos) {
    throw std::invalid_argument("wants TAKES@MIS-JAMS, such as 6,10,20,45@2f,0.5,2,10,60");
  }
  MisJamTable table;
  bool frames = false;
  for (const auto& part : split(text.substr(0, at), ',')) {
    const double s = parse_seconds(part, false, &frames);
    if (s < MIN_TAKE_S || s > MAX_TAKE_S) {
      throw std::invalid_argument(
          fmt::format("take lengths must be {} to {} s, not {}", MIN_TAKE_S, MAX_TAKE_S, part));
    }
    table.take_s.push_back(s);
  }
  for (const auto& part : split(text.substr(at + 1), ',')) {
    const double s = parse_seconds(part, true, &frames);
    if (s > MAX_MIS_JAM_S)
      throw std::invalid_argument(fmt::format("mis-jams must be at most {} s, not {}", MAX_MIS_JAM_S, part));
    table.mis_jam_s.push_back(s);
    table.mis_jam_as.push_back(part);
  }
  return table;
}

Shoot mis_jam_shoot(const MisJamTable& table, std::uint64_t seed, int width, int height) {
  Draws draw(seed * 0x9e3779b97f4a7c15ULL + 0x6d6a616dULL);
  std::vector<Take> takes;
  std::int64_t clock = (9 * 3600 + 10 * 60) * std::int64_t{TIMEBASE};
  for (double take_s : table.take_s) {
    for (std::size_t j = 0; j <= 2 * table.mis_jam_s.size(); ++j) {
      Take t;
      t.index = static_cast<int>(takes.size());
      t.key = fmt::format("A001C{:03}", t.index + 1);
      t.take_s = take_s;
      if (j > 0) {
        const std::size_t k = (j - 1) / 2;
        const bool late = (j - 1) % 2 == 0;
        t.mis_jam_s = late ? table.mis_jam_s[k] : -table.mis_jam_s[k];
        t.mis_jam_as = (late ? "+" : "-") + table.mis_jam_as[k];
        t.mis_jam_samples = std::llround(t.mis_jam_s * SR);
      } else {
        t.mis_jam_as = "0";
      }
      t.clip = fs::path("clips") / fmt::format("{}_{}s_{}.mov", t.key, std::lround(take_s),
                                               jam_label(t.mis_jam_s, t.mis_jam_as.substr(j > 0)));
      t.wav = fs::path("audio") / fmt::format("T{:03}.WAV", t.index + 1);
      t.frames = static_cast<int>(std::lround(take_s * FPS));
      t.start_frame = clock + draw.integer(0, 20 * TIMEBASE);
      clock += TAKE_SPACING_S * TIMEBASE + static_cast<std::int64_t>(std::ceil(take_s)) * TIMEBASE;
      // The recorder rolls a little before and after the camera, and far
      // enough beyond that for its wrong timecode to still cover the take.
      const double jam = std::abs(t.mis_jam_s);
      const double before = (t.mis_jam_s > 0 ? jam : 0.0) + draw.range(1.0, 4.0);
      const double after = (t.mis_jam_s < 0 ? jam : 0.0) + draw.range(1.0, 4.0);
      t.preroll = static_cast<std::int64_t>(std::ceil(before * FPS)) * SAMPLES_PER_FRAME + OFF_GRID_SAMPLES;
      t.postroll = static_cast<std::int64_t>(after * SR);
      t.sheet_names_wav = t.index % 2 == 0;
      t.clap = t.index % 3 != 2;
      t.clap_s = std::round(draw.range(0.5, std::min(1.5, take_s / 3)) * 1000) / 1000;
      t.drr_db = std::round(draw.range(0.0, 4.0) * 10) / 10;
      t.sound_seed = draw.next();
      takes.push_back(t);
    }
  }

  Shoot shoot;
  const fs::path sheet = fs::path("sheet") / "mis_jam.xlsx";
  for (const Take& t : takes) {
    shoot.files.push_back(
        {t.clip, [t, width, height](const fs::path& root) { write_clip(t, width, height, root); }});
    shoot.files.push_back({t.wav, [t](const fs::path& root) { write_wav(t, root); }});
  }
  shoot.files.push_back({sheet, [takes, sheet](const fs::path& root) { write_sheet(takes, root / sheet); }});

  ordered_json clips = ordered_json::array(), wavs = ordered_json::array(), files = ordered_json::array();
  for (const Take& t : takes) {
    clips.push_back(take_truth(t));
    wavs.push_back({{"wav", t.wav.generic_string()},
                    {"time_reference", t.time_reference()},
                    {"true_time_reference", t.true_reference()},
                    {"n_samples", t.wav_samples()},
                    {"sr", SR}});
  }
  for (const auto& f : shoot.files) files.push_back(f.path.generic_string());
  shoot.truth = {{"generator", "make_demo_project"},
                 {"complete", false},
                 {"kind", "mis_jam"},
                 {"seed", seed},
                 {"fps", fmt::format("{}/{}", FPS_NUM, FPS_DEN)},
                 {"size", fmt::format("{}x{}", width, height)},
                 {"sheet", sheet.generic_string()},
                 {"clips", clips},
                 {"wavs", wavs},
                 {"files", files}};
  return shoot;
}

}  // namespace demo
