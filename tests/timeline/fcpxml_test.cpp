// FCPXML: exact rational times, the document checked against Apple's DTDs of
// every version written, and its structure read back and held against the
// real Final Cut Pro exports.
#include "tavel/timeline/fcpxml.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "build_fixtures.hpp"
#include "support/testing.hpp"
#include "tavel/media/process.hpp"
#include "tavel/timeline/build.hpp"
#include "tavel/timeline/exports.hpp"
#include "xml_tree.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// This resolves to 24000/1001 frames a second, so one frame lasts 1001/24000 s in the expectations
// below.
const timing::Rate RATE = timing::from_fps(23.976);

// ------------------------------------------------------------------ times

TEST(FcpxTime, FramesAndSamplesAsExactFractions) {
  struct Case {
    Seconds t;
    std::string text;
  };
  const std::vector<Case> cases{
      {frames_seconds(0, RATE), "0s"},
      {frames_seconds(1, RATE), "1001/24000s"},
      {frames_seconds(24, RATE), "1001/1000s"},
      {frames_seconds(24000, RATE), "1001s"},
      {frames_seconds(-5, RATE), "-1001/4800s"},
      {frames_seconds(1, timing::from_fps(25)), "1/25s"},
      {frames_seconds(50, timing::from_fps(25)), "2s"},
      {frames_seconds(1, timing::from_fps(29.97)), "1001/30000s"},
      {frames_seconds(1, timing::from_fps(59.94)), "1001/60000s"},
      {frames_seconds(1, timing::from_fps(24)), "1/24s"},
      // A recorder started at 12:40:44 and some samples, exactly.
      {samples_seconds(2190940753, 48000), "2190940753/48000s"},
      {samples_seconds(96000, 48000), "2s"},
      {samples_seconds(2190940753, 48000) + frames_seconds(1, RATE), "438188551/9600s"},
      {frames_seconds(1, RATE) + frames_seconds(-1, RATE), "0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(fcpx_time(c.t), c.text);
  // A day of frames at 59.94 stays exact (no float on the way).
  EXPECT_EQ(fcpx_time(frames_seconds(5178816, timing::from_fps(59.94))), "53999946/625s");

  // Sound times as the real exports write them: whole seconds, else the
  // sample count over the rate, not reduced.
  const std::vector<std::pair<std::string, std::string>> sounds{
      {fcpx_sample_time(0, 48000), "0s"},
      {fcpx_sample_time(38541LL * 48000, 48000), "38541s"},
      {fcpx_sample_time(172972800, 48000), "172972800/48000s"},
      {fcpx_sample_time(114688, 22050), "114688/22050s"},
      {fcpx_sample_time(3187040, 48000), "3187040/48000s"},
  };
  for (const auto& [ours, real] : sounds) EXPECT_EQ(ours, real);
}

// ------------------------------------------------------------------ a tree of the file

using testing_xml::Node;
using testing_xml::pairs_of;
using testing_xml::parse;

std::string document(std::string_view version, timing::Rate rate = RATE) {
  // A gap of 100 frames between cuts, and one more sequence per cut after the main one: Shoot, C6,
  // C7 and カット不明.
  const auto timelines = lay_out(fixtures::placement_results(), rate, "Shoot", 100, true);
  // The ampersand makes every parse of this document a check of escaping as well.
  return fcpxml_text(timelines, "Shoot & Co", version);
}

// ------------------------------------------------------------------ the document

TEST(Fcpxml, ValidAgainstTheDtdOfEachVersion) {
  TAVEL_REQUIRE_REALDATA(realdata);
  testing::TempDir dir;
  const std::map<std::string, std::string> dtds{
      {"1.9", "FCPXMLv1_9.dtd"}, {"1.10", "FCPXMLv1_10.dtd"}, {"1.11", "FCPXMLv1_11.dtd"}};
  ASSERT_EQ(dtds.size(), FCPXML_VERSIONS.size());
  for (const auto version : FCPXML_VERSIONS) {
    SCOPED_TRACE(std::string(version));
    for (const double fps : {23.976, 25.0, 29.97}) {
      const fs::path file = dir / ("v" + std::string(version) + "_" + std::to_string(fps) + ".fcpxml");
      testing::write_file(file, document(version, timing::from_fps(fps)));
      const fs::path dtd = realdata / "interop/fcpxml" / dtds.at(std::string(version));
      const auto lint = media::run({"xmllint", "--noout", "--dtdvalid", dtd.string(), file.string()});
      EXPECT_EQ(lint.exit_status, 0) << fps << "\n" << lint.err;
    }
  }
  // An empty timeline is a valid document too.
  const fs::path empty = dir / "empty.fcpxml";
  testing::write_file(empty, fcpxml_text({Timeline{.name = "Empty"}}, "Empty", "1.10"));
  const auto lint = media::run({"xmllint", "--noout", "--dtdvalid",
                                (realdata / "interop/fcpxml/FCPXMLv1_10.dtd").string(), empty.string()});
  EXPECT_EQ(lint.exit_status, 0) << lint.err;
}

// Every element we write occurs in a real export, and so does every
// parent-child pairing, but for the picture and title connected to a take's
// clip: the exports anchor other items under asset clips (a ref-clip on lane
// 1, a sound clip on lane -1), the DTD allows these, and each of ours stands
// on a lane.
TEST(Fcpxml, StructureAsTheRealExportsHaveIt) {
  TAVEL_REQUIRE_REALDATA(realdata);
  const std::set<std::string> real = testing_xml::fcpxml_sample_pairs(realdata);
  std::set<std::string> real_names;
  for (const auto& pair : real) real_names.insert(pair.substr(pair.find('>') + 1));
  EXPECT_TRUE(real.contains("asset-clip>ref-clip"));

  const auto ours = parse(document("1.10"));
  std::set<std::string> pairs;
  pairs_of(*ours, pairs);
  std::vector<std::string> unseen;
  for (const auto& pair : pairs) {
    if (!real.contains(pair)) unseen.push_back(pair);
    EXPECT_TRUE(real_names.contains(pair.substr(pair.find('>') + 1))) << pair;
  }
  EXPECT_THAT(unseen, ElementsAre("asset-clip>title", "asset-clip>video"));
  const Node& take = *ours->one("event").all("project").front()->one("sequence").one("spine").children[0];
  for (const auto& item : take.children) {
    if (item->name != "marker") {
      EXPECT_NE(item->at("lane"), "<none>") << item->name;
    }
  }
}

TEST(Fcpxml, TakesGapsConnectedClipsAndMarkers) {
  const auto root = parse(document("1.10"));
  EXPECT_EQ(root->at("version"), "1.10");
  const Node& resources = root->one("resources");
  const Node& format = *resources.all("format").front();
  EXPECT_EQ(format.at("frameDuration"), "1001/24000s");
  EXPECT_EQ(format.at("name"), "FFVideoFormat1080p2398");

  std::map<std::string, const Node*> assets;
  for (const Node* a : resources.all("asset")) assets[a->at("id")] = a;
  const auto asset_of = [&](const Node& clip) { return assets.at(clip.at("ref")); };

  const Node& event = root->one("event");
  EXPECT_EQ(event.at("name"), "Shoot & Co");
  const auto projects = event.all("project");
  std::vector<std::string> names;
  for (const Node* p : projects) names.push_back(p->at("name"));
  EXPECT_THAT(names, ElementsAre("Shoot", "C6", "C7", "カット不明"));

  const Node& sequence = projects[0]->one("sequence");
  EXPECT_EQ(sequence.at("duration"), fcpx_time(frames_seconds(598, RATE)));
  EXPECT_EQ(sequence.at("tcFormat"), "NDF");
  std::vector<std::pair<std::string, std::string>> spine;
  for (const auto& item : sequence.one("spine").children) spine.emplace_back(item->name, item->at("offset"));
  const auto t = [](std::int64_t frames) { return fcpx_time(frames_seconds(frames, RATE)); };
  EXPECT_THAT(spine, ElementsAre(std::pair("asset-clip", t(0)), std::pair("asset-clip", t(100)),
                                 std::pair("gap", t(150)), std::pair("asset-clip", t(250)),
                                 std::pair("gap", t(450)), std::pair("asset-clip", t(550))));

  // C6 take 3: camera from 01:00:00:00 plus 24 frames; the OK copy, band and
  // title connected at the clip's own start; the mono WAV from its exact
  // start (1 h of samples) plus in + offset frames; the cut marker on it.
  const Node& take = *sequence.one("spine").children[0];
  EXPECT_EQ(take.at("name"), "A001C002");
  EXPECT_EQ(asset_of(take)->at("start"), t(86400));
  EXPECT_EQ(take.at("start"), t(86400 + 24));
  EXPECT_EQ(take.at("duration"), t(100));
  EXPECT_THAT(asset_of(take)->one("media-rep").at("src"), ::testing::StartsWith("file:///"));
  std::vector<std::string> lanes;
  for (const auto& c : take.children) lanes.push_back(c->name + "@" + c->at("lane"));
  EXPECT_THAT(lanes, ElementsAre("asset-clip@1", "video@2", "title@3", "asset-clip@-1", "marker@<none>"));
  for (const auto& c : take.children) {
    if (c->name != "marker") {
      EXPECT_EQ(c->at("offset"), take.at("start")) << c->name;
    }
  }
  const Node& wav = *take.children[3];
  EXPECT_EQ(asset_of(wav)->at("start"), "3600s");
  EXPECT_EQ(asset_of(wav)->at("duration"), "60s");  // its samples, not whole frames
  // 2002 samples a frame at 23.976.
  EXPECT_EQ(wav.at("start"), fcpx_sample_time(48000LL * 3600 + (24 + 86400) * 2002, 48000));
  // Beside the recorder, the camera's sound has a role of its own.
  EXPECT_EQ(take.at("audioRole"), CAMERA_SOUND_ROLE);
  EXPECT_EQ(wav.at("audioRole"), SOUND_ROLE);
  const Node& title = *take.children[2];
  EXPECT_EQ(title.at("name"), "C6 3 メモ");
  EXPECT_EQ(title.one("text").one("text-style").text, "C6 3 OK\nトランク\n長め");
  const Node& marker = *take.children[4];
  EXPECT_EQ(marker.at("value"), "C6");
  EXPECT_EQ(marker.at("note"), "テイク 2本 / OK: 3");
  EXPECT_EQ(marker.at("start"), take.at("start"));

  // C6 take 4: the stereo WAV synced by waveform, 5 frames before the clip;
  // no OK copy. C7: no sound, so no connected audio.
  const Node& second = *sequence.one("spine").children[1];
  std::vector<std::string> second_lanes;
  for (const auto& c : second.children) second_lanes.push_back(c->at("lane"));
  EXPECT_THAT(second_lanes, ElementsAre("2", "3", "-1"));
  const Node& stereo = *second.children[2];
  EXPECT_EQ(stereo.at("start"), fcpx_sample_time((10 - 5) * 2002, 48000));  // no time reference: from 0
  EXPECT_EQ(asset_of(stereo)->at("audioChannels"), "2");
  const Node& c7 = *sequence.one("spine").children[3];
  EXPECT_EQ(asset_of(c7)->at("hasAudio"), "<none>");
  EXPECT_EQ(c7.all("asset-clip").size(), 1u);  // the OK copy only
  // The clip no sheet lists has no recorder: its camera sound is the dialogue.
  EXPECT_EQ(sequence.one("spine").children[5]->at("audioRole"), SOUND_ROLE);

  // The per-cut projects have no gaps and no markers, and share the assets.
  const Node& c6 = projects[1]->one("sequence").one("spine");
  EXPECT_EQ(c6.children.size(), 2u);
  EXPECT_EQ(c6.children[0]->at("ref"), take.at("ref"));
  EXPECT_TRUE(c6.children[0]->all("marker").empty());
}

// ------------------------------------------------------------------ sound

// "N/Ds" or "Ns" as a fraction.
struct Fraction {
  std::int64_t num = 0;
  std::int64_t den = 1;
};
Fraction fraction(const std::string& time) {
  if (time.empty() || time.back() != 's') throw std::runtime_error("not a time: " + time);
  const auto slash = time.find('/');
  if (slash == std::string::npos) return {std::stoll(time.substr(0, time.size() - 1)), 1};
  return {std::stoll(time.substr(0, slash)), std::stoll(time.substr(slash + 1, time.size() - slash - 2))};
}
// On the grid of `rate` per second: whole seconds or a count over that rate,
// as the real exports write sound times.
bool on_sample_grid(const std::string& time, const std::string& rate) {
  const Fraction f = fraction(time);
  return f.den == 1 || std::to_string(f.den) == rate;
}

void nodes_of(const Node& node, std::vector<const Node*>& all) {
  all.push_back(&node);
  for (const auto& child : node.children) nodes_of(*child, all);
}

// The rules the real exports follow for sound files, which ours must follow
// too: the asset of a sound file has no format and counts its start and length
// in its samples; a clip of it connected to another has a format without a
// frame rate, size or frame duration.
struct SoundFacts {
  int assets = 0;
  int connected_clips = 0;
  std::vector<std::string> broken;
};
SoundFacts sound_facts(const Node& root) {
  SoundFacts facts;
  std::map<std::string, const Node*> ids;
  std::vector<const Node*> all;
  nodes_of(root, all);
  for (const Node* n : all) {
    if (n->attributes.contains("id")) ids[n->at("id")] = n;
  }
  const auto sound_only = [](const Node& asset) {
    return asset.name == "asset" && asset.at("hasAudio") == "1" && asset.at("hasVideo") == "<none>";
  };
  for (const Node* n : all) {
    if (sound_only(*n)) {
      ++facts.assets;
      const std::string rate = n->at("audioRate");
      if (n->at("format") != "<none>") facts.broken.push_back(n->at("name") + ": asset format");
      if (!on_sample_grid(n->at("start"), rate) || !on_sample_grid(n->at("duration"), rate))
        facts.broken.push_back(n->at("name") + ": asset times " + n->at("start") + " " + n->at("duration"));
    }
    if (n->name != "asset-clip" || n->at("lane") == "<none>") continue;
    const auto asset = ids.find(n->at("ref"));
    if (asset == ids.end() || !sound_only(*asset->second)) continue;
    ++facts.connected_clips;
    const auto format = ids.find(n->at("format"));
    if (format == ids.end() || format->second->at("name") != "FFVideoFormatRateUndefined" ||
        format->second->attributes.size() != 2) {
      facts.broken.push_back(n->at("name") + ": clip format " + n->at("format"));
    }
  }
  return facts;
}

TEST(Fcpxml, SoundFilesAsTheRealExportsWriteThem) {
  TAVEL_REQUIRE_REALDATA(realdata);
  int real_assets = 0;
  int real_clips = 0;
  for (const auto sample : {"AudioOnly.fcpxml", "SyncClip.fcpxml", "SyncClipRoles.fcpxml"}) {
    SCOPED_TRACE(sample);
    const auto facts = sound_facts(*parse(testing::read_file(realdata / "interop/fcpxml/samples" / sample)));
    EXPECT_THAT(facts.broken, ::testing::IsEmpty());
    real_assets += facts.assets;
    real_clips += facts.connected_clips;
  }
  EXPECT_EQ(real_assets, 4);  // the rules were tried on something
  EXPECT_EQ(real_clips, 3);

  for (const double fps : {23.976, 25.0, 29.97}) {
    SCOPED_TRACE(fps);
    const auto root = parse(document("1.11", timing::from_fps(fps)));
    const auto facts = sound_facts(*root);
    EXPECT_THAT(facts.broken, ::testing::IsEmpty());
    EXPECT_EQ(facts.assets, 2);           // two recorder files
    EXPECT_EQ(facts.connected_clips, 4);  // on the main sequence and on C6's own
    std::vector<const Node*> all;
    nodes_of(*root, all);
    for (const Node* n : all) {
      if (n->name == "asset-clip" && n->at("format") != "<none>") {
        EXPECT_TRUE(on_sample_grid(n->at("start"), "48000")) << n->at("start");
      }
    }
  }
}

// The recorder's clip starts at the sample the sync puts under the take's
// first frame: the recording's exact start (between two frames) plus the
// synced frames, to within half a sample at every rate, and on its samples.
TEST(Fcpxml, RecorderClipKeepsTheSubFramePlacementOfTheSync) {
  struct Case {
    double fps;
    int sample_rate;
  };
  const std::vector<Case> cases{{23.976, 48000}, {25, 48000}, {29.97, 48000}, {59.94, 48000},
                                {29.97, 96000},  {24, 44100}, {23.976, 96000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps) + " " + std::to_string(c.sample_rate));
    const timing::Rate rate = timing::from_fps(c.fps);
    // 10:00:00 and 7 samples: no frame boundary.
    const std::int64_t time_reference = 36000LL * c.sample_rate + 7;
    const std::int64_t in = 24;
    const std::int64_t offset = -3;
    Take take{.camera = {.id = "cam",
                         .path = "/shoot/A001.mov",
                         .rate = rate,
                         .duration = 480,
                         .width = 1920,
                         .height = 1080,
                         .audio_channels = 2},
              .start = 0,
              .end = 100,
              .in_ = in,
              .out = in + 100};
    take.sound = RecorderSound{.file = {.id = "wav",
                                        .path = "/shoot/T001.WAV",
                                        .rate = rate,
                                        .duration = 1000,
                                        .audio_channels = 2,
                                        .audio_sr = c.sample_rate,
                                        .time_reference = time_reference,
                                        .samples = 60LL * c.sample_rate},
                               .offset = offset,
                               .tracks = {{1, ""}, {2, ""}}};
    Timeline timeline{.name = "S", .rate = rate, .cuts = {PlacedCut{.name = "C1", .takes = {take}}}};
    const auto root = parse(fcpxml_text({timeline}, "S", "1.10"));
    const Node& clip = *root->one("event").one("project").one("sequence").one("spine").children[0];
    const Node& wav = clip.one("asset-clip");
    const std::string rate_text = std::to_string(c.sample_rate);
    ASSERT_TRUE(on_sample_grid(wav.at("start"), rate_text)) << wav.at("start");
    const Fraction start = fraction(wav.at("start"));
    const std::int64_t samples = start.den == 1 ? start.num * c.sample_rate : start.num;
    // (samples - time_reference) / sample_rate against (in + offset) frames, in
    // units of 1 / (2 × sample_rate × the frame duration's denominator).
    const Seconds frames = frames_seconds(in + offset, rate);
    const std::int64_t error = 2 * ((samples - time_reference) * frames.den - frames.num * c.sample_rate);
    EXPECT_LE(std::abs(error), frames.den) << wav.at("start");
    for (const Node* asset : root->one("resources").all("asset")) {
      if (asset->at("id") == wav.at("ref")) {
        EXPECT_EQ(asset->at("start"), fcpx_sample_time(time_reference, c.sample_rate));
        EXPECT_EQ(asset->at("duration"), "60s");
      }
    }
  }
}

TEST(Fcpxml, DropFrameRatesSayDf) {
  for (const auto& [fps, format] : std::vector<std::pair<double, std::string>>{
           {29.97, "DF"}, {59.94, "DF"}, {23.976, "NDF"}, {25, "NDF"}, {30, "NDF"}}) {
    const timing::Rate rate = timing::from_fps(fps);
    // Clips shot at the sequence's rate.
    auto results = fixtures::placement_results();
    for (auto& r : results) {
      if (r.video) r.video = fixtures::at_rate(*r.video, rate);
    }
    const auto root = parse(fcpxml_text(lay_out(results, rate, "Shoot", 100, true), "Shoot", "1.10"));
    const Node& sequence = root->one("event").all("project").front()->one("sequence");
    EXPECT_EQ(sequence.at("tcFormat"), format) << fps;
    EXPECT_EQ(sequence.one("spine").children.front()->at("tcFormat"), format) << fps;
  }
  // A 23.976 clip in a 29.97 sequence counts its timecode as its camera does.
  const auto root = parse(document("1.10", timing::from_fps(29.97)));
  const Node& sequence = root->one("event").all("project").front()->one("sequence");
  EXPECT_EQ(sequence.at("tcFormat"), "DF");
  EXPECT_EQ(sequence.one("spine").children.front()->at("tcFormat"), "NDF");
}

// A clip at another rate than the sequence's: an asset of its own format,
// whose frame duration, start and length are its own frames exactly, and a
// take that starts on its in frame; the sequence keeps its own format.
TEST(Fcpxml, AClipAtAnotherRateHasAFormatOfItsOwn) {
  struct Case {
    double clip_fps;
    std::string timecode;
    std::string frame;        // frameDuration
    std::string name;         // format name
    std::string asset_start;  // the timecode in seconds: 107892 frames × 1001/30000 s at 29.97 DF
    std::string take_start;   // + 30 frames
  };
  const std::vector<Case> cases{
      {25, "01:00:00:00", "1/25s", "FFVideoFormat1080p25", "3600s", "18006/5s"},
      {29.97, "01:00:00;00", "1001/30000s", "FFVideoFormat1080p2997", "8999991/2500s", "18004987/5000s"},
      {59.94, "01:00:00;00", "1001/60000s", "FFVideoFormat1080p5994", "8999991/2500s", "36004969/10000s"},
      {24, "01:00:00:00", "1/24s", "FFVideoFormat1080p24", "3600s", "14405/4s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = fixtures::usable(
        fixtures::row({{"クリップ名", "A"}, {"カット", "C1"}, {"テイク", "2"}}, 2),
        fixtures::at_rate(fixtures::video("/shoot/A.mov", 240, 2, c.timecode), timing::from_fps(c.clip_fps)),
        fixtures::slate(30, 90));
    const auto root = parse(fcpxml_text(lay_out({result}, RATE, "S"), "S", "1.10"));
    const Node& resources = root->one("resources");
    std::map<std::string, const Node*> ids;
    for (const auto& n : resources.children) ids[n->at("id")] = n.get();
    const Node& sequence = root->one("event").one("project").one("sequence");
    EXPECT_EQ(ids.at(sequence.at("format"))->at("frameDuration"), "1001/24000s");
    const Node& take = *sequence.one("spine").children.front();
    const Node& asset = *ids.at(take.at("ref"));
    const Node& format = *ids.at(asset.at("format"));
    EXPECT_EQ(format.at("frameDuration"), c.frame);
    EXPECT_EQ(format.at("name"), c.name);
    EXPECT_EQ(asset.at("start"), c.asset_start);
    EXPECT_EQ(asset.at("duration"), fcpx_time(frames_seconds(240, timing::from_fps(c.clip_fps))));
    EXPECT_EQ(take.at("start"), c.take_start);
  }
}

TEST(Fcpxml, TextThatXmlCannotCarryStopsTheWrite) {
  auto timelines = lay_out(fixtures::placement_results(), RATE, "Shoot");
  // XML 1.0 forbids U+0001 even as a character reference, so there is no way to write this comment
  // and the writer has to throw.
  timelines[0].markers[0].comment = std::string("bad\x01");
  EXPECT_THROW(fcpxml_text(timelines, "Shoot", "1.10"), XmlCharError);
  // A line feed in a memo survives as a character reference in an attribute.
  timelines[0].markers[0].comment = "two\nlines";
  // Laid out without per-cut sequences, so the event holds a single project and one() can fetch
  // it.
  const auto root = parse(fcpxml_text(timelines, "Shoot", "1.10"));
  const Node& take = *root->one("event").one("project").one("sequence").one("spine").children[0];
  // A raw line feed in an attribute would be normalised to a space on reading and come back as
  // "two lines".
  EXPECT_EQ(take.one("marker").at("note"), "two\nlines");
}

}  // namespace
}  // namespace tavel::timeline
