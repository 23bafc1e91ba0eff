// The fused judge on a long take through the real executable and real
// ffmpeg: its reads stop once each end is decided, so it reads a small part
// of the stretches the edge judge reads, and the report's pictures come from
// the frames it read.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "support/testing.hpp"
#include "tavel/analysis/picture/edge_motion.hpp"
#include "tavel/analysis/picture/fused_reads.hpp"
#include "tavel/media/process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavel::analysis {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(FusedReadsE2E, LongTakesAreReadOnlyAroundTheirBoards) {
  TempDir dir;
  const fs::path project = dir.path() / "Long";
  const auto made = media::run({MAKE_DEMO_PROJECT, project.string(), "--clips", "3", "--seconds", "60",
                                "--size", "320x180", "--seed", "3"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const auto truth = json::parse(read_file(project / "truth.json"));

  media::RunOptions options;
  options.timeout = std::chrono::milliseconds(300'000);
  const fs::path out = dir.path() / "OUT";
  const auto r = testing::run_binary({"cli", "analyze", "--project", project.string(), "--out", out.string(),
                                      "--judge", "fused", "--workers", "2"},
                                     options);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;

  for (const auto& clip : truth["clips"]) {
    const std::string key = clip["key"];
    SCOPED_TRACE(key);
    const auto entry = json::parse(read_file(out / "cache" / (key + ".json")));
    const auto& slate = entry["slate"];
    const double fps =
        static_cast<double>(entry["video"]["fps_num"].get<int>()) / entry["video"]["fps_den"].get<int>();
    const double duration = entry["video"]["nb_frames"].get<double>() / fps;

    // Both ends decided where the boards are.
    EXPECT_EQ(slate["in_method"], "fused");
    const double truth_in = clip["board_gone_s"].get<double>() - 1.0;
    const double in_s = slate["in_frame"].get<double>() / fps;
    EXPECT_GE(truth_in - in_s, 0.0);
    EXPECT_LE(truth_in - in_s, 1.5);
    const double truth_out =
        clip["tail_board_s"].is_null() ? duration : clip["tail_board_s"].get<double>() + 1.0;
    EXPECT_NEAR(slate["out_frame"].get<double>() / fps, truth_out, 0.75);

    // The frames read: a chunk or two of each end, well under half of the
    // edge judge's windows.
    const auto windows = judge_windows(duration);
    const double window_frames = (windows[0].length + windows[1].length) * SAMPLE_FPS;
    const auto& fused = slate["fused"];
    const int head = fused["head_frames"].get<int>(), tail = fused["tail_frames"].get<int>();
    EXPECT_GT(head, 0);
    EXPECT_GT(tail, 0);
    EXPECT_LE(head, 2 * FUSED_CHUNK_S * SAMPLE_FPS);
    EXPECT_LE(tail, 2 * FUSED_CHUNK_S * SAMPLE_FPS);
    EXPECT_LT(head + tail, window_frames / 2);

    // The report's pictures of the in point, the board and the out point,
    // cut from those frames.
    std::set<std::string> kinds;
    for (const auto& t : entry["evidence"]["thumbnails"]) kinds.insert(t["kind"].get<std::string>());
    EXPECT_EQ(kinds, (std::set<std::string>{"in", "board", "out"}));
  }
}

}  // namespace
}  // namespace tavel::analysis
