// Takes shot by several cameras through the real executable: a demo shoot
// whose first take gains a B camera that was mis-jammed (its timecode five
// frames late, its picture and sound the A camera's moment) and a C camera
// that started two seconds late, cut from the same take with real ffmpeg.
// The reports must show one take with three angles, each offset on the
// exact frame, the mis-jammed angle noted, and `--multicam off` must lay
// out every clip alone, as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ale_reader.hpp"
#include "outputs_reader.hpp"
#include "support/testing.hpp"
#include "tavel/media/process.hpp"
#include "tavel/timing/timecode.hpp"
#include "xml_tree.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing_outputs::read_csv;

constexpr int LATE_FRAMES = 48;  // the C camera's late start
constexpr int MIS_JAM = 5;       // the B camera's timecode error

media::RunOptions long_run(const fs::path& cwd) {
  media::RunOptions options;
  options.cwd = cwd;
  options.timeout = std::chrono::seconds(300);
  options.env = {{"LANGUAGE", "en"}};
  return options;
}

void run_ok(const std::vector<std::string>& args, const fs::path& cwd) {
  const auto run = testing::run_binary(args, long_run(cwd));
  ASSERT_EQ(run.exit_status, 0) << run.err << run.out;
}

std::map<std::string, std::map<std::string, std::string>> rows_by_clip(const fs::path& csv) {
  std::map<std::string, std::map<std::string, std::string>> rows;
  for (auto& row : read_csv(testing::read_file(csv))) rows[row["clip"]] = row;
  return rows;
}

std::string timecode_of(const fs::path& clip) {
  const auto probe = media::run({"ffprobe", "-v", "error", "-show_entries", "stream_tags=timecode", "-of",
                                 "default=nw=1:nk=1", clip.string()});
  return probe.out.substr(0, probe.out.find('\n'));
}

// The timecode `frames` frames after `tc` at 23.976 fps.
std::string later(const std::string& tc, int frames) {
  const timing::Rate rate = timing::from_fps(23.976);
  return timing::frames_to_tc(timing::tc_to_frames(tc, rate) + frames, rate);
}

TEST(MulticamEndToEnd, AnglesOfATakeGroupedOnTheExactFrame) {
  testing::TempDir dir;
  const fs::path project = dir / "Shoot";
  const auto made = media::run(
      {MAKE_DEMO_PROJECT, project.string(), "--clips", "3", "--seconds", "8", "--size", "320x180"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const fs::path out = project / "TAVEL_TOOLS";

  // A shoot of one camera: the same outputs with the grouping on and off.
  run_ok({"cli", "run", "--project", project.string()}, dir.path());
  const std::string single_xml = testing::read_file(out / "Shoot.xml");
  const std::string single_csv = testing::read_file(out / "report.csv");
  EXPECT_THAT(single_csv.substr(0, single_csv.find('\r')), ::testing::Not(HasSubstr("take_group")));
  run_ok({"cli", "build", "--project", project.string(), "--multicam", "off"}, dir.path());
  EXPECT_EQ(testing::read_file(out / "Shoot.xml"), single_xml);
  EXPECT_EQ(testing::read_file(out / "report.csv"), single_csv);

  const fs::path a = project / "Day1" / "A001C001_261214_R1AB.mov";
  ASSERT_TRUE(fs::exists(a));
  const std::string tc = timecode_of(a);
  ASSERT_FALSE(tc.empty());
  const auto copy = media::run({"ffmpeg", "-v", "error", "-y", "-i", a.string(), "-map", "0:v", "-map", "0:a",
                                "-c", "copy", "-timecode", later(tc, MIS_JAM),
                                (project / "Day1" / "B001C001_261214_R1AB.mov").string()});
  ASSERT_EQ(copy.exit_status, 0) << copy.err;
  const auto late = media::run(
      {"ffmpeg", "-v", "error", "-y", "-i", a.string(), "-map", "0:v", "-map", "0:a", "-vf",
       "trim=start_frame=" + std::to_string(LATE_FRAMES) + ",setpts=PTS-STARTPTS", "-af",
       "atrim=start_sample=" + std::to_string(LATE_FRAMES * 2002) + ",asetpts=PTS-STARTPTS", "-c:v",
       "libx264", "-preset", "ultrafast", "-c:a", "pcm_s24le", "-timecode", later(tc, LATE_FRAMES),
       (project / "Day1" / "C001C001_261214_R1AB.mov").string()});
  ASSERT_EQ(late.exit_status, 0) << late.err;

  run_ok({"cli", "run", "--project", project.string()}, dir.path());
  auto rows = rows_by_clip(out / "report.csv");
  ASSERT_TRUE(rows.count("A001C001") && rows.count("B001C001") && rows.count("C001C001"));
  const auto& take_a = rows["A001C001"];
  const auto& take_b = rows["B001C001"];
  const auto& take_c = rows["C001C001"];
  EXPECT_EQ(take_a.at("camera"), "A");
  EXPECT_EQ(take_a.at("take_group"), "A001C001");
  EXPECT_EQ(take_a.at("angle_offset_frames"), "0");
  // The sound wins over the mis-jammed timecode, and the note names the angle and the frames.
  EXPECT_EQ(take_b.at("camera"), "B");
  EXPECT_EQ(take_b.at("take_group"), "A001C001");
  EXPECT_EQ(take_b.at("angle_offset_frames"), "0");
  EXPECT_THAT(take_b.at("notes"), HasSubstr("A001C001"));
  EXPECT_THAT(take_b.at("notes"), HasSubstr(" -" + std::to_string(MIS_JAM) + "f"));
  EXPECT_THAT(take_b.at("notes"), HasSubstr(" 0f"));
  EXPECT_EQ(take_c.at("take_group"), "A001C001");
  EXPECT_EQ(take_c.at("angle_offset_frames"), std::to_string(-LATE_FRAMES));
  // The other takes stay takes of their own.
  for (const std::string clip : {"A001C002", "A002C001"}) {
    ASSERT_TRUE(rows.count(clip)) << clip;
    EXPECT_EQ(rows[clip].at("take_group"), "") << clip;
  }
  const std::string md = testing::read_file(out / "report.md");
  EXPECT_THAT(md, HasSubstr("B B001C001 0f"));
  EXPECT_THAT(md, HasSubstr("C C001C001 -" + std::to_string(LATE_FRAMES) + "f"));
  const std::string html = testing::read_file(out / "report.html");
  EXPECT_THAT(html, HasSubstr("data-clip=\"C001C001\""));

  // Off: every clip a take of its own, on the timeline as before.
  run_ok({"cli", "build", "--project", project.string(), "--multicam", "off"}, dir.path());
  rows = rows_by_clip(out / "report.csv");
  EXPECT_EQ(rows["B001C001"].count("take_group"), 0u);
  const std::string xml = testing::read_file(out / "Shoot.xml");
  EXPECT_THAT(xml, HasSubstr("B001C001_261214_R1AB.mov"));
  EXPECT_THAT(xml, HasSubstr("C001C001_261214_R1AB.mov"));
}

// The true offset of each clip of a group to the group's A clip, by clip key.
std::map<std::string, std::int64_t> true_offsets(const nlohmann::json& truth) {
  std::map<std::string, std::int64_t> offsets;
  for (const auto& clip : truth["clips"]) {
    if (!clip["take_group"].is_null()) offsets[clip["key"]] = clip["angle_offset_frames"].get<std::int64_t>();
  }
  return offsets;
}

std::string key_of(const std::string& file_name) { return file_name.substr(0, file_name.find('_')); }

// The three timeline files of the generated shoot, written together: each
// take group one multicam source whose angles stand at their true offsets,
// in every format.
void expect_formats_follow_the_truth(const fs::path& project, const nlohmann::json& truth) {
  run_ok({"cli", "build", "--project", project.string(), "--format", "xmeml,fcpxml,ale"}, project.parent_path());
  const fs::path out = project / "TAVEL_TOOLS";
  const auto offsets = true_offsets(truth);
  const auto groups = truth["take_groups"];

  // xmeml: per group a nested sequence named after cut and take, its
  // cameras on V1, V2, V3 in camera order, each showing the frame its true
  // offset says at every moment; a late camera leaves a gap at the head.
  const std::string xml = testing::read_file(out / "Multi.xml");
  const auto root = testing_xml::parse(xml);
  std::map<std::string, const testing_xml::Node*> nested;  // name -> sequence
  const testing_xml::Node& day = *root->one("project").one("children").all("sequence").front();
  for (const testing_xml::Node* item : day.one("media").one("video").all("track").front()->all("clipitem")) {
    for (const testing_xml::Node* sequence : item->all("sequence")) nested[sequence->one("name").text] = sequence;
  }
  EXPECT_EQ(nested.size(), groups.size());
  for (const auto& group : groups) {
    const std::string name = group["cut"].get<std::string>() + "-" + std::to_string(group["take"].get<int>());
    ASSERT_TRUE(nested.count(name)) << name;
    const auto video = testing_xml::tracks_of(*nested[name], "video");
    ASSERT_EQ(video.size(), group["cameras"].size()) << name;
    const testing_xml::Clip& first = video.front().front();
    EXPECT_EQ(key_of(first.name), group["primary"].get<std::string>()) << name;
    for (std::size_t track = 0; track < video.size(); ++track) {
      ASSERT_EQ(video[track].size(), 1u) << name << " V" << track + 1;
      const testing_xml::Clip& angle = video[track].front();
      const std::string key = key_of(angle.name);
      EXPECT_EQ(key.substr(0, 1), group["cameras"][track].get<std::string>()) << name;
      EXPECT_EQ((angle.in - angle.start) - (first.in - first.start), offsets.at(key)) << name << " " << key;
    }
  }
  if (const auto realdata = testing::realdata_dir()) {
    const fs::path plain = out / "dtd-check.xml";
    testing::write_file(plain, testing::without_premiere_extensions(xml));
    const auto valid = media::run({"xmllint", "--noout", "--dtdvalid",
                                   (*realdata / "fcp7xml/xmeml-v5.dtd.extracted-from-apple-pdf").string(),
                                   plain.string()});
    EXPECT_EQ(valid.exit_status, 0) << valid.err;
    fs::remove(plain);
  }

  // FCPXML: per group a multicam of an angle per camera and the sound's.
  const std::string fcpxml = testing::read_file(out / "Multi.fcpxml");
  const auto fcp = testing_xml::parse(fcpxml);
  const auto media_resources = fcp->one("resources").all("media");
  ASSERT_EQ(media_resources.size(), groups.size());
  for (const testing_xml::Node* media : media_resources) {
    const auto angles = media->one("multicam").all("mc-angle");
    ASSERT_FALSE(angles.empty());
    EXPECT_EQ(angles.back()->at("name"), "Sound");
  }
  if (const auto realdata = testing::realdata_dir()) {
    const auto valid = media::run({"xmllint", "--noout", "--dtdvalid",
                                   (*realdata / "interop/fcpxml/FCPXMLv1_10.dtd").string(),
                                   (out / "Multi.fcpxml").string()});
    EXPECT_EQ(valid.exit_status, 0) << valid.err;
  }

  // ALE: a row per camera clip whose Auxiliary TC1, the recorder's time at
  // the clip's first frame, lies the true offset before the A clip's.
  const auto ale = testing_ale::read_ale(testing::read_file(out / "Multi.ale"));
  const timing::Rate rate = timing::from_fps(23.976);
  std::map<std::string, std::int64_t> aux;  // clip key -> Auxiliary TC1 in frames
  for (std::size_t r = 0; r < ale.rows.size(); ++r) {
    const auto tape = ale.value(r, "Tape");
    ASSERT_TRUE(tape && ale.value(r, "Camera"));
    const std::string key = key_of(*tape);
    EXPECT_EQ(*ale.value(r, "Camera"), key.substr(0, 1)) << key;
    if (offsets.count(key)) aux[key] = timing::tc_to_frames(*ale.value(r, "Auxiliary TC1"), rate);
  }
  EXPECT_EQ(ale.rows.size(), truth["clips"].size());
  EXPECT_EQ(aux.size(), offsets.size());
  for (const auto& group : groups) {
    const std::string primary = group["primary"];
    for (const auto& clip : group["clips"]) {
      const std::string key = clip;
      EXPECT_EQ(aux.at(primary) - aux.at(key), offsets.at(key)) << key;
    }
  }
}

// The generated multicam shoot against its truth: every take group found,
// with the same clips, each angle's offset on the exact frame, the
// mis-jammed angle noted with its frames, and no other angle so noted.
TEST(MulticamEndToEnd, GeneratedShootMatchesItsTruth) {
  testing::TempDir dir;
  const fs::path project = dir / "Multi";
  const auto made = media::run({MAKE_DEMO_PROJECT, project.string(), "--multicam"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  run_ok({"cli", "run", "--project", project.string()}, dir.path());
  auto rows = rows_by_clip(project / "TAVEL_TOOLS" / "report.csv");
  const auto truth = nlohmann::json::parse(testing::read_file(project / "truth.json"));

  std::map<std::string, std::string> group_of;  // truth group -> the report's
  std::set<std::string> report_groups;
  std::size_t mis_jammed = 0;
  for (const auto& clip : truth["clips"]) {
    const std::string key = clip["key"];
    ASSERT_TRUE(rows.count(key)) << key;
    const auto& row = rows[key];
    EXPECT_EQ(row.at("camera"), clip["camera"].get<std::string>()) << key;
    if (clip["take_group"].is_null()) {
      EXPECT_EQ(row.at("take_group"), "") << key;
      continue;
    }
    const std::string group = clip["take_group"];
    ASSERT_NE(row.at("take_group"), "") << key;
    const auto [at, fresh] = group_of.emplace(group, row.at("take_group"));
    EXPECT_EQ(at->second, row.at("take_group")) << key << " left its group " << group;
    if (fresh) {
      EXPECT_TRUE(report_groups.insert(row.at("take_group")).second) << group << " joined another";
    }
    EXPECT_EQ(row.at("angle_offset_frames"), std::to_string(clip["angle_offset_frames"].get<std::int64_t>()))
        << key;
    const bool disagreement = row.at("notes").find("differs between timecode and sound") != std::string::npos;
    EXPECT_EQ(disagreement, clip["tc_mis_jammed"].get<bool>()) << key << ": " << row.at("notes");
    if (clip["tc_mis_jammed"].get<bool>()) {
      ++mis_jammed;
      const std::string expected = "timecode " + std::to_string(clip["tc_offset_frames"].get<std::int64_t>()) +
                                   "f / sound " + std::to_string(clip["angle_offset_frames"].get<std::int64_t>()) +
                                   "f";
      EXPECT_THAT(row.at("notes"), HasSubstr(expected)) << key;
    }
  }
  EXPECT_EQ(group_of.size(), truth["take_groups"].size());
  EXPECT_EQ(mis_jammed, 1u);
  for (const auto& group : truth["take_groups"]) {
    // The take's own camera is the sheet's A clip, which names the group.
    EXPECT_EQ(group_of[group["id"].get<std::string>()], group["primary"].get<std::string>());
  }
  expect_formats_follow_the_truth(project, truth);
}

}  // namespace
}  // namespace tavel::timeline
