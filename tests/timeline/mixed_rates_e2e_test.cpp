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

#include "ale_reader.hpp"
#include "outputs_reader.hpp"
#include "support/testing.hpp"
#include "tavel/media/process.hpp"
#include "tavel/timing/timecode.hpp"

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

// The attributes of every <tag ...> in document order.
using Attributes = std::map<std::string, std::string>;
std::vector<Attributes> tags(const std::string& xml, const std::string& tag) {
  std::vector<Attributes> found;
  const std::string open = "<" + tag + " ";
  for (auto at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const std::string text = xml.substr(at + open.size(), xml.find('>', at) - at - open.size());
    Attributes attributes;
    for (std::size_t i = 0; (i = text.find("=\"", i)) != std::string::npos;) {
      const auto name_from = text.rfind(' ', i) == std::string::npos ? 0 : text.rfind(' ', i) + 1;
      const auto end = text.find('"', i + 2);
      attributes[text.substr(name_from, i - name_from)] = text.substr(i + 2, end - i - 2);
      i = end + 1;
    }
    found.push_back(std::move(attributes));
  }
  return found;
}

// An FCPXML time ("1001/30000s", "8s") in seconds, and whole frames of
// `frame_duration` at it, exactly.
struct Time {
  long long num = 0, den = 1;
};
Time time_of(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return {std::stoll(text), 1};
  return {std::stoll(text.substr(0, slash)), std::stoll(text.substr(slash + 1))};
}
double seconds(const std::string& text) {
  const Time t = time_of(text);
  return static_cast<double>(t.num) / static_cast<double>(t.den);
}
// (a - b) / frame, which must be whole.
std::optional<long long> frames_between(const std::string& a, const std::string& b,
                                        const std::string& frame) {
  const Time x = time_of(a), y = time_of(b), f = time_of(frame);
  // (x.num / x.den - y.num / y.den) × f.den / f.num
  const long long num = (x.num * y.den - y.num * x.den) * f.den;
  const long long den = x.den * y.den * f.num;
  if (num % den != 0) return std::nullopt;
  return num / den;
}

// A generated mixed-rate shoot in `dir`/Mixed, and the options its runs of
// the program take.
struct MixedShoot {
  fs::path project;
  media::RunOptions options;
};

MixedShoot make_mixed_shoot(const testing::TempDir& dir, const std::string& fps) {
  MixedShoot shoot{dir / "Mixed", {}};
  const auto made =
      media::run({MAKE_DEMO_PROJECT, shoot.project.string(), "--mixed-rates", fps, "--size", "320x180"});
  EXPECT_EQ(made.exit_status, 0) << made.err;
  shoot.options.cwd = dir.path();
  shoot.options.timeout = std::chrono::seconds(300);
  return shoot;
}

TEST(MixedRatesEndToEnd, EveryWavIsChosenAndPlacedOnTheExactFrame) {
  struct Project {
    std::string fps;
    std::size_t clips;
  };
  for (const Project& p : {Project{"23.976", 6}, Project{"25", 3}}) {
    SCOPED_TRACE(p.fps);
    testing::TempDir dir;
    const auto [project, options] = make_mixed_shoot(dir, p.fps);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const auto run = testing::run_binary(
        {"cli", "run", "--project", project.string(), "--fps", p.fps, "--format", "xmeml,fcpxml,ale"},
        options);
    ASSERT_EQ(run.exit_status, 0) << run.err << run.out;

    const auto truth = nlohmann::json::parse(testing::read_file(project / "truth.json"));
    ASSERT_EQ(truth["clips"].size(), p.clips);
    const double sequence_fps = rate_of(truth["fps"]);
    const auto rows = read_csv(testing::read_file(project / "TAVEL_TOOLS/report.csv"));
    const auto items = clip_items(testing::read_file(project / "TAVEL_TOOLS/Mixed.xml"));
    const std::string fcpxml = testing::read_file(project / "TAVEL_TOOLS/Mixed.fcpxml");
    std::map<std::string, Attributes> by_id;
    for (const std::string tag : {"format", "asset"}) {
      for (auto& a : tags(fcpxml, tag)) by_id[a["id"]] = a;
    }
    const auto fcpx_clips = tags(fcpxml, "asset-clip");
    const auto ale = testing_ale::read_ale(testing::read_file(project / "TAVEL_TOOLS/Mixed.ale"));
    EXPECT_EQ(ale.heading.at("FPS"), p.fps);
    // The heading's FPS holds none of these clips: the reports say so.
    EXPECT_THAT(testing::read_file(project / "TAVEL_TOOLS/report.md"),
                ::testing::HasSubstr("ALE の FPS " + p.fps + " では表せない率のクリップ"));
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

      // FCPXML: the clip's asset has a format of its own rate, starts at its
      // own timecode, and the take's clip at its in frame; its end and the
      // WAV's start lie within a sequence frame of the same moments.
      const timing::Rate clip_rate = timing::from_fps(rate_of(clip["clip_fps"]));
      const std::string tc = clip["timecode"];
      const auto take = std::find_if(fcpx_clips.begin(), fcpx_clips.end(),
                                     [&](const Attributes& a) { return a.at("name") == key; });
      ASSERT_NE(take, fcpx_clips.end());
      const Attributes& asset = by_id.at(take->at("ref"));
      const Attributes& format = by_id.at(asset.at("format"));
      const std::string frame = format.at("frameDuration");
      const std::string exact = clip["clip_fps"];
      const auto slash = exact.find('/');
      EXPECT_EQ(time_of(frame).num * std::stoll(exact.substr(0, slash)),
                time_of(frame).den * std::stoll(exact.substr(slash + 1)));
      EXPECT_EQ(frames_between(asset.at("start"), "0s", frame), timing::tc_to_frames(tc, clip_rate));
      EXPECT_EQ(frames_between(asset.at("duration"), "0s", frame), clip["frames"].get<long long>());
      EXPECT_EQ(frames_between(take->at("start"), asset.at("start"), frame), std::stoll(row->at("in_frame")));
      EXPECT_EQ(take->at("tcFormat"), tc.find(';') != std::string::npos ? "DF" : "NDF");
      const double clip_fps = rate_of(clip["clip_fps"]);
      const double out_s =
          seconds(take->at("start")) + seconds(take->at("duration")) - seconds(asset.at("start"));
      EXPECT_NEAR(out_s, std::stod(row->at("out_frame")) / clip_fps, 1.0 / sequence_fps);
      const auto wav_clip = std::find_if(fcpx_clips.begin(), fcpx_clips.end(),
                                         [&](const Attributes& a) { return a.at("name") == wav; });
      ASSERT_NE(wav_clip, fcpx_clips.end());
      const double wav_in_s =
          seconds(wav_clip->at("start")) - seconds(by_id.at(wav_clip->at("ref")).at("start"));
      EXPECT_NEAR(wav_in_s, std::stod(row->at("in_frame")) / clip_fps + clip["wav_offset_s"].get<double>(),
                  1.0 / sequence_fps);

      // ALE: the row's timecodes at the clip's own rate, as its camera
      // counts them; the recorder's under Start is Start (one clock).
      const std::string tape = fs::path(file).stem().string();
      std::size_t r = 0;
      while (r < ale.rows.size() && ale.value(r, "Tape") != tape) ++r;
      ASSERT_LT(r, ale.rows.size());
      const auto frames = [&](const std::string& column) {
        return timing::tc_to_frames(*ale.value(r, column), clip_rate);
      };
      EXPECT_EQ(ale.value(r, "Start"), tc);
      EXPECT_EQ(ale.value(r, "Mark IN"), row->at("in_tc"));
      EXPECT_EQ(frames("Mark OUT"), timing::tc_to_frames(row->at("out_tc"), clip_rate) - 1);
      EXPECT_EQ(frames("End") - frames("Start"), clip["frames"].get<long long>());
      EXPECT_EQ(ale.value(r, "Sound TC"), tc);
    }
  }
}

// The FCPXML of a mixed shoot, a format per rate, follows the DTD of every
// version written.
TEST(MixedRatesEndToEnd, TheFcpxmlOfEveryVersionIsValid) {
  const auto realdata = testing::realdata_dir();
  if (!realdata) GTEST_SKIP() << "../shared/realdata is absent: the DTDs are there";
  testing::TempDir dir;
  const auto [project, options] = make_mixed_shoot(dir, "23.976");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::vector<std::string> run{"cli", "run", "--project", project.string(), "--format", "fcpxml"};
  ASSERT_EQ(testing::run_binary(run, options).exit_status, 0);
  for (const auto& [version, dtd] : std::vector<std::pair<std::string, std::string>>{
           {"1.9", "FCPXMLv1_9.dtd"}, {"1.10", "FCPXMLv1_10.dtd"}, {"1.11", "FCPXMLv1_11.dtd"}}) {
    SCOPED_TRACE(version);
    const auto built = testing::run_binary(
        {"cli", "build", "--project", project.string(), "--format", "fcpxml", "--fcpxml-version", version},
        options);
    ASSERT_EQ(built.exit_status, 0) << built.err;
    const fs::path file = project / "TAVEL_TOOLS/Mixed.fcpxml";
    EXPECT_THAT(testing::read_file(file), ::testing::HasSubstr("frameDuration=\"1001/30000s\""));
    const auto lint = media::run(
        {"xmllint", "--noout", "--dtdvalid", (*realdata / "interop/fcpxml" / dtd).string(), file.string()});
    EXPECT_EQ(lint.exit_status, 0) << lint.err;
  }
}

// `cli build --fps` after an analysis at another rate uses the cache: its
// timeline is the one a fresh analysis at that rate lays out, and its report
// places every WAV where that one does. An entry from before the exact
// offsets were kept says plainly that it cannot be laid out at another rate.
TEST(MixedRatesEndToEnd, ABuildAtAnotherRateFromTheCacheEqualsAFreshRun) {
  testing::TempDir dir;
  const auto [project, options] = make_mixed_shoot(dir, "23.976");
  ASSERT_FALSE(::testing::Test::HasFailure());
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
