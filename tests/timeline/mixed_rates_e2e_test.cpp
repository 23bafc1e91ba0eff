// Clips at other rates than the sequence's, through the real executable:
// make_demo_project --mixed-rates writes a project at 23.976 with clips at
// 24, 25, 29.97 drop-frame and non-drop, 50 and 59.94 (and one at 25 with
// clips at 23.976), each covered by its own recorder's WAV on the time-of-day
// line and named by no sheet row; `cli run` must choose every WAV, place it on
// the exact frame, and lay every clip out at the same source moments.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outputs_reader.hpp"
#include "support/testing.hpp"
#include "tavel/media/process.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;

using testing_outputs::clip_items;
using testing_outputs::Item;
using testing_outputs::read_csv;

// "25/1" as a rate.
double rate_of(const std::string& fraction) {
  const auto slash = fraction.find('/');
  return std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
}

TEST(MixedRatesEndToEnd, EveryWavIsChosenAndPlacedOnTheExactFrame) {
  struct Project {
    std::string fps;
    std::size_t clips;
  };
  for (const Project& p : {Project{"23.976", 6}, Project{"25", 3}}) {
    SCOPED_TRACE(p.fps);
    testing::TempDir dir;
    const fs::path project = dir / "Mixed";
    const auto made =
        media::run({MAKE_DEMO_PROJECT, project.string(), "--mixed-rates", p.fps, "--size", "320x180"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    media::RunOptions options;
    options.cwd = dir.path();
    options.timeout = std::chrono::seconds(300);
    const auto run = testing::run_binary(
        {"cli", "run", "--project", project.string(), "--fps", p.fps, "--format", "xmeml"}, options);
    ASSERT_EQ(run.exit_status, 0) << run.err << run.out;

    const auto truth = nlohmann::json::parse(testing::read_file(project / "truth.json"));
    ASSERT_EQ(truth["clips"].size(), p.clips);
    const double sequence_fps = rate_of(truth["fps"]);
    const auto rows = read_csv(testing::read_file(project / "TAVEL_TOOLS/report.csv"));
    const auto items = clip_items(testing::read_file(project / "TAVEL_TOOLS/Mixed.xml"));
    for (const auto& clip : truth["clips"]) {
      const std::string key = clip["key"];
      SCOPED_TRACE(key + " at " + clip["clip_fps"].get<std::string>());
      const auto row =
          std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.at("clip") == key; });
      ASSERT_NE(row, rows.end());
      const std::string wav = fs::path(clip["wav"].get<std::string>()).filename().string();
      EXPECT_EQ(row->at("audio_file"), wav);
      EXPECT_EQ(row->at("sync_method"), "tc_auto");
      // The truth is never half-way between two frames.
      const long long offset = std::llround(clip["wav_offset_sequence_frames"].get<double>());
      EXPECT_EQ(row->at("sync_offset_frames"), std::to_string(offset));
      EXPECT_EQ(row->at("sync_check"), "verified");
      // Counted at the clip's own rate: drop-frame text stays drop-frame.
      EXPECT_EQ(row->at("in_tc").substr(8, 1), clip["timecode"].get<std::string>().substr(8, 1));

      // The picture's in and out are the clip's own frames at the same
      // moments in sequence frames, and the WAV starts where the camera's
      // in point falls on it.
      const double to_sequence = sequence_fps / rate_of(clip["clip_fps"]);
      const long long in = std::llround(std::stod(row->at("in_frame")) * to_sequence);
      const long long out = std::llround(std::stod(row->at("out_frame")) * to_sequence);
      const std::string file = fs::path(clip["clip"].get<std::string>()).filename().string();
      bool picture = false, sound = false;
      for (const Item& item : items) {
        if (item.name == file) {
          picture = true;
          EXPECT_EQ(item.in, in);
          EXPECT_EQ(item.out, out);
        }
        if (item.name == wav) {
          sound = true;
          EXPECT_EQ(item.in, in + offset);
          EXPECT_EQ(item.out, out + offset);
        }
      }
      EXPECT_TRUE(picture);
      EXPECT_TRUE(sound);
    }
  }
}

// `cli build --fps` after an analysis at another rate uses the cache: its
// timeline is the one a fresh analysis at that rate lays out, and its report
// places every WAV where that one does. An entry from before the exact
// offsets were kept says plainly that it cannot be laid out at another rate.
TEST(MixedRatesEndToEnd, ABuildAtAnotherRateFromTheCacheEqualsAFreshRun) {
  testing::TempDir dir;
  const fs::path project = dir / "Mixed";
  const auto made =
      media::run({MAKE_DEMO_PROJECT, project.string(), "--mixed-rates", "23.976", "--size", "320x180"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  media::RunOptions options;
  options.cwd = dir.path();
  options.timeout = std::chrono::seconds(300);
  const auto command = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--project", project.string(), "--format", "xmeml"});
    const auto done = testing::run_binary(args, options);
    EXPECT_EQ(done.exit_status, 0) << done.err << done.out;
    return done;
  };
  const fs::path out = project / "TAVEL_TOOLS";
  const auto placed = [&] {
    std::map<std::string, std::string> offsets;
    for (const auto& row : read_csv(testing::read_file(out / "report.csv")))
      offsets[row.at("clip")] = row.at("status") + " " + row.at("sync_offset_frames");
    return offsets;
  };

  command({"cli", "run"});
  command({"cli", "build", "--fps", "25"});
  const std::string rebuilt = testing::read_file(out / "Mixed.xml");
  const auto rebuilt_offsets = placed();
  command({"cli", "run", "--fps", "25", "--force"});
  EXPECT_EQ(rebuilt, testing::read_file(out / "Mixed.xml"));
  EXPECT_EQ(rebuilt_offsets, placed());
  EXPECT_EQ(rebuilt_offsets.size(), 6u);

  // An entry without the exact offset, as entries of earlier versions are.
  const fs::path entry = out / "cache" / "M001C002.json";
  auto json = nlohmann::json::parse(testing::read_file(entry));
  ASSERT_TRUE(json["sync"].contains("offset_s"));
  json["sync"].erase("offset_s");
  testing::write_file(entry, json.dump());
  command({"cli", "build", "--fps", "23.976"});
  const auto rows = read_csv(testing::read_file(out / "report.csv"));
  const auto row =
      std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.at("clip") == "M001C002"; });
  ASSERT_NE(row, rows.end());
  EXPECT_THAT(row->at("status"), ::testing::HasSubstr("not_analyzed"));
  EXPECT_THAT(row->at("notes"), ::testing::HasSubstr("fps が違う（cache: 25"));
  EXPECT_THAT(row->at("notes"), ::testing::HasSubstr("analyze をやり直す"));
  // The other entries still serve.
  EXPECT_EQ(
      std::count_if(rows.begin(), rows.end(),
                    [](const auto& r) { return r.at("status").find("not_analyzed") != std::string::npos; }),
      1);
}

}  // namespace
}  // namespace tavel::timeline
