// The sync check end to end: the real executable and real ffmpeg on a small
// generated shoot in which two recorder WAVs carry a mis-jammed Broadcast
// Wave time reference. The camera sound must put both back on the exact
// frame, flag and note them, say so in the log and in report.csv, and keep
// the timecode's offset when told to trust it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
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

// 48 kHz samples per frame at 23.976 fps.
constexpr std::int64_t SAMPLES_PER_FRAME = 2002;
// How far the mis-jammed recorders' clocks were set late, in frames: the
// timecode places their WAVs this many frames too early on the clip.
constexpr std::int64_t MIS_JAM_FRAMES = 12;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(text)) {
    if (line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

// Rewrites the WAV with its time reference moved later by `frames`.
void mis_jam(const fs::path& wav, std::int64_t time_reference, std::int64_t frames) {
  const fs::path moved = wav.parent_path() / ("jammed_" + wav.filename().string());
  const auto r = media::run(
      {"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-c", "copy", "-write_bext", "1", "-metadata",
       "time_reference=" + std::to_string(time_reference + frames * SAMPLES_PER_FRAME), moved.string()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  fs::rename(moved, wav);
}

class SyncCheckE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto r = media::run({MAKE_DEMO_PROJECT, project().string(), "--clips", "4", "--seconds", "8",
                               "--size", "320x180", "--seed", "5"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    truth_ = json::parse(read_file(project() / "truth.json"));
    std::map<std::string, std::int64_t> references;
    for (const auto& w : truth_["wavs"]) references[w["wav"]] = w["time_reference"];
    for (const auto& c : truth_["clips"]) {
      const std::string by = c["sync_by"];
      if (by != "tc" && by != "tc_auto") continue;
      // One clip placed by both timecodes, one whose WAV is found by its span.
      if (by == "tc" ? jammed_tc_ : jammed_auto_) continue;
      (by == "tc" ? jammed_tc_ : jammed_auto_) = true;
      jammed_[c["key"]] = c;
      const std::string wav = c["wav"];
      mis_jam(project() / wav, references.at(wav), MIS_JAM_FRAMES);
    }
    ASSERT_TRUE(jammed_tc_ && jammed_auto_) << truth_.dump();
  }

  fs::path project() const { return dir_ / "Shoot"; }
  fs::path out() const { return project() / "TAVEL_TOOLS"; }

  media::ProcessResult cli(std::vector<std::string> args) const {
    args.insert(args.begin(), "cli");
    media::RunOptions options;
    options.cwd = dir_.path();
    options.timeout = std::chrono::milliseconds(240'000);
    return testing::run_binary(args, options);
  }

  TempDir dir_;
  json truth_;
  bool jammed_tc_ = false;
  bool jammed_auto_ = false;
  std::map<std::string, json> jammed_;
};

TEST_F(SyncCheckE2E, MisJammedTimecodeIsPlacedByTheSoundAndReported) {
  const auto run = cli({"run", "--project", project().string()});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

  for (const auto& c : truth_["clips"]) {
    const std::string key = c["key"];
    SCOPED_TRACE(key);
    const auto record = load(out() / "cache", key);
    ASSERT_TRUE(record);
    const bool jammed = jammed_.count(key) > 0;
    const auto flagged = std::count(record->flags.begin(), record->flags.end(), "tc_waveform_mismatch");
    EXPECT_EQ(flagged, jammed ? 1 : 0) << run.out;
    if (!jammed) {
      // No correct placement is ever overruled.
      EXPECT_NEAR(static_cast<double>(record->sync.offset_frames.value_or(-1)),
                  c["wav_offset_frames"].get<double>(), 0.5);
      continue;
    }
    const std::int64_t truth = std::llround(c["wav_offset_frames"].get<double>());
    const std::int64_t by_tc = std::llround(c["wav_offset_frames"].get<double>() - MIS_JAM_FRAMES);
    EXPECT_EQ(record->sync.offset_frames, truth) << "placed on the exact frame";
    ASSERT_TRUE(record->sync_check);
    EXPECT_EQ(record->sync_check->status, "mismatch");
    EXPECT_EQ(record->sync_check->offset_frames, truth);
    EXPECT_EQ(record->sync_check->tc_offset_frames, by_tc);
    EXPECT_EQ(record->sync_check->trust, "waveform");
    ASSERT_FALSE(record->notes.empty());
    EXPECT_EQ(record->notes.back().rfind("TC と波形が食い違う: TC " + std::to_string(by_tc) + "f (", 0), 0u)
        << record->notes.back();
    EXPECT_NE(record->notes.back().find("波形の位置に置いた"), std::string::npos);
    const auto done = lines_with(run.out, "[" + key + "] 完了 ");
    ASSERT_EQ(done.size(), 1u) << run.out;
    EXPECT_TRUE(
        done[0].ends_with(" TC/波形不一致=" + std::to_string(by_tc) + "f→" + std::to_string(truth) + "f"))
        << done[0];
  }

  // report.csv: the original thirty columns, then the check's four.
  const auto csv = lines_of(read_file(out() / "report.csv"));
  ASSERT_FALSE(csv.empty());
  const auto header = fields_of(csv[0].substr(3));  // after the byte-order mark
  ASSERT_EQ(header.size(), 34u);
  EXPECT_EQ(header[26], "sync_offset_frames");
  EXPECT_EQ(header[29], "notes");
  EXPECT_EQ(
      std::vector<std::string>(header.begin() + 30, header.end()),
      (std::vector<std::string>{"drift_ppm", "drift_end_ms", "sync_check", "sync_check_offset_frames"}));
  std::size_t seen = 0;
  for (std::size_t i = 1; i < csv.size(); ++i) {
    const auto row = fields_of(csv[i]);
    ASSERT_EQ(row.size(), 34u) << csv[i];
    const auto it = jammed_.find(row[2]);
    if (it == jammed_.end()) {
      EXPECT_NE(row[32], "mismatch") << csv[i];
      continue;
    }
    ++seen;
    const std::string truth = std::to_string(std::llround(it->second["wav_offset_frames"].get<double>()));
    EXPECT_EQ(row[26], truth);
    EXPECT_EQ(row[32], "mismatch");
    EXPECT_EQ(row[33], truth);
    EXPECT_NE(row[6].find("tc_waveform_mismatch"), std::string::npos) << row[6];
  }
  EXPECT_EQ(seen, jammed_.size());
  const std::string md = read_file(out() / "report.md");
  // In the language of the environment.
  const bool ja = md.find("## 同期チェック") != std::string::npos;
  EXPECT_TRUE(ja || md.find("## Sync check") != std::string::npos) << md;
  EXPECT_NE(md.find(ja ? "- 件数: mismatch=2" : "- Counts: mismatch=2"), std::string::npos) << md;

  // Trusting the timecode analyses only the mismatched clips again and keeps
  // the timecode's offset, still with the flag and the note.
  const auto trusted = cli({"analyze", "--project", project().string(), "--sync-trust", "tc"});
  ASSERT_EQ(trusted.exit_status, 0) << trusted.err;
  EXPECT_EQ(lines_with(trusted.out, "解析する（同期の信頼先が違う（cache: waveform））").size(), 2u)
      << trusted.out;
  EXPECT_EQ(lines_with(trusted.out, "解析する").size(), 2u) << trusted.out;
  for (const auto& [key, c] : jammed_) {
    SCOPED_TRACE(key);
    const auto record = load(out() / "cache", key);
    ASSERT_TRUE(record && record->sync_check);
    EXPECT_EQ(record->sync.offset_frames,
              std::llround(c["wav_offset_frames"].get<double>() - MIS_JAM_FRAMES));
    EXPECT_EQ(record->sync_check->trust, "tc");
    EXPECT_NE(std::find(record->flags.begin(), record->flags.end(), "tc_waveform_mismatch"),
              record->flags.end());
    EXPECT_NE(record->notes.back().find("TC の位置のまま"), std::string::npos) << record->notes.back();
  }
}

}  // namespace
}  // namespace tavel::analysis
