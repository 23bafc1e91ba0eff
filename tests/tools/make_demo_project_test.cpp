// The demo project generator, run as a program into scratch folders: the
// files it lists exist, the media carry the timecode and time references that
// truth.json promises, the claps and the board are where it says, and it never
// overwrites a folder it did not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/testing.hpp"
#include "tavel/analysis/sound/ltc.hpp"
#include "tavel/intake/match.hpp"
#include "tavel/intake/scan.hpp"
#include "tavel/intake/sheet.hpp"
#include "tavel/intake/xlsx.hpp"
#include "tavel/media/probe.hpp"
#include "tavel/media/process.hpp"
#include "tavel/timing/timecode.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using tavel::testing::TempDir;

namespace {

// Both the rate that ffmpeg decodes to and the base of the 10 ms windows: SR / 100 is 480 samples.
constexpr int SR = 48000;
// A whole number, so frame counts turn into sample positions in integer arithmetic and the tests
// can ask for exact equality at this rate.
constexpr std::int64_t SAMPLES_PER_FRAME = 2002;  // 48 kHz at 24000/1001

// Runs the generator with the output folder as its first argument and the options after it. The
// exit status is handed back unchecked, because some callers need the run to succeed before they
// read anything from the folder.
tavel::media::ProcessResult generate(const fs::path& out, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {MAKE_DEMO_PROJECT, out.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  return tavel::media::run(argv);
}

// The assertions below lean on these values: three clips, a width of 320, and a fixed seed so that
// a second run can be compared byte for byte. The --ltc shoot starts from the same list, which
// lets its first clips be compared with a plain run.
const std::vector<std::string> SMALL = {"--clips", "3", "--seconds", "8", "--size", "320x180", "--seed", "1"};

// Asks ffprobe for the container and all streams as JSON. A function that returns a value cannot
// use ASSERT, so a failed run is recorded here and the parse of its output then throws, which also
// fails the test.
json probe(const fs::path& file) {
  const auto r = tavel::media::run(
      {"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", file.string()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return json::parse(r.out);
}

// Every timecode tag of the file, from any stream or the container.
std::vector<std::string> timecode_tags(const json& p) {
  std::vector<std::string> tags;
  for (const auto& s : p["streams"]) {
    // The key is looked for before it is read, since indexing a const json object with an absent
    // key is undefined.
    if (s.contains("tags") && s["tags"].contains("timecode")) tags.push_back(s["tags"]["timecode"]);
  }
  if (p["format"].contains("tags") && p["format"]["tags"].contains("timecode")) {
    tags.push_back(p["format"]["tags"]["timecode"]);
  }
  return tags;
}

// Counts 24 labels to the second, without drop-frame: 01:00:00:00 is 86,400 frames, which times
// SAMPLES_PER_FRAME is sample 172,972,800. A label with a semicolon before the frames yields three
// fields instead of four and fails the check, so drop-frame timecode has to go through
// tavel::timing instead.
std::int64_t tc_frames(const std::string& tc) {
  int h = 0, m = 0, s = 0, f = 0;
  EXPECT_EQ(std::sscanf(tc.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f), 4) << tc;
  return ((h * 60LL + m) * 60 + s) * 24 + f;
}

// Decodes the first audio stream, mixed down to one channel, as raw 32-bit floats on stdout. The
// bytes arrive in a string and are copied into floats, which relies on a little-endian host
// because the format asked for is f32le.
std::vector<float> mono(const fs::path& file) {
  const auto r = tavel::media::run({"ffmpeg", "-v", "error", "-i", file.string(), "-vn", "-map", "0:a:0",
                                    "-ac", "1", "-ar", std::to_string(SR), "-f", "f32le", "-"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<float> x(r.out.size() / 4);
  std::memcpy(x.data(), r.out.data(), x.size() * 4);
  return x;
}

// Start (seconds) of the loudest 10 ms window between from_s and to_s.
double loudest_window_s(const std::vector<float>& x, double from_s, double to_s) {
  const std::size_t hop = SR / 100;
  // Below any real energy, so that even a silent window is accepted as the first candidate.
  double best = -1.0, best_t = -1.0;
  for (std::size_t k = static_cast<std::size_t>(from_s * 100); (k + 1) * hop <= x.size() && k < to_s * 100;
       ++k) {
    double energy = 0.0;
    for (std::size_t i = k * hop; i < (k + 1) * hop; ++i) energy += double{x[i]} * x[i];
    if (energy > best) {
      best = energy;
      best_t = k / 100.0;
    }
  }
  return best_t;
}

// Level of each 10 ms window over the mean level of the 0.2 s before it:
// what makes a clap stand out to the onset search.
std::vector<double> rises(const std::vector<float>& x) {
  const std::size_t hop = SR / 100;
  std::vector<double> env;
  for (std::size_t k = 0; (k + 1) * hop <= x.size(); ++k) {
    double energy = 0.0;
    for (std::size_t i = k * hop; i < (k + 1) * hop; ++i) energy += double{x[i]} * x[i];
    env.push_back(std::sqrt(energy / hop));
  }
  // The first 20 entries stay at 0 because they lack a full 0.2 s of sound before them; a clap in
  // the first 0.2 s would not show up.
  std::vector<double> rise(env.size(), 0.0);
  for (std::size_t k = 20; k < env.size(); ++k) {
    double before = 0.0;
    for (std::size_t j = k - 20; j < k; ++j) before += env[j];
    // The small constant prevents division by zero after digital silence and keeps faint noise
    // from looking like a jump: a level of 0.0002 after silence gives 2, not infinity.
    rise[k] = env[k] / (before / 20 + 1e-4);
  }
  return rise;
}

// Frames lie back to back, one byte per pixel with no padding, so a 320x180 frame takes 57,600
// bytes. Both methods depend on w and h being the size ffmpeg really wrote, and neither may be
// zero when count() divides by them.
struct GreyFrames {
  int w = 0, h = 0;
  std::vector<std::uint8_t> bytes;
  const std::uint8_t* frame(int k) const { return bytes.data() + static_cast<std::size_t>(k) * w * h; }
  int count() const { return static_cast<int>(bytes.size() / (static_cast<std::size_t>(w) * h)); }
};

// The clip at 8 frames a second, 320 wide, grey: how the edge judge sees it.
GreyFrames grey(const fs::path& clip, int w, int h) {
  const auto r = tavel::media::run({"ffmpeg", "-v", "error", "-i", clip.string(), "-vf",
                                    "fps=8,scale=" + std::to_string(w) + ":-2,format=gray", "-f", "rawvideo",
                                    "-pix_fmt", "gray", "-"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return {w, h, std::vector<std::uint8_t>(r.out.begin(), r.out.end())};
}

// Rows come first, then columns, in the order that band() fills them.
struct Region {
  int row0, row1, col0, col1;  // half-open
};

// The strip along one edge, 15% of the frame deep. At 320x180 the top is rows 0 to 27 and the
// right is columns 272 to 320. A name that is none of the first three is taken as right.
Region band(const std::string& name, int w, int h) {
  const int bh = static_cast<int>(std::lround(h * 0.15)), bw = static_cast<int>(std::lround(w * 0.15));
  if (name == "top") return {0, bh, 0, w};
  if (name == "bottom") return {h - bh, h, 0, w};
  if (name == "left") return {0, h, 0, bw};
  return {0, h, w - bw, w};  // right
}

std::string opposite(const std::string& name) {
  if (name == "top") return "bottom";
  if (name == "left") return "right";
  return "left";
}

// Average change per pixel between frames a and b inside the region, in grey levels from 0 to 255.
// The bytes are promoted to int before the subtraction, so a darker second frame gives a negative
// number and not a wrapped one. The region must not be empty.
double mean_abs_diff(const GreyFrames& f, int a, int b, const Region& r) {
  double sum = 0.0;
  for (int y = r.row0; y < r.row1; ++y) {
    for (int x = r.col0; x < r.col1; ++x) sum += std::abs(f.frame(a)[y * f.w + x] - f.frame(b)[y * f.w + x]);
  }
  return sum / ((r.row1 - r.row0) * (r.col1 - r.col0));
}

// One shoot, generated once per suite with the options `Shoot::options()`.
template <typename Shoot>
class GeneratedShoot : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so all its tests read the same folder and must leave
  // the generated files as they found them. The exit status is asserted before truth.json is
  // parsed, so a failed run reports the generator's own output.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const auto r = generate(root(), Shoot::options());
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    truth_ = new json(json::parse(tavel::testing::read_file(root() / "truth.json")));
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also holds when the set-up stopped before
    // truth.json was read.
    delete truth_;
    delete dir_;
  }
  // The paths in truth.json are relative to this folder; tests join them to it before opening a
  // file.
  static fs::path root() { return dir_->path() / "shoot"; }
  static const json& truth() { return *truth_; }

  // Static members of a class template exist once per instantiation, so each kind of shoot keeps
  // its own folder and its own truth.
  static inline TempDir* dir_ = nullptr;
  static inline json* truth_ = nullptr;
};

struct SmallShoot {
  static std::vector<std::string> options() { return SMALL; }
};
using DemoProject = GeneratedShoot<SmallShoot>;

TEST_F(DemoProject, WritesEveryListedFileAndOneOfEachTrap) {
  EXPECT_EQ(truth()["complete"], true);
  // Asserted, since the counts of traps below only make sense for three clips.
  ASSERT_EQ(truth()["clips"].size(), 3u);
  for (const auto& f : truth()["files"]) EXPECT_TRUE(fs::is_regular_file(root() / f.get<std::string>())) << f;
  EXPECT_TRUE(fs::is_regular_file(root() / truth()["sheet"].get<std::string>()));

  int without_tc = 0, not_in_sheet = 0, named_wav = 0;
  for (const auto& c : truth()["clips"]) {
    // A null timecode in truth.json marks the clip that carries none. The booleans add 0 or 1 to
    // the counters.
    without_tc += c["timecode"].is_null();
    not_in_sheet += !c["in_sheet"].get<bool>();
    named_wav += !c["sheet_audio"].get<std::string>().empty();
    // The clip without timecode can only be placed by its sound, so the sheet
    // must name its WAV.
    if (c["timecode"].is_null()) {
      EXPECT_FALSE(c["sheet_audio"].get<std::string>().empty());
    }
  }
  // Each way of placing a WAV has a clip to exercise it.
  std::set<std::string> sync_by;
  for (const auto& c : truth()["clips"]) sync_by.insert(c["sync_by"].get<std::string>());
  // Three clips and three different values mean that each clip is placed in its own way.
  EXPECT_EQ(sync_by, (std::set<std::string>{"tc", "tc_auto", "waveform"}));
  EXPECT_EQ(without_tc, 1);
  EXPECT_EQ(not_in_sheet, 1);
  EXPECT_GE(named_wav, 1);
  ASSERT_EQ(truth()["sheet_rows_without_media"].size(), 1u);
  // The orphan row must name a clip that really does not exist, or it would be an ordinary row.
  for (const auto& c : truth()["clips"]) EXPECT_NE(c["key"], truth()["sheet_rows_without_media"][0]);
}

TEST_F(DemoProject, ClipsCarryTheirTimecodeLengthAndSound) {
  for (const auto& c : truth()["clips"]) {
    SCOPED_TRACE(c["clip"].get<std::string>());
    const fs::path path = root() / c["clip"].get<std::string>();
    const auto v = tavel::media::probe_video(path);
    EXPECT_EQ(v.fps_num, 24000);
    EXPECT_EQ(v.fps_den, 1001);
    EXPECT_EQ(v.nb_frames, c["frames"].get<std::int64_t>());
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.audio_sr, 48000);
    EXPECT_GT(v.audio_channels, 0);
    if (c["timecode"].is_null()) {
      // No stream and not the container may carry one, or the clip would
      // not exercise the waveform sync.
      EXPECT_FALSE(v.timecode.has_value());
      // The probe above gives a single answer for the file, so the raw tags are searched as well,
      // stream by stream and in the container.
      EXPECT_TRUE(timecode_tags(probe(path)).empty());
    } else {
      EXPECT_EQ(v.timecode, c["timecode"].get<std::string>());
    }
    // The sound must be exactly as long as the picture: 192 frames would need 384,384 samples.
    EXPECT_EQ(tavel::media::read_mono(path, SR).size(), c["frames"].get<std::size_t>() * SAMPLES_PER_FRAME);
  }
}

TEST_F(DemoProject, EachWavCoversItsClipAtTheTrueOffset) {
  const auto& clips = truth()["clips"];
  for (const auto& c : clips) {
    SCOPED_TRACE(c["clip"].get<std::string>());
    const auto w = tavel::media::probe_wav(root() / c["wav"].get<std::string>());
    EXPECT_EQ(w.sr, 48000);
    EXPECT_EQ(w.depth, 24);
    // Asserted because the value is dereferenced from here on.
    ASSERT_TRUE(w.time_reference.has_value());

    // The camera's first sample on the recorder's clock, from its timecode.
    const std::int64_t camera_start = tc_frames(c["start_tc"]) * SAMPLES_PER_FRAME;
    const std::int64_t camera_end = camera_start + c["frames"].get<std::int64_t>() * SAMPLES_PER_FRAME;
    EXPECT_EQ(camera_start - *w.time_reference, c["wav_offset_samples"].get<std::int64_t>());
    // Together with the next check: the recorder is running before the camera starts and still
    // running when it stops.
    EXPECT_LE(*w.time_reference, camera_start);
    EXPECT_GE(*w.time_reference + w.n_samples, camera_end);

    // No other clip lies within this recording, so the choice by timecode is unambiguous.
    for (const auto& other : clips) {
      if (other["clip"] == c["clip"]) continue;
      const std::int64_t start = tc_frames(other["start_tc"]) * SAMPLES_PER_FRAME;
      // The other clip ends at or before the start of this recording, or starts at or after its
      // end. Touching ends are allowed.
      EXPECT_TRUE(start + other["frames"].get<std::int64_t>() * SAMPLES_PER_FRAME <= *w.time_reference ||
                  start >= *w.time_reference + w.n_samples)
          << other["clip"];
    }
  }
}

// The sheet as the product reads it: every heading recognised, the rows
// joined to their clips and WAVs, the missing clip and the orphan row noted.
TEST_F(DemoProject, SheetMatchesTheClipsExceptThePlantedMistakes) {
  const auto sources = tavel::intake::scan(root());
  // Asserted, because the first sheet is indexed below.
  ASSERT_EQ(sources.sheets.size(), 1u);
  EXPECT_EQ(sources.videos.size(), truth()["clips"].size());
  EXPECT_EQ(sources.wavs.size(), truth()["clips"].size());
  const auto data = tavel::intake::read_sheet(sources.sheets[0]);
  EXPECT_EQ(data.skipped, "");
  EXPECT_TRUE(data.missing_columns.empty());
  EXPECT_EQ(data.blank_rows, 0);

  const auto matched = tavel::intake::match(sources);
  const std::string orphan = truth()["sheet_rows_without_media"][0];
  std::string notes;
  for (const auto& n : matched.notes) notes += n + "\n";
  // The row that has no media must be reported to the user by name, not dropped in silence.
  EXPECT_NE(notes.find(orphan), std::string::npos) << notes;
  for (const auto& c : truth()["clips"]) {
    SCOPED_TRACE(c["clip"].get<std::string>());
    // Rows are looked up by clip key, so the test does not depend on the order in which match()
    // returns them.
    const auto row = std::find_if(matched.rows.begin(), matched.rows.end(), [&](const auto& r) {
      return tavel::intake::clip(r) == c["key"].get<std::string>();
    });
    ASSERT_NE(row, matched.rows.end());
    EXPECT_EQ(tavel::intake::video_for(matched, *row), root() / c["clip"].get<std::string>());
    // A clip that the sheet leaves out still gets a row with its video, but with the placeholder
    // cut and a note giving its file name. The remaining columns have nothing to be compared with.
    if (!c["in_sheet"].get<bool>()) {
      EXPECT_EQ(tavel::intake::get(*row, "カット"), tavel::intake::UNKNOWN_CUT);
      EXPECT_NE(notes.find(fs::path(c["clip"].get<std::string>()).filename().string()), std::string::npos);
      continue;
    }
    EXPECT_TRUE(row->missing.empty());
    EXPECT_EQ(tavel::intake::get(*row, "カット"), c["cut"]);
    EXPECT_EQ(tavel::intake::get(*row, "テイク"), std::to_string(c["take"].get<int>()));
    EXPECT_EQ(tavel::intake::get(*row, "判定"), c["judge"]);
    EXPECT_FALSE(tavel::intake::get(*row, "メモ1_内容").empty());
    EXPECT_EQ(tavel::intake::get(*row, "音声ファイル"), c["sheet_audio"]);
    // An empty cell is a legitimate case: that WAV is to be found by other means, so only rows
    // that name one are resolved here.
    if (!c["sheet_audio"].get<std::string>().empty()) {
      EXPECT_EQ(tavel::intake::wav_for(matched, *row), root() / c["wav"].get<std::string>());
    }
  }
}

TEST_F(DemoProject, ClapsSoundInCameraAndRecorderAtTheTrueOffset) {
  for (const auto& c : truth()["clips"]) {
    SCOPED_TRACE(c["clip"].get<std::string>());
    const auto camera = mono(root() / c["clip"].get<std::string>());
    const auto recorder = mono(root() / c["wav"].get<std::string>());
    // The head clap lies in the first half of the clip and the tail clap in the second, so
    // splitting there lets the loudest window of each half find its own clap.
    const double half = c["duration_s"].get<double>() / 2;
    const double offset = c["wav_offset_s"];
    const double head = c["head_clap_s"], tail = c["tail_clap_s"];
    EXPECT_NEAR(loudest_window_s(camera, 0, half), head, 0.015);
    EXPECT_NEAR(loudest_window_s(camera, half, 2 * half), tail, 0.015);
    // The same claps on the recorder's time axis: with an offset of 2 s, a clap 1 s into the clip
    // sounds 3 s into the WAV.
    EXPECT_NEAR(loudest_window_s(recorder, 0, offset + half), offset + head, 0.015);
    // The search runs up to 5 s past the end of the clip, so a louder sound in the recorder's tail
    // would fail the test. The end of the file cuts the range short if it comes first.
    EXPECT_NEAR(loudest_window_s(recorder, offset + half, offset + 2 * half + 5), offset + tail, 0.015);

    // The claps rise far above what precedes them, and nothing else in the
    // camera's sound rises enough to pass for a clap.
    const auto rise = rises(camera);
    for (std::size_t k = 0; k < rise.size(); ++k) {
      const double t = k / 100.0;
      // Leaves out the windows touched by a clap itself, up to 20 ms either side of its stated
      // time.
      if (std::abs(t - head) < 0.02 || std::abs(t - tail) < 0.02) continue;
      EXPECT_LT(rise[k], 3.0) << "at " << t << " s";
    }
    for (double clap : {head, tail}) {
      const auto k = static_cast<std::size_t>(clap * 100);
      // The next window is tried too, for two reasons. A clap late in window k puts most of its
      // energy in k + 1, and the product can round down: 0.29 * 100 is slightly below 29 and
      // truncates to 28.
      EXPECT_GT(std::max(rise[k], rise[k + 1]), 10.0) << "clap at " << clap << " s";
    }
  }
}

// The board of the clip (320x180) leaves and enters through the bands truth.json names.
void expect_board_moves_through_its_bands(const fs::path& root, const json& c) {
  SCOPED_TRACE(c["clip"].get<std::string>());
  const GreyFrames f = grey(root / c["clip"].get<std::string>(), 320, 180);
  // At 8 frames a second, 40 frames are 5 s of picture.
  ASSERT_GT(f.count(), 40);
  // The frame on show at a given second: 2.3 s is 18.4 frames and gives frame 18.
  const auto at = [](double s) { return static_cast<int>(std::floor(s * 8)); };
  // One entry for leaving, from in_s to gone_s, and one for entering, from out_s to set_s. The
  // quarter second on either side is two frames, which keeps the moving board out of both stills.
  // A move from 2.3 s to 2.8 s compares frames 16 and 24.
  const struct {
    std::string band;
    int start, before, after;
  } moves[] = {
      {c["exit_band"], at(c["in_s"]), at(c["in_s"].get<double>() - 0.25),
       at(c["gone_s"].get<double>() + 0.25)},
      {c["enter_band"], at(c["out_s"]), at(c["out_s"].get<double>() - 0.25),
       at(c["set_s"].get<double>() + 0.25)},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.band);
    // Asserted before any pixels are read, since a frame index past the end would read outside the
    // buffer.
    ASSERT_LT(m.after, f.count());
    // The board's stripes fill part of the band on one side of the move
    // and are gone on the other; the far side of the frame does not change.
    EXPECT_GT(mean_abs_diff(f, m.before, m.after, band(m.band, f.w, f.h)), 15.0);
    EXPECT_LT(mean_abs_diff(f, m.before, m.after, band(opposite(m.band), f.w, f.h)), 3.0);
    // Then the band stays still for the 1.5-3 s after the move that the
    // edge judge looks at (with room for where it places the move), or
    // to the end of the clip.
    const int quiet_end = std::min(f.count() - 1, m.start + 28);
    for (int k = m.after + 1; k <= quiet_end; ++k) {
      // Each frame is compared with the first still one and not with its neighbour, so a slow
      // drift adds up and is caught.
      EXPECT_LT(mean_abs_diff(f, m.after, k, band(m.band, f.w, f.h)), 1.0) << "frame " << k;
    }
  }
}

TEST_F(DemoProject, BoardLeavesAndEntersThroughTheEdgeBandsItNames) {
  for (const auto& c : truth()["clips"]) expect_board_moves_through_its_bands(root(), c);
}

TEST_F(DemoProject, SameSeedRewritesItsOwnFolderIdenticallyAndKeepsOtherFiles) {
  // Both files are read before the second run, which writes into the same folder. The other tests
  // of the suite share that folder, so they depend on the rewrite giving the same contents.
  const std::string truth_before = tavel::testing::read_file(root() / "truth.json");
  const std::string wav = truth()["clips"][0]["wav"];
  const std::string wav_before = tavel::testing::read_file(root() / wav);
  // A file the generator did not write, planted in its own folder: replacing the shoot must not
  // remove it.
  tavel::testing::write_file(root() / "TAVEL_TOOLS" / "run.log", "earlier run\n");

  const auto r = generate(root(), SMALL);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(tavel::testing::read_file(root() / "truth.json"), truth_before);
  EXPECT_EQ(tavel::testing::read_file(root() / wav), wav_before);
  EXPECT_EQ(tavel::testing::read_file(root() / "TAVEL_TOOLS" / "run.log"), "earlier run\n");
}

// Each channel of the first `seconds` of a file's sound, at 48 kHz.
std::vector<std::vector<float>> channels(const fs::path& file, int count, double seconds) {
  const auto r =
      tavel::media::run({"ffmpeg", "-v", "error", "-t", std::to_string(seconds), "-i", file.string(), "-vn",
                         "-map", "0:a:0", "-ar", std::to_string(SR), "-f", "f32le", "-"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<float> all(r.out.size() / 4);
  std::memcpy(all.data(), r.out.data(), all.size() * 4);
  std::vector<std::vector<float>> x(count);
  for (std::size_t k = 0; k < all.size(); ++k) x[k % count].push_back(all[k]);
  return x;
}

// --ltc: a B camera on day 2 whose timecode comes as sound.
struct LtcShoot {
  static std::vector<std::string> options() {
    // A copy of the small shoot's options, so that --ltc is the sole difference between the two
    // and the test at the end of this suite can compare them.
    auto o = SMALL;
    o.push_back("--ltc");
    return o;
  }
};
using LtcDemoProject = GeneratedShoot<LtcShoot>;

TEST_F(LtcDemoProject, SecondChannelCarriesTheLtcThatTruthStates) {
  int with_ltc = 0;
  for (const auto& c : truth()["clips"]) {
    SCOPED_TRACE(c["clip"].get<std::string>());
    const fs::path path = root() / c["clip"].get<std::string>();
    const auto v = tavel::media::probe_video(path);
    EXPECT_EQ(fmt::format("{}/{}", v.fps_num, v.fps_den), c["clip_fps"].get<std::string>());
    EXPECT_EQ(v.nb_frames, c["frames"].get<std::int64_t>());
    EXPECT_EQ(v.timecode.has_value(), !c["timecode"].is_null());
    // Asserted, as channels() is told to split two and the second is indexed below.
    ASSERT_EQ(v.audio_channels, 2);
    const double fps = static_cast<double>(v.fps_num) / v.fps_den;
    const auto sound = channels(path, 2, 6.0);
    // The first channel holds the scene's sound, and the reader must not mistake it for timecode
    // in any clip.
    const auto first = tavel::analysis::read_ltc(sound[0], SR, fps);
    const auto second = tavel::analysis::read_ltc(sound[1], SR, fps);
    EXPECT_FALSE(first.has_value());
    // For clips without LTC the second channel must read as nothing too, which guards against
    // false finds.
    if (c["ltc"].is_null()) {
      EXPECT_FALSE(second.has_value());
      continue;
    }
    ++with_ltc;
    const auto& ltc = c["ltc"];
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->timecode, ltc["timecode"].get<std::string>());
    EXPECT_EQ(second->drop_frame, ltc["drop_frame"].get<bool>());
    EXPECT_NEAR(second->level_db, ltc["level_db"].get<double>(), 1.5);
    // A tenth of a second is 4,800 samples, about 2.4 frames at 23.976.
    EXPECT_NEAR(second->first_sample / static_cast<double>(SR), ltc["starts_s"].get<double>(), 0.1);
  }
  EXPECT_EQ(with_ltc, 5);
}

TEST_F(LtcDemoProject, RecorderLtcReplacesTheHeadersTimeReference) {
  int with_ltc = 0;
  for (const auto& w : truth()["wavs"]) {
    SCOPED_TRACE(w["wav"].get<std::string>());
    const fs::path path = root() / w["wav"].get<std::string>();
    const auto info = tavel::media::probe_wav(path);
    EXPECT_EQ(info.channels, w["channels"].get<int>());
    // Recordings without LTC keep their time in the header, and it must be the value truth.json
    // gives.
    if (w["ltc_channel"].is_null()) {
      EXPECT_EQ(info.time_reference, w["header_time_reference"].get<std::int64_t>());
      continue;
    }
    ++with_ltc;
    // With no time in the header, the recording can be placed only by what is decoded from its
    // second channel.
    EXPECT_FALSE(info.time_reference.has_value());
    const auto r = tavel::analysis::read_ltc(channels(path, 2, 4.0)[1], SR);
    ASSERT_TRUE(r.has_value());
    // The LTC's start on the 23.976 label clock, in samples since midnight.
    EXPECT_NEAR(r->start_frames * SAMPLES_PER_FRAME, w["time_reference"].get<double>(), 2.0);
  }
  // Makes sure the branch above ran: without this count, a shoot with no LTC recording at all
  // would pass.
  EXPECT_EQ(with_ltc, 1);
}

TEST_F(LtcDemoProject, BCameraRecordingsCoverTheirClipsAtTheTrueOffset) {
  for (const auto& c : truth()["clips"]) {
    // The first letter of the key is the camera.
    if (c["key"].get<std::string>()[0] != 'B') continue;
    SCOPED_TRACE(c["clip"].get<std::string>());
    // The rate decides how the label is counted. At 30000/1001 a frame lasts 1601.6 samples, so
    // the integer constant and tc_frames() do not apply and the arithmetic is done in doubles.
    const bool drop = c["clip_fps"] == "30000/1001";
    const auto rate = tavel::timing::from_fps(drop ? 29.97 : 23.976);
    const double samples_per_frame = rate.samples_per_frame(SR);
    const double camera_start =
        static_cast<double>(tavel::timing::tc_to_frames(c["start_tc"].get<std::string>(), rate)) *
        samples_per_frame;
    const json* wav = nullptr;
    for (const auto& w : truth()["wavs"]) {
      // Points into the suite's shared truth, which outlives the loop.
      if (w["wav"] == c["wav"]) wav = &w;
    }
    ASSERT_NE(wav, nullptr);
    // The tolerance covers rounding in the doubles only; it is far below one sample.
    EXPECT_NEAR(camera_start - (*wav)["time_reference"].get<double>(), c["wav_offset_samples"].get<double>(),
                1e-6);
    EXPECT_NEAR(c["wav_offset_frames"].get<double>(),
                c["wav_offset_samples"].get<double>() / samples_per_frame, 1e-9);
  }
}

TEST_F(LtcDemoProject, LeavesTheACameraShootAsItWas) {
  // A second shoot with the same options except --ltc, in a folder of its own.
  TempDir plain;
  ASSERT_EQ(generate(plain.path() / "shoot", SMALL).exit_status, 0);
  const json before = json::parse(tavel::testing::read_file(plain.path() / "shoot" / "truth.json"));
  // Runs over the plain shoot's clips and uses the same index in the other, so the --ltc shoot
  // must list these clips first and add its own after them.
  for (std::size_t i = 0; i < before["clips"].size(); ++i) {
    // A copy, because two keys are erased from it below and the suite's truth must stay whole.
    json clip = truth()["clips"][i];
    EXPECT_EQ(clip["clip_fps"], "24000/1001");
    EXPECT_TRUE(clip["ltc"].is_null());
    clip.erase("clip_fps");
    clip.erase("ltc");
    // With the two keys that only --ltc writes removed, everything else must be equal, from
    // timecodes to clap times.
    EXPECT_EQ(clip, before["clips"][i]);
    const std::string wav = before["clips"][i]["wav"];
    EXPECT_EQ(tavel::testing::read_file(root() / wav),
              tavel::testing::read_file(plain.path() / "shoot" / wav));
  }
}

// --bench: takes of spread lengths, some without a tail slate, and a second
// recorder's roll over one take.
struct BenchShoot {
  static std::vector<std::string> options() {
    // No --clips here: the shoot has a fixed set of takes, and --seconds gives the shortest and
    // the longest.
    return {"--bench", "--seconds", "8-14", "--size", "320x180", "--seed", "1"};
  }
};
using BenchDemoProject = GeneratedShoot<BenchShoot>;

TEST_F(BenchDemoProject, LengthsSpreadEvenlyAndEveryThirdTakeEndsWithoutItsSlate) {
  const auto& clips = truth()["clips"];
  ASSERT_EQ(clips.size(), 6u);
  EXPECT_NEAR(clips.front()["duration_s"].get<double>(), 8.0, 0.05);
  EXPECT_NEAR(clips.back()["duration_s"].get<double>(), 14.0, 0.05);
  int without_tail_slate = 0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const auto& c = clips[i];
    SCOPED_TRACE(c["clip"].get<std::string>());
    const fs::path path = root() / c["clip"].get<std::string>();
    EXPECT_EQ(tavel::media::probe_video(path).nb_frames, c["frames"].get<std::int64_t>());
    if (i > 0) {
      // Six takes have five gaps between them, so 8 to 14 s goes up in steps of 1.2 s: 8, 9.2,
      // 10.4 and so on. The tolerance leaves room for rounding to whole frames, each about 0.042
      // s.
      EXPECT_NEAR(c["duration_s"].get<double>() - clips[i - 1]["duration_s"].get<double>(), 6.0 / 5, 0.05);
    }
    // A null tail clap marks a take that ends without its slate; the checks below are for those
    // alone.
    if (!c["tail_clap_s"].is_null()) continue;
    ++without_tail_slate;
    EXPECT_EQ(c["condition"], "no_tail_slate");
    EXPECT_TRUE(c["tail_board_s"].is_null());
    // After the head clap nothing in the camera's sound passes for a clap,
    // and once the board is gone the edge bands stay as they are to the end.
    const auto rise = rises(mono(path));
    // Starts 50 ms after the clap so that its own rise is not counted: a clap at 1.2 s is window
    // 120, and the search begins at 125.
    const auto after_clap = static_cast<std::size_t>(c["head_clap_s"].get<double>() * 100) + 5;
    for (std::size_t k = after_clap; k < rise.size(); ++k)
      EXPECT_LT(rise[k], 3.0) << "at " << k / 100.0 << " s";
    const GreyFrames f = grey(path, 320, 180);
    // Rounded up, so the frame is at least a quarter of a second after the board has gone: 2.8 s
    // gives 24.4 and so frame 25.
    const int gone = static_cast<int>(std::ceil((c["gone_s"].get<double>() + 0.25) * 8));
    for (const char* name : {"left", "right", "top"}) {
      EXPECT_LT(mean_abs_diff(f, gone, f.count() - 1, band(name, f.w, f.h)), 1.0) << name;
    }
  }
  EXPECT_EQ(without_tail_slate, 2);
}

// The second recorder's WAV spans the one take it rolls over, and no other,
// and does not hear it: of the two WAVs that cover that take by timecode only
// its own has its claps.
TEST_F(BenchDemoProject, TheOtherRoomsRecordingCoversOneTakeWithoutHearingIt) {
  std::map<std::string, tavel::media::WavInfo> wavs;
  for (const auto& w : truth()["wavs"]) {
    const auto info = tavel::media::probe_wav(root() / w["wav"].get<std::string>());
    ASSERT_TRUE(info.time_reference.has_value()) << w;
    EXPECT_EQ(*info.time_reference, w["time_reference"].get<std::int64_t>());
    EXPECT_EQ(info.n_samples, w["n_samples"].get<std::int64_t>());
    // Keyed by the path as truth.json writes it, so the names can be compared with the clips' own
    // lists.
    wavs[w["wav"]] = info;
  }
  int covered_twice = 0;
  for (const auto& c : truth()["clips"]) {
    SCOPED_TRACE(c["clip"].get<std::string>());
    const std::int64_t start = tc_frames(c["start_tc"]) * SAMPLES_PER_FRAME;
    const std::int64_t end = start + c["frames"].get<std::int64_t>() * SAMPLES_PER_FRAME;
    std::set<std::string> covering;
    for (const auto& [name, w] : wavs) {
      // The recording must hold the whole take; one that overlaps only part of it does not count.
      if (*w.time_reference <= start && *w.time_reference + w.n_samples >= end) covering.insert(name);
    }
    EXPECT_EQ(covering, c["covering_wavs"].get<std::set<std::string>>());
    // Where a single WAV covers the take, its timecode already settles the choice.
    if (covering.size() < 2) continue;
    ++covered_twice;
    // Timecode leaves two candidates and the sheet names neither, so truth.json expects the sound
    // to decide between them.
    EXPECT_EQ(c["sync_by"], "tc_auto+xcorr");
    EXPECT_FALSE(c["timecode"].is_null());
    EXPECT_EQ(c["sheet_audio"], "");
    for (const auto& name : covering) {
      const auto& w = wavs.at(name);
      const auto rise = rises(mono(root() / name));
      // The head clap on this WAV's time axis, as a window index. If the take starts 96,000
      // samples into the WAV and claps at 1.2 s, that is 3.2 s, or window 320.
      const auto clap = static_cast<std::size_t>(
          (static_cast<double>(start - *w.time_reference) / SR + c["head_clap_s"].get<double>()) * 100);
      // One check for both cases: the take's own WAV must show the clap, and the other must not.
      EXPECT_EQ(std::max(rise[clap], rise[clap + 1]) > 10.0, name == c["wav"]) << name;
    }
  }
  EXPECT_EQ(covered_twice, 1);
}

// --multicam: takes shot by several cameras, one recording each.
struct MulticamShoot {
  static std::vector<std::string> options() { return {"--multicam", "--size", "320x180", "--seed", "1"}; }
};
using MulticamDemoProject = GeneratedShoot<MulticamShoot>;

// The clips of truth.json by key.
std::map<std::string, json> clips_by_key(const json& truth) {
  std::map<std::string, json> clips;
  for (const auto& c : truth["clips"]) clips[c["key"]] = c;
  return clips;
}

// Where the clip truly starts, in samples since midnight: its recording's
// start and the camera's offset on it.
std::int64_t true_start_sample(const json& truth, const json& clip) {
  for (const auto& w : truth["wavs"]) {
    if (w["wav"] == clip["wav"])
      return w["time_reference"].get<std::int64_t>() + clip["wav_offset_samples"].get<std::int64_t>();
  }
  // A clip that names an unlisted recording fails the test here; the 0 is there only because a
  // value has to be returned.
  ADD_FAILURE() << "no recording " << clip["wav"];
  return 0;
}

TEST_F(MulticamDemoProject, EachTakeGroupHoldsItsCamerasWithTheTimecodeTruthStates) {
  const auto clips = clips_by_key(truth());
  std::map<std::string, int> per_camera;
  int mis_jammed = 0, without_tc = 0, late = 0;
  for (const auto& [key, c] : clips) {
    SCOPED_TRACE(key);
    ++per_camera[c["camera"]];
    // Keys begin with the camera's letter, and other checks rely on that.
    EXPECT_EQ(key.substr(0, 1), c["camera"]);
    const fs::path path = root() / c["clip"].get<std::string>();
    const auto v = tavel::media::probe_video(path);
    EXPECT_EQ(v.nb_frames, c["frames"].get<std::int64_t>());
    EXPECT_EQ(v.audio_channels, 2);
    if (c["timecode"].is_null()) {
      ++without_tc;
      EXPECT_TRUE(timecode_tags(probe(path)).empty());
      EXPECT_TRUE(c["tc_offset_frames"].is_null());
    } else {
      EXPECT_EQ(v.timecode, c["timecode"].get<std::string>());
    }
    mis_jammed += c["tc_mis_jammed"].get<bool>();
    late += c["late_start_frames"].get<int>() > 0;
    // The lone take has no other angle to be compared with; it is checked after this loop.
    if (c["take_group"].is_null()) continue;

    // The group's A clip shares the take's recording; the offset of the
    // angle is the scene's, and the timecodes differ from the true start by
    // the mis-jam alone.
    const json* a = nullptr;
    for (const auto& [other_key, other] : clips) {
      // For an A clip this finds the clip itself, and the checks below then require its own offset
      // to be zero.
      if (other["take_group"] == c["take_group"] && other["camera"] == "A") a = &other;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(c["wav"], (*a)["wav"]);
    const std::int64_t offset = c["angle_offset_frames"];
    // A positive offset means this camera started before A: 12 frames are 24,024 samples.
    EXPECT_EQ(true_start_sample(truth(), *a) - true_start_sample(truth(), c), offset * SAMPLES_PER_FRAME);
    // A negative offset is a camera that rolled late, so -48 must be stated as 48 frames late.
    EXPECT_EQ(c["late_start_frames"].get<std::int64_t>(), std::max<std::int64_t>(0, -offset));
    if (c["timecode"].is_null()) continue;
    const std::int64_t tc_offset = tc_frames((*a)["timecode"]) - tc_frames(c["timecode"]);
    EXPECT_EQ(tc_offset, c["tc_offset_frames"].get<std::int64_t>());
    // A timecode that runs ahead of the truth makes the difference smaller: an offset of 12 with a
    // label 3 frames ahead leaves 9.
    EXPECT_EQ(tc_offset, offset - c["tc_frames_off"].get<int>());
    EXPECT_EQ(c["tc_mis_jammed"].get<bool>(), c["tc_frames_off"].get<int>() != 0);
  }
  EXPECT_EQ(per_camera, (std::map<std::string, int>{{"A", 6}, {"B", 5}, {"C", 1}}));
  EXPECT_EQ(mis_jammed, 1);
  EXPECT_EQ(without_tc, 1);
  EXPECT_EQ(late, 1);
  for (const auto& [key, c] : clips) {
    if (c["tc_mis_jammed"].get<bool>()) {
      EXPECT_EQ(c["tc_frames_off"], 3);
    }
    if (c["late_start_frames"].get<int>() > 0) {
      EXPECT_EQ(c["late_start_frames"], 48);  // 2 s
    }
  }

  // Five groups, one with a C camera, and one A clip that overlaps no other.
  const auto& groups = truth()["take_groups"];
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(groups[0]["cameras"], json({"A", "B", "C"}));
  // The group takes its in point from its primary clip, so the two must agree.
  for (const auto& g : groups) EXPECT_EQ(clips.at(g["primary"])["in_s"], g["in_s"]);
  int lone = 0;
  for (const auto& [key, c] : clips) {
    if (!c["take_group"].is_null()) continue;
    ++lone;
    const std::int64_t start = true_start_sample(truth(), c);
    const std::int64_t end = start + c["frames"].get<std::int64_t>() * SAMPLES_PER_FRAME;
    for (const auto& [other_key, other] : clips) {
      if (other_key == key) continue;
      const std::int64_t other_start = true_start_sample(truth(), other);
      // Compared by true start, not by timecode: the other clip begins at or after this one's end,
      // or is over by its start.
      EXPECT_TRUE(other_start >= end ||
                  other_start + other["frames"].get<std::int64_t>() * SAMPLES_PER_FRAME <= start)
          << other_key;
    }
  }
  EXPECT_EQ(lone, 1);
}

TEST_F(MulticamDemoProject, OneRecordingPerTakeCoversEveryCamera) {
  // One for each of the five groups and one for the lone take.
  ASSERT_EQ(truth()["wavs"].size(), 6u);
  for (const auto& w : truth()["wavs"]) {
    const auto info = tavel::media::probe_wav(root() / w["wav"].get<std::string>());
    ASSERT_TRUE(info.time_reference.has_value()) << w;
    EXPECT_EQ(*info.time_reference, w["time_reference"].get<std::int64_t>());
    EXPECT_EQ(info.n_samples, w["n_samples"].get<std::int64_t>());
  }
  for (const auto& c : truth()["clips"]) {
    SCOPED_TRACE(c["key"].get<std::string>());
    EXPECT_TRUE(fs::is_regular_file(root() / c["wav"].get<std::string>()));
    const std::int64_t offset = c["wav_offset_samples"];
    // Zero or more, so the recorder was already rolling when each camera started.
    EXPECT_GE(offset, 0);
    for (const auto& w : truth()["wavs"]) {
      if (w["wav"] != c["wav"]) continue;
      EXPECT_LE(offset + c["frames"].get<std::int64_t>() * SAMPLES_PER_FRAME,
                w["n_samples"].get<std::int64_t>());
    }
  }
}

// Every camera hears the take's scene, its claps at the same moments.
TEST_F(MulticamDemoProject, EveryCameraHearsTheSameScene) {
  const auto clips = clips_by_key(truth());
  for (const auto& [key, c] : clips) {
    // The A clip is the reference the other angles are held against.
    if (c["take_group"].is_null() || c["camera"] == "A") continue;
    SCOPED_TRACE(key);
    const json* a = nullptr;
    for (const auto& [other_key, other] : clips) {
      if (other["take_group"] == c["take_group"] && other["camera"] == "A") a = &other;
    }
    ASSERT_NE(a, nullptr);
    const std::int64_t offset = c["angle_offset_frames"];
    // The same clap comes sooner in the file of a camera that started later: at 48 frames late,
    // 2.002 s sooner.
    EXPECT_NEAR(c["tail_clap_s"].get<double>() - (*a)["tail_clap_s"].get<double>(), offset * 1001.0 / 24000,
                1e-9);
    const auto angle = mono(root() / c["clip"].get<std::string>());
    const auto primary = mono(root() / (*a)["clip"].get<std::string>());
    const double half = c["duration_s"].get<double>() / 2;
    // A camera that rolled late is checked for its tail clap alone.
    if (c["late_start_frames"] == 0) {
      EXPECT_NEAR(loudest_window_s(angle, 0, half), c["head_clap_s"], 0.015);
    }
    EXPECT_NEAR(loudest_window_s(angle, half, 2 * half), c["tail_clap_s"], 0.015);
    // Sample for sample the same scene, but for each camera's hiss.
    double difference = 0.0, level = 0.0;
    // Two seconds of sound, beginning half a second in.
    for (std::int64_t k = SR / 2; k < SR / 2 + 2 * SR; ++k) {
      // j indexes the angle and i the A clip at the same moment of the scene. Adding only a
      // positive offset to j keeps both at or above k: with offset 12, i equals k; with -48, j
      // equals k and i is 96,096 samples further on.
      const auto j = static_cast<std::size_t>(k + std::max<std::int64_t>(0, offset) * SAMPLES_PER_FRAME);
      const auto i = static_cast<std::size_t>(static_cast<std::int64_t>(j) - offset * SAMPLES_PER_FRAME);
      difference += std::pow(double{angle[j]} - primary[i], 2);
      level += std::pow(double{primary[i]}, 2);
    }
    // Exact equality would mean a copied track and not a second microphone, while the limit below
    // keeps the difference under a tenth of the scene's energy.
    EXPECT_GT(difference, 0.0);
    EXPECT_LT(difference, 0.1 * level);
  }
}

// Another camera sees the board leave and enter at the same moments, through
// the bands of its own view (swapped left and right in a mirrored one); the
// clip that rolled late never sees it leave.
TEST_F(MulticamDemoProject, EveryCameraSeesTheBoardThroughTheBandsOfItsView) {
  int mirrored = 0;
  for (const auto& c : truth()["clips"]) {
    // The late camera has no view of the first move, so the shared check cannot be applied to it.
    if (c["late_start_frames"] != 0) continue;
    expect_board_moves_through_its_bands(root(), c);
    // Mirroring swaps left and right but leaves the top where it is, so only clips whose board
    // leaves by a side show that a view was mirrored.
    mirrored += c["camera"] == "B" && c["exit_band"] != "top";
  }
  EXPECT_GT(mirrored, 0);
}

// The sheet's cells as written: clip and camera per row, under the headings
// of row 3.
std::vector<std::pair<std::string, std::string>> clip_and_camera_cells(const fs::path& sheet) {
  namespace xlsx = tavel::intake::xlsx;
  const xlsx::Workbook book(sheet);
  // Zero means that the heading has not been found. Row 3 has to be read before the data rows, as
  // they use the columns it sets.
  std::size_t clip_col = 0, camera_col = 0;
  std::vector<std::pair<std::string, std::string>> rows;
  book.read_rows("SCRIPT", [&](const xlsx::SheetRow& row) {
    const auto text = [&](std::size_t col) { return tavel::intake::cell_text(xlsx::cell_at(row, col)); };
    if (row.number == 3) {
      for (const auto& cell : row.cells) {
        const std::string heading = tavel::intake::cell_text(cell.value);
        // rfind with position 0 tests for a prefix, so a heading with more text after the name
        // still matches.
        if (heading.rfind("クリップ名", 0) == 0) clip_col = cell.column;
        if (heading.rfind("カメラ", 0) == 0) camera_col = cell.column;
      }
      EXPECT_NE(camera_col, 0u);
    } else if (row.number > 3) {
      rows.emplace_back(text(clip_col), text(camera_col));
    }
    return true;
  });
  return rows;
}

TEST_F(MulticamDemoProject, SheetLogsTakesARowPerCameraAsOneRowOrByTheAClip) {
  const auto rows = clip_and_camera_cells(root() / truth()["sheet"].get<std::string>());
  const auto clips = clips_by_key(truth());
  std::set<std::pair<std::string, std::string>> expected;
  for (const auto& [key, c] : clips) {
    // A take logged as one row gives the same pair for both of its clips, and the set folds them
    // into one expected row.
    if (c["in_sheet"].get<bool>())
      expected.insert({c["sheet_row"].get<std::string>(), c["sheet_camera"].get<std::string>()});
  }
  EXPECT_EQ(std::set(rows.begin(), rows.end()), expected);
  // The sets ignore repeats, so the row count is compared as well: a row written twice would fail
  // here.
  EXPECT_EQ(rows.size(), expected.size());

  std::map<std::string, std::string> logged;
  for (const auto& g : truth()["take_groups"]) logged[g["id"]] = g["sheet"];
  // The row that names both clips appears once, with its camera cell empty.
  EXPECT_EQ(
      std::count(rows.begin(), rows.end(), std::pair<std::string, std::string>{"A001C002/B001C002", ""}), 1);
  EXPECT_EQ(logged.at("C1-1"), "row_per_camera");
  EXPECT_EQ(logged.at("C1-2"), "one_row");
  for (const auto& [key, c] : clips) {
    SCOPED_TRACE(key);
    const std::string group = c["take_group"].is_null() ? "" : c["take_group"].get<std::string>();
    // The lone take belongs to no group and is treated like the groups logged by their A clip
    // alone.
    const std::string how = group.empty() ? "a_camera_only" : logged.at(group);
    if (how == "row_per_camera") {
      EXPECT_EQ(c["sheet_row"], key);
      EXPECT_EQ(c["sheet_camera"], c["camera"]);
    } else if (how == "one_row") {
      EXPECT_EQ(c["sheet_row"], "A001C002/B001C002");
    } else {
      // The other cameras of such a take must be missing from the sheet.
      EXPECT_EQ(c["in_sheet"].get<bool>(), c["camera"] == "A");
    }
    // The clip without timecode has a row naming the take's recording, so
    // that its sound places it.
    if (c["timecode"].is_null()) {
      // The sheet gives the recording's name without folder or extension.
      EXPECT_EQ(c["sheet_audio"], fs::path(c["wav"].get<std::string>()).stem().string());
      EXPECT_EQ(c["sync_by"], "waveform");
    }
  }

  // The product reads every row, the one naming both clips as one clip name.
  const auto data = tavel::intake::read_sheet(root() / truth()["sheet"].get<std::string>());
  EXPECT_TRUE(data.missing_columns.empty());
  EXPECT_EQ(data.rows.size(), rows.size());
}

TEST(MakeDemoProject, FailedRunSaysWhyAndCanBeRepeated) {
  TempDir dir;
  tavel::testing::write_file(dir / "broken" / "ffmpeg", "#!/bin/sh\necho 'Unknown encoder' >&2\nexit 1\n");
  // Without the execute permission the script could not be started, and the case would test the
  // wrong failure.
  fs::permissions(dir / "broken" / "ffmpeg", fs::perms::owner_all);
  // A folder with no ffmpeg in it, for the case where the program cannot be started at all.
  fs::create_directories(dir / "empty");
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {(dir / "broken").string(), "Unknown encoder"},
      {(dir / "empty").string(), "cannot start ffmpeg"},
  };
  // The second failure lands in the folder the first one left unfinished.
  const fs::path out = dir / "shoot";
  // The order matters: the first case leaves a partial folder, which the second must accept and
  // leave partial again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    tavel::media::RunOptions options;
    options.env = {{"PATH", c.path}};
    std::vector<std::string> argv = {MAKE_DEMO_PROJECT, out.string()};
    argv.insert(argv.end(), SMALL.begin(), SMALL.end());
    const auto failed = tavel::media::run(argv, options);
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
    // The unfinished folder still says what it holds, so a new run may
    // replace it instead of refusing it as someone else's.
    const json partial = json::parse(tavel::testing::read_file(out / "truth.json"));
    EXPECT_EQ(partial["complete"], false);
  }
  // A third run with the normal PATH into the same folder, which must now finish and mark itself
  // complete.
  const auto repeated = generate(out, SMALL);
  ASSERT_EQ(repeated.exit_status, 0) << repeated.err;
  EXPECT_EQ(json::parse(tavel::testing::read_file(out / "truth.json"))["complete"], true);
}

TEST(MakeDemoProject, RefusesBadArgumentsAndForeignFolders) {
  TempDir dir;
  tavel::testing::write_file(dir / "mine" / "notes.txt", "keep me");
  // Each case gives the arguments and a part of the message expected. Some values are just outside
  // what is accepted elsewhere in these tests, such as 7.5 seconds where 8 is allowed.
  const struct {
    std::vector<std::string> argv;
    std::string message;
  } cases[] = {
      {{}, "name the folder"},
      {{"new", "--clips", "2"}, "--clips must be"},
      {{"new", "--clips", "three"}, "wants a number"},
      {{"new", "--seconds", "7.5"}, "--seconds must be"},
      {{"new", "--seconds", "30-301"}, "--seconds must be"},
      {{"new", "--seconds", "30-"}, "wants a number"},
      {{"new", "--size", "641x360"}, "--size must be"},
      {{"new", "--size", "640"}, "WxH"},
      {{"new", "--seed", "-1"}, "wants a number"},
      {{"new", "--seed"}, "needs a value"},
      {{"new", "--colour", "red"}, "unknown option"},
      {{"new", "--hard", "--ladder"}, "two different shoots"},
      {{"new", "--bench", "--hard"}, "a shoot of its own"},
      {{"new", "--clips", "5", "--ladder"}, "one clip per rung"},
      {{"new", "--multicam", "--ltc"}, "--multicam is a shoot of its own"},
      {{"new", "--multicam", "--clips", "4"}, "--multicam is a shoot of its own"},
      {{"new", "other"}, "only one output folder"},
      {{"mine"}, "did not write"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {MAKE_DEMO_PROJECT};
    // The words new and mine stand for folders inside the scratch folder; every other argument is
    // passed on as written.
    for (const auto& a : c.argv) argv.push_back(a == "new" || a == "mine" ? (dir / a).string() : a);
    const auto r = tavel::media::run(argv);
    // Bad usage exits with 2, unlike a run that fails midway, which exits with 1.
    EXPECT_EQ(r.exit_status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Arguments are checked before anything is written, so none of the refused runs may have created
  // the folder.
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_EQ(tavel::testing::read_file(dir / "mine" / "notes.txt"), "keep me");
  // Counts the entries, since unchanged notes alone would not show whether the refused run had
  // added a file beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "mine"), fs::directory_iterator()), 1);
}

}  // namespace
