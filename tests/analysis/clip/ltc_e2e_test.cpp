// LTC through the real executable and real ffmpeg: the B camera of
// make_demo_project --ltc, whose clips carry the set's timecode as sound,
// gets its timecode to the frame and its WAV chosen and placed exactly; a
// clip whose container and LTC disagree keeps the container's with a note; a
// recorder WAV whose LTC stands in for its header's time reference is placed
// by it; with --ltc off none of it happens, and a change of that choice
// analyses the clips again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/testing.hpp"
#include "tavel/analysis/cache.hpp"
#include "tavel/media/process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavel::analysis {
namespace {

using testing::read_file;
using testing::TempDir;

// The shoot, and one run of the whole program over it, shared by the tests.
class LtcE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const auto made = media::run({MAKE_DEMO_PROJECT, shoot().string(), "--ltc", "--clips", "3", "--seconds",
                                  "8", "--size", "320x180", "--seed", "3"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    truth_ = new json(json::parse(read_file(shoot() / "truth.json")));
    ran_ = new media::ProcessResult(run_cli(shoot(), {"run"}));
  }
  static void TearDownTestSuite() {
    delete ran_;
    delete truth_;
    delete dir_;
  }

  static fs::path shoot() { return dir_->path() / "Shoot"; }
  static media::ProcessResult run_cli(const fs::path& project, std::vector<std::string> args) {
    args.insert(args.begin(), "cli");
    args.insert(args.end(), {"--project", project.string()});
    media::RunOptions options;
    options.cwd = project.parent_path();
    options.timeout = std::chrono::milliseconds(600'000);
    return testing::run_binary(args, options);
  }
  static const json& clip(const std::string& key) {
    for (const auto& c : (*truth_)["clips"]) {
      if (c["key"] == key) return c;
    }
    throw std::out_of_range(key);
  }
  static Record entry(const fs::path& project, const std::string& key) {
    const auto r = load(project / "TAVEL_TOOLS" / "cache", key);
    if (!r) throw std::runtime_error("no cache entry for " + key);
    return *r;
  }
  static std::int64_t true_offset(const json& c) {
    return std::llround(c["wav_offset_frames"].get<double>());
  }

  // A project of only these clips (and their WAVs), the sheet and the truth.
  static fs::path only(const std::vector<std::string>& keys, const std::string& name) {
    const fs::path project = dir_->path() / name;
    fs::create_directories(project / "sheet");
    fs::copy(shoot() / "sheet", project / "sheet", fs::copy_options::recursive);
    for (const auto& key : keys) {
      for (const std::string member : {"clip", "wav"}) {
        const fs::path rel = clip(key)[member].get<std::string>();
        fs::create_directories((project / rel).parent_path());
        fs::copy_file(shoot() / rel, project / rel);
      }
    }
    return project;
  }

  static inline TempDir* dir_ = nullptr;
  static inline json* truth_ = nullptr;
  static inline media::ProcessResult* ran_ = nullptr;
};

TEST_F(LtcE2E, TheClipsTimecodeComesFromItsLtcToTheFrameAndPlacesItsWav) {
  ASSERT_EQ(ran_->exit_status, 0) << ran_->out << ran_->err;
  // 23.976 clips whose container states no timecode: at a usual level, from
  // a box plugged in 1.5 s late, at -40 dBFS.
  for (const std::string key : {"B002C001", "B002C002", "B002C003"}) {
    SCOPED_TRACE(key);
    const json& c = clip(key);
    ASSERT_TRUE(c["timecode"].is_null());
    const Record r = entry(shoot(), key);
    ASSERT_TRUE(r.ltc.has_value());
    EXPECT_EQ(r.ltc->channel, 2);
    EXPECT_TRUE(r.ltc->used);
    EXPECT_NEAR(r.ltc->starts_s, c["ltc"]["starts_s"].get<double>(), 0.05);
    EXPECT_EQ(r.video.timecode, c["ltc"]["timecode"].get<std::string>());
    EXPECT_EQ(r.sync.method, "tc_auto");
    ASSERT_TRUE(r.wav.has_value());
    EXPECT_EQ(r.wav->path.filename(), fs::path(c["wav"].get<std::string>()).filename());
    EXPECT_EQ(r.sync.offset_frames, true_offset(c));
    EXPECT_TRUE(r.sync.detail.ends_with(" camera_tc=ltc ch2")) << r.sync.detail;
    EXPECT_TRUE(r.flags.empty()) << r.flags.size();
  }
}

TEST_F(LtcE2E, ContainerTimecodeStaysAndADisagreeingLtcIsNoted) {
  ASSERT_EQ(ran_->exit_status, 0) << ran_->err;
  const json& c = clip("B002C005");
  const Record r = entry(shoot(), "B002C005");
  ASSERT_TRUE(r.ltc.has_value());
  EXPECT_FALSE(r.ltc->used);
  EXPECT_EQ(r.ltc->container_diff_frames, 3);
  EXPECT_EQ(r.video.timecode, c["timecode"].get<std::string>());
  EXPECT_EQ(r.sync.offset_frames, true_offset(c));
  EXPECT_EQ(r.sync.detail.find("camera_tc="), std::string::npos);
  const std::string note = "コンテナの TC " + c["timecode"].get<std::string>() + " と LTC（ch2）の " +
                           c["ltc"]["timecode"].get<std::string>() + " が 3f 食い違う: コンテナの TC を使う";
  EXPECT_NE(std::find(r.notes.begin(), r.notes.end(), note), r.notes.end())
      << (r.notes.empty() ? std::string() : r.notes.back());
}

TEST_F(LtcE2E, RecorderLtcGivesTheWavItsTimeReference) {
  ASSERT_EQ(ran_->exit_status, 0) << ran_->err;
  const json& c = clip("B002C006");
  const Record r = entry(shoot(), "B002C006");
  EXPECT_FALSE(r.ltc.has_value());
  EXPECT_EQ(r.sync.method, "tc_auto");
  ASSERT_TRUE(r.wav.has_value());
  EXPECT_EQ(r.wav->path.filename(), fs::path(c["wav"].get<std::string>()).filename());
  EXPECT_EQ(r.sync.offset_frames, true_offset(c));
}

TEST_F(LtcE2E, ReportsNameWhereEachTimecodeCameFrom) {
  ASSERT_EQ(ran_->exit_status, 0) << ran_->err;
  const std::string csv = read_file(shoot() / "TAVEL_TOOLS" / "report.csv");
  std::map<std::string, std::string> tails;  // clip → its last two fields
  std::size_t at = csv.find("\r\n") + 2;
  while (at < csv.size()) {
    const std::size_t end = csv.find("\r\n", at);
    const std::string line = csv.substr(at, end - at);
    const std::size_t clip_start = line.find(',', line.find(',') + 1) + 1;
    const std::string key = line.substr(clip_start, line.find(',', clip_start) - clip_start);
    const std::size_t last = line.rfind(',');
    tails[key] = line.substr(line.rfind(',', last - 1) + 1);
    at = end + 2;
  }
  EXPECT_EQ(tails["B002C001"], "ltc,2");
  EXPECT_EQ(tails["B002C005"], "container,2");
  EXPECT_EQ(tails["B002C006"], "container,");
  EXPECT_EQ(tails["A001C001"], "container,");
  const std::string md = read_file(shoot() / "TAVEL_TOOLS" / "report.md");
  const bool ja = md.find("## LTC（") != std::string::npos;
  EXPECT_TRUE(ja || md.find("## LTC (") != std::string::npos) << md;
}

// The 29.97 drop-frame clip, in a sequence of its own rate and in the
// demo's 23.976 one: its LTC is a time of day, so the recorder covering it
// is found either way and placed on the frame its true offset in seconds
// gives at the sequence's rate.
TEST_F(LtcE2E, DropFrameLtcInA2997And23976Sequence) {
  const json& c = clip("B002C004");
  const double offset_s = c["wav_offset_s"].get<double>();
  const struct {
    const char* fps;
    double rate;
  } sequences[] = {{"29.97", 30000.0 / 1001}, {"23.976", 24000.0 / 1001}};
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.fps);
    const fs::path project = only({"B002C004"}, std::string("DropFrame") + sequence.fps);
    const auto r = run_cli(project, {"analyze", "--fps", sequence.fps});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    const Record e = entry(project, "B002C004");
    ASSERT_TRUE(e.ltc.has_value());
    EXPECT_TRUE(e.ltc->drop_frame);
    EXPECT_EQ(e.video.timecode, c["ltc"]["timecode"].get<std::string>());
    EXPECT_EQ(e.sync.method, "tc_auto");
    EXPECT_EQ(e.sync.offset_frames, std::llround(offset_s * sequence.rate));
  }
  EXPECT_EQ(std::llround(offset_s * 30000.0 / 1001), true_offset(c)) << "the truth's frames are the clip's";
}

TEST_F(LtcE2E, OffLeavesTheClipWithoutTimecodeAndAChangeOfChoiceAnalysesAgain) {
  const fs::path project = only({"B002C001", "B002C006"}, "Off");
  const auto r = run_cli(project, {"analyze", "--ltc", "off"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const Record camera = entry(project, "B002C001");
  EXPECT_FALSE(camera.ltc.has_value());
  EXPECT_FALSE(camera.video.timecode.has_value());
  EXPECT_EQ(camera.sync.method, "none");
  EXPECT_EQ(camera.sync.detail, "カメラに TC が無い");
  const Record recorder = entry(project, "B002C006");
  EXPECT_EQ(recorder.sync.method, "none");
  EXPECT_EQ(recorder.sync.detail, "no_wav_covering_tc");

  // Entries made without looking for LTC do not serve a run that looks: both
  // clips are analysed again, and then their LTC counts.
  const auto looking = run_cli(project, {"analyze"});
  ASSERT_EQ(looking.exit_status, 0) << looking.out << looking.err;
  for (const std::string key : {"B002C001", "B002C006"}) {
    EXPECT_NE(looking.out.find("[" + key + "] 解析する（LTC の読み取り設定が違う（cache: off））"),
              std::string::npos)
        << looking.out;
  }
  EXPECT_EQ(entry(project, "B002C001").video.timecode,
            clip("B002C001")["ltc"]["timecode"].get<std::string>());
  EXPECT_EQ(entry(project, "B002C006").sync.method, "tc_auto");
  // The same choice again reuses them; the other one analyses them again.
  const auto again = run_cli(project, {"analyze"});
  ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("素材の内訳: 再利用 2 本 / 新規解析 0 本"), std::string::npos) << again.out;
  const auto off_again = run_cli(project, {"analyze", "--ltc", "off"});
  ASSERT_EQ(off_again.exit_status, 0) << off_again.out << off_again.err;
  EXPECT_NE(off_again.out.find("[B002C001] 解析する（LTC の読み取り設定が違う（cache: auto））"),
            std::string::npos)
      << off_again.out;
  EXPECT_FALSE(entry(project, "B002C001").video.timecode.has_value());
}

// make_demo_project --recorder-ltc: two recorders without a timecode input,
// fed the set's LTC on a track, their headers on their own clock 5 h off. The
// LTC wins and places each WAV on the exact frame, with a note naming both
// times; the split recording's scene file (_Tr1) takes what its LTC file
// (_Tr2) says. With --ltc off their headers stand and no WAV covers them.
TEST(RecorderLtcE2E, TheLtcTrackWinsOverAMisSetClock) {
  TempDir dir;
  const fs::path project = dir / "Rec";
  const auto made = media::run({MAKE_DEMO_PROJECT, project.string(), "--recorder-ltc", "--size", "320x180"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const json truth = json::parse(read_file(project / "truth.json"));
  media::RunOptions options;
  options.cwd = dir.path();
  options.timeout = std::chrono::milliseconds(600'000);
  const auto analyse = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{"cli", "analyze", "--project", project.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto ran = testing::run_binary(args, options);
    EXPECT_EQ(ran.exit_status, 0) << ran.out << ran.err;
  };
  analyse({});
  struct Case {
    std::string key;
    std::string ltc_in;  // the file whose track carries the LTC
  };
  for (const Case& c : {Case{"A001C003", "T003.WAV"}, Case{"A002C001", "T004_Tr2.WAV"}}) {
    SCOPED_TRACE(c.key);
    const json* clip = nullptr;
    for (const auto& each : truth["clips"]) {
      if (each["key"] == c.key) clip = &each;
    }
    ASSERT_NE(clip, nullptr);
    const Record r = *load(project / "TAVEL_TOOLS" / "cache", c.key);
    ASSERT_TRUE(r.wav.has_value());
    const fs::path wav = (*clip)["wav"].get<std::string>();
    EXPECT_EQ(r.wav->path.filename(), wav.filename());
    EXPECT_TRUE(r.sync.method.starts_with("tc_auto")) << r.sync.method;
    EXPECT_EQ(r.sync.offset_frames, std::llround((*clip)["wav_offset_frames"].get<double>()));
    const std::string note_head = wav.filename().string() + " のヘッダの時刻 ";
    const auto note = std::find_if(r.notes.begin(), r.notes.end(), [&](const std::string& n) {
      return n.starts_with(note_head) && n.find("LTC（" + c.ltc_in + " ch") != std::string::npos &&
             n.find("LTC を使う") != std::string::npos;
    });
    EXPECT_NE(note, r.notes.end()) << ::testing::PrintToString(r.notes);
  }

  analyse({"--ltc", "off"});
  for (const std::string key : {"A001C003", "A002C001"}) {
    const Record r = *load(project / "TAVEL_TOOLS" / "cache", key);
    EXPECT_EQ(r.sync.detail, "no_wav_covering_tc") << key;
  }
}

}  // namespace
}  // namespace tavel::analysis
