// A take shot by three cameras in each timeline format, on a timeline made by
// hand: the xmeml's nested sequence and the FCPXML's multicam checked against
// their DTDs and read back, the ALE's row per camera read back, the cameras
// lined up by their offsets and the gaps where one did not record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ale_reader.hpp"
#include "support/testing.hpp"
#include "tavel/media/process.hpp"
#include "tavel/timeline/ale.hpp"
#include "tavel/timeline/exports.hpp"
#include "tavel/timeline/fcpxml.hpp"
#include "tavel/timeline/xmeml.hpp"
#include "xml_tree.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing_xml::Node;
using testing_xml::parse;
using testing_xml::Clip;
using testing_xml::tracks_of;

const timing::Rate RATE = timing::from_fps(23.976);

MediaFile clip(const std::string& name, int channels, std::int64_t tc, std::int64_t duration = 480) {
  MediaFile m;
  m.id = "file-" + name;
  m.path = "/shoot/" + name + ".mov";
  m.rate = RATE;
  m.duration = duration;
  m.tc_frame = tc;
  m.width = 1920;
  m.height = 1080;
  m.audio_channels = channels;
  return m;
}

// C6 take 3 by cameras A, B and C, placed by B's board over B's frames
// [24, 124): A runs 12 frames ahead of B; C started 10 frames into the take
// and stopped 5 before its end (its frame 0 is B's frame 34). No two
// cameras' timecodes agree. The recorder's stereo WAV, jammed 3 frames off,
// lies 89 frames after B. Then C6 take 4, one camera without sound.
Timeline shoot() {
  MediaFile wav;
  wav.id = "file-T001";
  wav.path = "/shoot/T001.WAV";
  wav.rate = RATE;
  wav.duration = 1438;
  wav.time_reference = 48000LL * 3600;
  wav.tc_frame = 86314;
  wav.samples = 48000LL * 60;
  wav.audio_channels = 2;
  MediaFile band;
  band.id = "file-band-B001C003";
  band.path = "/shoot/TAVEL_TOOLS/titles/band_B001C003.png";
  band.rate = RATE;
  band.duration = 100;
  band.width = 1920;
  band.height = 1080;
  band.still = true;

  Take three;
  three.log = {"B001C003", "C6", "3", "OK", "", "", "tc"};
  three.camera = clip("B001C003", 2, 86400);
  three.camera_channels = 2;
  three.ok = true;
  three.start = 0;
  three.end = 100;
  three.in_ = 24;
  three.out = 124;
  three.title = Title{.lines = {"C6 3 OK"}, .band = band, .name = "C6 3 メモ"};
  three.sound =
      RecorderSound{.file = wav, .offset = 89, .tracks = {{1, ""}, {2, ""}}, .offset_s = 89 * 1001.0 / 24000};
  three.camera_letter = "B";
  three.angles = {
      Angle{.camera = "C",
            .clip = "C001C003",
            .file = clip("C001C003", 0, 95000, 85),
            .offset = -34,
            .head = 10,
            .tail = 5},
      Angle{.camera = "A",
            .clip = "A001C003",
            .file = clip("A001C003", 2, 90000),
            .camera_channels = 2,
            .offset = 12},
  };

  Take four;
  four.log = {"A002C001", "C6", "4", "", "", "", "none"};
  four.camera = clip("A002C001", 2, 0);
  four.camera_channels = 2;
  four.start = 100;
  four.end = 150;
  four.in_ = 0;
  four.out = 50;

  return Timeline{.name = "Shoot",
                  .rate = RATE,
                  .cuts = {PlacedCut{.name = "C6", .takes = {three, four}}},
                  .markers = {Marker{.name = "C6", .comment = "テイク 2本 / OK: 3", .in_ = 0}}};
}

// The main timeline and the cut's own, as the build writes them with per-cut sequences.
std::vector<Timeline> with_per_cut(const Timeline& main) {
  Timeline cut = main;
  cut.name = "C6";
  cut.markers.clear();
  return {main, cut};
}

void expect_valid(const fs::path& dtd, const fs::path& file, std::string text) {
  ASSERT_TRUE(fs::exists(dtd)) << dtd;
  testing::write_file(file, text);
  const auto lint = media::run({"xmllint", "--noout", "--dtdvalid", dtd.string(), file.string()});
  EXPECT_EQ(lint.exit_status, 0) << file << "\n" << lint.err;
}

// ------------------------------------------------------------------ xmeml

std::string xmeml_of(const std::vector<Timeline>& timelines) {
  std::vector<Sequence> sequences;
  for (const auto& timeline : timelines) sequences.push_back(xmeml_sequence(timeline));
  return xmeml_text(sequences, "Shoot");
}

TEST(MulticamXmeml, NestedSequenceOfTheAnglesInPlaceOfTheCameraClip) {
  const std::string text = xmeml_of(with_per_cut(shoot()));
  const auto root = parse(text);
  const auto sequences = root->one("project").one("children").all("sequence");
  ASSERT_EQ(sequences.size(), 2u);

  // The day's timeline: the nested sequence on V1 in full and on V2 (the OK
  // copy) by id, where the camera clip stood; the rest as for one camera.
  const Node& day = *sequences[0];
  const auto video = tracks_of(day, "video");
  EXPECT_THAT(video[0], ElementsAre(Clip{"C6-3", "TRUE", 0, 100, 0, 100, "sequence-2", true},
                                    Clip{"A002C001.mov", "TRUE", 100, 150, 0, 50, "file-A002C001", true}));
  EXPECT_THAT(video[1], ElementsAre(Clip{"C6-3", "TRUE", 0, 100, 0, 100, "sequence-2", false}));
  EXPECT_EQ(video[3].size(), 1u);  // the band
  const auto day_audio = tracks_of(day, "audio");
  ASSERT_EQ(day_audio.size(), 4u);
  EXPECT_EQ(day_audio[0].front().file, "file-B001C003");  // the take's camera sound, as for one camera
  EXPECT_EQ(day_audio[0].front().in, 24);
  EXPECT_THAT(day_audio[2], ElementsAre(Clip{"T001.WAV", "TRUE", 0, 100, 113, 213, "file-T001", false}));
  // The nested clip is linked with the camera sound as the camera clip would be.
  const Node& nested_item = *day.one("media").one("video").all("track")[0]->all("clipitem")[0];
  EXPECT_EQ(nested_item.all("link").size(), 3u);
  EXPECT_EQ(nested_item.one("masterclipid").text, "masterclip-multicam-file-B001C003");
  EXPECT_TRUE(nested_item.all("file").empty());

  // The nested sequence: A, B, C on V1 to V3 at their offsets, C with a gap
  // at each end; the recorder from A1, each camera's sound off beneath.
  const Node& nested = nested_item.one("sequence");
  EXPECT_EQ(nested.one("name").text, "C6-3");
  EXPECT_EQ(nested.one("duration").text, "100");
  EXPECT_TRUE(nested.all("marker").empty());
  EXPECT_THAT(tracks_of(nested, "video"),
              ElementsAre(ElementsAre(Clip{"A001C003.mov", "TRUE", 0, 100, 36, 136, "file-A001C003", true}),
                          ElementsAre(Clip{"B001C003.mov", "TRUE", 0, 100, 24, 124, "file-B001C003", true}),
                          ElementsAre(Clip{"C001C003.mov", "TRUE", 10, 95, 0, 85, "file-C001C003", true})));
  const auto audio = tracks_of(nested, "audio");
  ASSERT_EQ(audio.size(), 6u);
  EXPECT_THAT(audio[0], ElementsAre(Clip{"T001.WAV", "TRUE", 0, 100, 113, 213, "file-T001", true}));
  EXPECT_THAT(audio[1], ElementsAre(Clip{"T001.WAV", "TRUE", 0, 100, 113, 213, "file-T001", false}));
  for (std::size_t t = 2; t < 6; ++t) {
    ASSERT_EQ(audio[t].size(), 1u);
    EXPECT_EQ(audio[t][0].enabled, "FALSE") << "A" << t + 1;
    EXPECT_EQ(audio[t][0].file, t < 4 ? "file-A001C003" : "file-B001C003") << "A" << t + 1;
  }
  EXPECT_EQ(audio[2][0].in, 36);

  // The cut's own sequence refers to the same nested sequence.
  EXPECT_EQ(tracks_of(*sequences[1], "video")[0][0],
            (Clip{"C6-3", "TRUE", 0, 100, 0, 100, "sequence-2", false}));

  // The file follows the xmeml DTD once what only Premiere reads is taken out.
  TAVEL_REQUIRE_REALDATA(realdata);
  const std::string plain = testing::without_premiere_extensions(text);
  testing::TempDir dir;
  expect_valid(realdata / "fcp7xml/xmeml-v5.dtd.extracted-from-apple-pdf", dir / "multicam.xml", plain);
}

// Without the recorder's sound the first camera's own sound plays, alone.
TEST(MulticamXmeml, WithoutRecorderTheFirstCameraIsHeard) {
  Timeline timeline = shoot();
  timeline.cuts[0].takes[0].sound.reset();
  const auto root = parse(xmeml_of({timeline}));
  const Node& day = root->one("project").one("children").one("sequence");
  const Node& nested = day.one("media").one("video").all("track")[0]->all("clipitem")[0]->one("sequence");
  std::vector<std::string> heard;
  for (const auto& track : tracks_of(nested, "audio")) {
    for (const auto& c : track) heard.push_back(c.file + " " + c.enabled);
  }
  EXPECT_THAT(heard, ElementsAre("file-A001C003 TRUE", "file-A001C003 TRUE", "file-B001C003 FALSE",
                                 "file-B001C003 FALSE"));
}

// A camera that recorded none of the take keeps its track (its angle) empty,
// in both files, rather than a clip of no length.
TEST(Multicam, ACameraThatMissedTheTakeLeavesItsAngleEmpty) {
  Timeline timeline = shoot();
  Angle& c = timeline.cuts[0].takes[0].angles[0];
  c.head = 60;
  c.tail = 40;
  const auto xmeml = parse(xmeml_of({timeline}));
  const Node& day = xmeml->one("project").one("children").one("sequence");
  const Node& nested = day.one("media").one("video").all("track")[0]->all("clipitem")[0]->one("sequence");
  const auto video = tracks_of(nested, "video");
  ASSERT_EQ(video.size(), 3u);
  EXPECT_TRUE(video[2].empty());
  const auto fcpxml = parse(fcpxml_text({timeline}, "Shoot", "1.10"));
  const Node& angle = *fcpxml->one("resources").one("media").one("multicam").all("mc-angle")[2];
  EXPECT_EQ(angle.at("name"), "C");
  EXPECT_TRUE(angle.children.empty());
}

// ------------------------------------------------------------------ FCPXML

TEST(MulticamFcpxml, ValidAgainstTheDtdOfEachVersion) {
  TAVEL_REQUIRE_REALDATA(realdata);
  testing::TempDir dir;
  Timeline silent = shoot();
  silent.cuts[0].takes[0].sound.reset();
  for (const auto version : FCPXML_VERSIONS) {
    SCOPED_TRACE(std::string(version));
    const std::string v(version);
    const fs::path dtd =
        realdata / "interop/fcpxml" / ("FCPXMLv" + v.substr(0, 1) + "_" + v.substr(2) + ".dtd");
    expect_valid(dtd, dir / ("v" + v + ".fcpxml"), fcpxml_text(with_per_cut(shoot()), "Shoot", version));
    expect_valid(dtd, dir / ("silent" + v + ".fcpxml"), fcpxml_text({silent}, "Shoot", version));
  }
}

std::string t(std::int64_t frames) { return fcpx_time(frames_seconds(frames, RATE)); }

TEST(MulticamFcpxml, AMulticamOfTheAnglesAndTheRecorderShownByMcClips) {
  const auto root = parse(fcpxml_text(with_per_cut(shoot()), "Shoot", "1.10"));
  const Node& resources = root->one("resources");
  std::map<std::string, const Node*> ids;
  for (const auto& n : resources.children) ids[n->at("id")] = n.get();

  const auto media = resources.all("media");
  ASSERT_EQ(media.size(), 1u);  // once, for both projects
  EXPECT_EQ(media[0]->at("name"), "C6-3");
  const Node& multicam = media[0]->one("multicam");
  EXPECT_EQ(ids.at(multicam.at("format"))->at("frameDuration"), "1001/24000s");
  std::vector<std::string> angles;
  for (const Node* a : multicam.all("mc-angle")) angles.push_back(a->at("name") + "=" + a->at("angleID"));
  EXPECT_THAT(angles, ElementsAre("A=B001C003 A", "B=B001C003 B", "C=B001C003 C", "Sound=B001C003 Sound"));

  // Each angle's clip from the frame that plays at the take's first, at its
  // own timecode; C after a gap of the frames it missed.
  const auto angle = [&](std::size_t i) { return multicam.all("mc-angle")[i]; };
  const Node& a = angle(0)->one("asset-clip");
  EXPECT_EQ(a.at("offset"), "0s");
  EXPECT_EQ(a.at("start"), t(90000 + 36));
  EXPECT_EQ(a.at("duration"), t(100));
  EXPECT_EQ(a.at("audioRole"), CAMERA_SOUND_ROLE);
  EXPECT_EQ(ids.at(a.at("ref"))->one("media-rep").at("src"), "file:///shoot/A001C003.mov");
  EXPECT_EQ(angle(1)->one("asset-clip").at("start"), t(86400 + 24));
  const Node& c_gap = angle(2)->one("gap");
  EXPECT_EQ(c_gap.at("offset"), "0s");
  EXPECT_EQ(c_gap.at("duration"), t(10));
  const Node& c = angle(2)->one("asset-clip");
  EXPECT_EQ(c.at("offset"), t(10));
  EXPECT_EQ(c.at("start"), t(95000));
  EXPECT_EQ(c.at("duration"), t(85));
  EXPECT_EQ(c.at("audioRole"), "<none>");
  const Node& wav = angle(3)->one("asset-clip");
  EXPECT_EQ(wav.at("offset"), "0s");
  EXPECT_EQ(wav.at("lane"), "<none>");
  EXPECT_EQ(wav.at("start"), fcpx_sample_time(48000LL * 3600 + (24 + 89) * 2002, 48000));
  EXPECT_EQ(ids.at(wav.at("format"))->at("name"), "FFVideoFormatRateUndefined");

  // On the storyline: A's picture and the Sound angle's audio; the OK copy
  // A's picture alone; band, title and the cut marker as for one camera.
  const auto projects = root->one("event").all("project");
  const Node& spine = projects[0]->one("sequence").one("spine");
  std::vector<std::string> items;
  for (const auto& item : spine.children) items.push_back(item->name + "@" + item->at("offset"));
  EXPECT_THAT(items, ElementsAre("mc-clip@0s", "asset-clip@" + t(100)));
  const Node& take = *spine.children[0];
  EXPECT_EQ(take.at("ref"), media[0]->at("id"));
  EXPECT_EQ(take.at("name"), "C6-3");
  EXPECT_EQ(take.at("start"), "0s");
  EXPECT_EQ(take.at("duration"), t(100));
  std::vector<std::string> children;
  for (const auto& child : take.children) {
    children.push_back(child->name + "@" + child->at("lane") + " " + child->at("angleID") + " " +
                       child->at("srcEnable") + " " + child->at("offset"));
  }
  EXPECT_THAT(children, ElementsAre("mc-source@<none> B001C003 A video <none>",
                                    "mc-source@<none> B001C003 Sound audio <none>",
                                    "mc-clip@1 <none> video 0s", "video@2 <none> <none> 0s",
                                    "title@3 <none> <none> 0s", "marker@<none> <none> <none> <none>"));
  const Node& copy = take.one("mc-clip");
  EXPECT_EQ(copy.one("mc-source").at("angleID"), "B001C003 A");
  EXPECT_EQ(copy.one("mc-source").at("srcEnable"), "video");
  EXPECT_EQ(take.one("marker").at("start"), "0s");
  EXPECT_EQ(projects[1]->one("sequence").one("spine").children[0]->at("ref"), media[0]->at("id"));

  // Without the recorder: no Sound angle, and A is seen and heard.
  Timeline silent = shoot();
  silent.cuts[0].takes[0].sound.reset();
  const auto quiet = parse(fcpxml_text({silent}, "Shoot", "1.10"));
  EXPECT_EQ(quiet->one("resources").one("media").one("multicam").all("mc-angle").size(), 3u);
  const Node& quiet_take = *quiet->one("event").one("project").one("sequence").one("spine").children[0];
  EXPECT_EQ(quiet_take.one("mc-source").at("srcEnable"), "all");
  EXPECT_EQ(quiet->one("resources")
                .one("media")
                .one("multicam")
                .all("mc-angle")[0]
                ->one("asset-clip")
                .at("audioRole"),
            SOUND_ROLE);
}

// Every pairing of elements in the multicam occurs in a real export but for
// what stands connected to the take's clip, as for one camera.
TEST(MulticamFcpxml, StructureAsTheRealExportsHaveIt) {
  TAVEL_REQUIRE_REALDATA(realdata);
  const std::set<std::string> real = testing_xml::fcpxml_sample_pairs(realdata);
  EXPECT_TRUE(real.contains("mc-clip>mc-source"));
  std::set<std::string> ours;
  testing_xml::pairs_of(*parse(fcpxml_text({shoot()}, "Shoot", "1.11")), ours);
  std::vector<std::string> unseen;
  for (const auto& pair : ours) {
    if (!real.contains(pair)) unseen.push_back(pair);
  }
  EXPECT_THAT(unseen, ElementsAre("mc-clip>mc-clip", "mc-clip>title", "mc-clip>video"));
}

// An angle at another rate keeps its own format and counts its own frames.
TEST(MulticamFcpxml, AnAngleAtAnotherRateCountsItsOwnFrames) {
  Timeline timeline = shoot();
  Angle& c = timeline.cuts[0].takes[0].angles[0];
  c.file.own = OwnFrames{.rate = timing::from_fps(25), .duration = 89, .tc_frame = 25 * 3600};
  c.own_in = 0;
  c.own_out = 89;
  const auto root = parse(fcpxml_text({timeline}, "Shoot", "1.10"));
  std::map<std::string, const Node*> ids;
  for (const auto& n : root->one("resources").children) ids[n->at("id")] = n.get();
  const Node& clip =
      root->one("resources").one("media").one("multicam").all("mc-angle")[2]->one("asset-clip");
  EXPECT_EQ(clip.at("start"), "3600s");
  EXPECT_EQ(clip.at("duration"), t(85));  // its span on the take's time
  EXPECT_EQ(ids.at(ids.at(clip.at("ref"))->at("format"))->at("frameDuration"), "1/25s");
}

// ------------------------------------------------------------------ ALE

TEST(MulticamAle, ARowPerCameraGroupedByTheRecordersTimecode) {
  const std::string text = ale_text(shoot());
  const auto ale = testing_ale::read_ale(text);
  std::vector<std::string> columns(ALE_COLUMNS.begin(), ALE_COLUMNS.end());
  columns.emplace_back("Camera");
  EXPECT_EQ(ale.columns, columns);
  ASSERT_EQ(ale.rows.size(), 4u);
  for (const auto& row : ale.rows) EXPECT_EQ(row.size(), columns.size());

  struct Expect {
    std::string column;
    std::vector<std::string> values;  // per row
  };
  const auto tc = [](std::int64_t frames) { return timing::frames_to_tc(frames, RATE); };
  const std::vector<Expect> expected{
      {"Name", {"C6-3 A", "C6-3 B", "C6-3 C", "C6-4"}},
      {"Camera", {"A", "B", "C", ""}},
      {"Tracks", {"VA1A2", "VA1A2", "V", "VA1A2"}},
      {"Start", {tc(90000), tc(86400), tc(95000), tc(0)}},
      {"Mark IN", {tc(90000 + 36), tc(86400 + 24), tc(95000), tc(0)}},
      {"Mark OUT", {tc(90000 + 135), tc(86400 + 123), tc(95000 + 84), tc(49)}},
      {"Tape", {"A001C003", "B001C003", "C001C003", "A002C001"}},
      {"Scene", {"C6", "C6", "C6", "C6"}},
      {"Take", {"3", "3", "3", "4"}},
      // The recorder at each clip's first frame: 86314 + 89 under B's.
      {"Sound TC", {tc(86403 - 12), tc(86403), tc(86403 + 34), ""}},
      {"Auxiliary TC1", {tc(86403 - 12), tc(86403), tc(86403 + 34), ""}},
      {"Soundroll", {"T001", "T001", "T001", ""}},
      {"Sync", {"tc", "tc", "tc", "none"}},
  };
  for (const auto& e : expected) {
    for (std::size_t r = 0; r < e.values.size(); ++r) {
      EXPECT_EQ(ale.value(r, e.column), e.values[r]) << e.column << " row " << r;
    }
  }
  // Grouped by Auxiliary TC1, the cameras meet where the take does: each
  // one's Mark IN stands at the same recorder time but for C's late start.
  const auto at = [&](std::size_t r, const char* column) {
    return timing::tc_to_frames(*ale.value(r, column), RATE);
  };
  const auto recorder_at_in = [&](std::size_t r) {
    return at(r, "Auxiliary TC1") + at(r, "Mark IN") - at(r, "Start");
  };
  EXPECT_EQ(recorder_at_in(0), 86314 + 89 + 24);
  EXPECT_EQ(recorder_at_in(1), 86314 + 89 + 24);
  EXPECT_EQ(recorder_at_in(2), 86314 + 89 + 24 + 10);
}

TEST(MulticamAle, RecorderTimeOfAnAngleAtAnotherRateAndOfATakeWithoutRecorder) {
  // C at 25 fps, starting at 01:00:00:00 of its own clock.
  Timeline mixed = shoot();
  Angle& c = mixed.cuts[0].takes[0].angles[0];
  c.file.own = OwnFrames{.rate = timing::from_fps(25), .duration = 89, .tc_frame = 25 * 3600};
  c.own_in = 0;
  c.own_out = 89;
  const auto ale = testing_ale::read_ale(ale_text(mixed));
  EXPECT_EQ(ale.value(2, "Start"), "01:00:00:00");
  EXPECT_EQ(ale.value(2, "Mark OUT"), "01:00:03:13");
  // 3600 s + (89 + 34) frames of 1001/24000 s = 3605.130125 s, × 25 = 90128.25.
  EXPECT_EQ(ale.value(2, "Auxiliary TC1"), timing::frames_to_tc(90128, timing::from_fps(25)));
  EXPECT_EQ(ale.value(2, "Sound TC"), ale.value(2, "Auxiliary TC1"));
  EXPECT_EQ(ale.value(1, "Auxiliary TC1"), timing::frames_to_tc(86403, RATE));
  EXPECT_THAT(*ale_rate_note(mixed), ::testing::HasSubstr("C001C003（25）"));

  // Without the recorder's sound there is no recorder time to group on.
  Timeline silent = shoot();
  silent.cuts[0].takes[0].sound.reset();
  const auto quiet = testing_ale::read_ale(ale_text(silent));
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(quiet.value(r, "Auxiliary TC1"), "") << r;
    EXPECT_EQ(quiet.value(r, "Sound TC"), "") << r;
  }
}

// A timeline of one camera logs without the multicam column.
TEST(MulticamAle, OneCameraKeepsTheColumnsAsTheyWere) {
  Timeline single = shoot();
  single.cuts[0].takes[0].angles.clear();
  const auto ale = testing_ale::read_ale(ale_text(single));
  EXPECT_EQ(ale.columns, std::vector<std::string>(ALE_COLUMNS.begin(), ALE_COLUMNS.end()));
  ASSERT_EQ(ale.rows.size(), 2u);
  EXPECT_EQ(ale.value(0, "Name"), "C6-3");
  EXPECT_EQ(ale.value(0, "Auxiliary TC1"), "");  // timecode sync: Sound TC only
}

}  // namespace
}  // namespace tavel::timeline
