// Mis-jammed recorders at every take length, end to end: the real executable
// and real ffmpeg on one generated shoot of short takes (6, 10, 20 and 45 s)
// whose recorder clocks are off by 2 frames, 0.5, 2, 10 and 60 s, late and
// early, and one take per length whose timecode is right. Camera and
// recorder hear the scene as two real microphones do (the camera farther,
// reverberant, noisier, as AAC). Every mis-jam must be flagged and placed on
// the exact frame; no right timecode may be overturned.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/testing.hpp"
#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/sound/sync_check.hpp"
#include "tavel/media/process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavel::analysis {
namespace {

TEST(MisJamE2E, EveryMisJamIsFlaggedAndPlacedOnTheExactFrameAndRightTimecodeStands) {
  const testing::TempDir dir;
  const fs::path project = dir / "MisJam";
  const auto made = media::run({MAKE_DEMO_PROJECT, project.string(), "--mis-jam", "6,10,20,45@2f,0.5,2,10,60",
                                "--size", "160x90", "--seed", "3"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const json truth = json::parse(testing::read_file(project / "truth.json"));
  ASSERT_EQ(truth["clips"].size(), 44u);

  media::RunOptions options;
  options.timeout = std::chrono::milliseconds(600'000);
  const auto run =
      testing::run_binary({"cli", "analyze", "--project", project.string(), "--workers", "2"}, options);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

  // Every take is looked at before anything is asserted, so that one run
  // shows the whole table of what went wrong.
  std::ostringstream wrong;
  for (const auto& c : truth["clips"]) {
    const std::string key = c["key"];
    const auto record = load(project / "TAVEL_TOOLS" / "cache", key);
    if (!record) {
      wrong << key << ": no cache entry\n";
      continue;
    }
    const std::int64_t right = std::llround(c["wav_offset_frames"].get<double>());
    const std::int64_t by_tc = std::llround(c["tc_offset_frames"].get<double>());
    const bool jammed = c["mis_jam"] != "0";
    const auto flags = std::count(record->flags.begin(), record->flags.end(), TC_WAVEFORM_MISMATCH);
    const std::string status =
        record->sync_check ? record->sync_check->status + "/" + record->sync_check->reason : "-";
    std::ostringstream line;
    line << key << " (" << c["take_s"].get<double>() << " s, clock " << c["mis_jam"].get<std::string>()
         << ", " << c["sync_by"].get<std::string>() << "): check " << status << ", placed "
         << (record->sync.offset_frames ? std::to_string(*record->sync.offset_frames) : "nowhere")
         << ", right " << right;
    if (record->sync.offset_frames != right || flags != (jammed ? 1 : 0)) {
      wrong << line.str() << (flags ? ", flagged" : ", not flagged") << "\n";
      continue;
    }
    if (!jammed) continue;
    if (!record->sync_check || record->sync_check->status != CHECK_MISMATCH ||
        record->sync_check->offset_frames != right || record->sync_check->tc_offset_frames != by_tc ||
        record->notes.empty() ||
        record->notes.back().rfind("TC と波形が食い違う: TC " + std::to_string(by_tc) + "f", 0) != 0) {
      wrong << line.str() << ", but the record says otherwise: "
            << (record->notes.empty() ? std::string("no notes") : record->notes.back()) << "\n";
    }
  }
  EXPECT_EQ(wrong.str(), "") << run.out;
}

}  // namespace
}  // namespace tavel::analysis
