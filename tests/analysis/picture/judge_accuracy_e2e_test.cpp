// The picture judges against generated hard cases with known truth: the real
// executable and real ffmpeg on a shoot from make_demo_project --hard, whose
// clips are clean, hand-held, in low light, with an actor walking out of
// frame and no tail slate, with second sticks, and only a slate.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/testing.hpp"
#include "tavel/media/process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavel::analysis {
namespace {

using testing::read_file;
using testing::TempDir;

constexpr double FPS = 24000.0 / 1001.0;
constexpr double IN_MAX_S = 1.5;    // truth - in within [0, 1.5] s
constexpr double OUT_TOL_S = 0.75;  // out within 0.75 s of the truth

struct Verdict {
  double in_error = 0.0;  // truth - in, seconds
  double out_error = 0.0;
  bool in_ok = false;
  bool out_ok = false;
  std::string in_method, out_method;
};

class JudgeAccuracyE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shoot_ = new TempDir;
    const auto r =
        media::run({MAKE_DEMO_PROJECT, project().string(), "--hard", "--size", "320x180", "--seed", "4"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    truth_ = json::parse(read_file(project() / "truth.json"));
    run("run", "fused");
    run("analyze", "edge");
  }
  static void TearDownTestSuite() {
    delete shoot_;
    shoot_ = nullptr;
  }

  static fs::path project() { return shoot_->path() / "Hard"; }

  static fs::path out(const std::string& judge) { return shoot_->path() / ("OUT_" + judge); }

  // Runs `cli <command>` with the judge into its own output folder.
  static void run(const std::string& command, const std::string& judge) {
    media::RunOptions options;
    options.timeout = std::chrono::milliseconds(300'000);
    const auto r = testing::run_binary(
        {"cli", command, "--project", project().string(), "--out", out(judge).string(), "--judge", judge},
        options);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  }

  // Each clip's condition and how its cache entry compares with the truth.
  static std::map<std::string, Verdict> verdicts(const fs::path& folder) {
    std::map<std::string, Verdict> result;
    for (const auto& c : truth_["clips"]) {
      const auto entry = json::parse(read_file(folder / "cache" / (c["key"].get<std::string>() + ".json")));
      const auto& slate = entry["slate"];
      const double in_s = slate["in_frame"].get<double>() / FPS;
      const double out_s = slate["out_frame"].get<double>() / FPS;
      const double truth_in = c["board_gone_s"].get<double>() - 1.0;
      const double truth_out =
          c["tail_board_s"].is_null() ? c["duration_s"].get<double>() : c["tail_board_s"].get<double>() + 1.0;
      Verdict v;
      v.in_error = truth_in - in_s;
      v.out_error = out_s - truth_out;
      v.in_ok = v.in_error >= 0.0 && v.in_error <= IN_MAX_S;
      v.out_ok = std::abs(v.out_error) <= OUT_TOL_S;
      v.in_method = slate["in_method"];
      v.out_method = slate["out_method"];
      result[c["condition"]] = v;
    }
    return result;
  }

  static TempDir* shoot_;
  static json truth_;
};

TempDir* JudgeAccuracyE2E::shoot_ = nullptr;
json JudgeAccuracyE2E::truth_;

// One test: the shoot and its two analyses take most of a minute.
TEST_F(JudgeAccuracyE2E, FusedIsRightOnEveryConditionNeverWorseThanEdgeAndReportsItsEvidence) {
  const auto fused = verdicts(out("fused"));
  const auto edge = verdicts(out("edge"));
  ASSERT_EQ(fused.size(), 6u);
  for (const auto& [condition, v] : fused) {
    SCOPED_TRACE(condition);
    EXPECT_TRUE(v.in_ok) << "truth - in = " << v.in_error << " (" << v.in_method << ")";
    EXPECT_TRUE(v.out_ok) << "out error = " << v.out_error << " (" << v.out_method << ")";
    const Verdict& e = edge.at(condition);
    EXPECT_GE(v.in_ok + v.out_ok, e.in_ok + e.out_ok);
  }
  // Where the tail has no slate, the out point is the clip's end.
  EXPECT_EQ(fused.at("walk_out").out_method, "fallback");
  EXPECT_EQ(fused.at("slate_only").out_method, "fallback");
  EXPECT_EQ(fused.at("shake").in_method, "fused");
  EXPECT_EQ(fused.at("low_light").out_method, "fused");

  // Each judge keeps its own record and label; the report shows the evidence.
  const fs::path fused_out = out("fused");
  const fs::path edge_out = out("edge");
  const std::string key = truth_["clips"][0]["key"];
  const auto fused_entry = json::parse(read_file(fused_out / "cache" / (key + ".json")));
  const auto edge_entry = json::parse(read_file(edge_out / "cache" / (key + ".json")));
  EXPECT_EQ(fused_entry["analyzer"], "fused:4:1:1:0.1:3:3");
  EXPECT_TRUE(fused_entry["slate"]["fused"].is_object());
  EXPECT_TRUE(fused_entry["slate"]["edge"].is_null());
  EXPECT_EQ(edge_entry["analyzer"], "edge:0.565:1:1");
  EXPECT_FALSE(edge_entry["slate"].contains("fused"));

  const std::string report = read_file(fused_out / "report.md");
  EXPECT_NE(report.find("--judge fused"), std::string::npos);
  EXPECT_NE(report.find("| " + key + " |"), std::string::npos);
}

}  // namespace
}  // namespace tavel::analysis
