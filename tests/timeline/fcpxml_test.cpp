// FCPXML: exact rational times, the document checked against Apple's DTDs of
// both versions written, and its structure read back and held against the
// real Final Cut Pro exports.
#include "tavel/timeline/fcpxml.hpp"

#include <expat.h>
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

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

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
}

// ------------------------------------------------------------------ a tree of the file

struct Node {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
  std::vector<std::unique_ptr<Node>> children;

  std::vector<const Node*> all(const std::string& child) const {
    std::vector<const Node*> found;
    for (const auto& c : children) {
      if (c->name == child) found.push_back(c.get());
    }
    return found;
  }
  const Node& one(const std::string& child) const {
    const auto found = all(child);
    if (found.size() != 1)
      throw std::runtime_error(name + " has " + std::to_string(found.size()) + " " + child);
    return *found.front();
  }
  std::string at(const std::string& key) const {
    const auto it = attributes.find(key);
    return it == attributes.end() ? std::string("<none>") : it->second;
  }
};

std::unique_ptr<Node> parse(const std::string& text) {
  struct State {
    std::unique_ptr<Node> root;
    std::vector<Node*> open;
  } state;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& s = *static_cast<State*>(data);
        auto node = std::make_unique<Node>();
        node->name = name;
        for (int i = 0; attributes[i]; i += 2) node->attributes[attributes[i]] = attributes[i + 1];
        Node* raw = node.get();
        if (s.open.empty()) {
          s.root = std::move(node);
        } else {
          s.open.back()->children.push_back(std::move(node));
        }
        s.open.push_back(raw);
      },
      [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    auto& s = *static_cast<State*>(data);
    if (!s.open.empty()) s.open.back()->text.append(text, static_cast<std::size_t>(length));
  });
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  const std::string error = ok ? "" : XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  if (!ok) throw std::runtime_error("not XML: " + error);
  return std::move(state.root);
}

// "parent>child" for every element of the tree.
void pairs_of(const Node& node, std::set<std::string>& pairs) {
  for (const auto& child : node.children) {
    pairs.insert(node.name + ">" + child->name);
    pairs_of(*child, pairs);
  }
}

std::string document(std::string_view version, timing::Rate rate = RATE) {
  const auto timelines = lay_out(fixtures::placement_results(), rate, "Shoot", 100, true);
  return fcpxml_text(timelines, "Shoot & Co", version);
}

// ------------------------------------------------------------------ the document

TEST(Fcpxml, ValidAgainstTheDtdOfEachVersion) {
  TAVEL_REQUIRE_REALDATA(realdata);
  testing::TempDir dir;
  const std::map<std::string, std::string> dtds{{"1.10", "FCPXMLv1_10.dtd"}, {"1.9", "FCPXMLv1_9.dtd"}};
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
// parent-child pairing, but for the items connected to a take's clip: the
// exports anchor other items under asset clips (a ref-clip or another asset
// clip on lane 1, a storyline), the DTD allows these, and each of ours stands
// on a lane.
TEST(Fcpxml, StructureAsTheRealExportsHaveIt) {
  TAVEL_REQUIRE_REALDATA(realdata);
  std::set<std::string> real;
  std::set<std::string> real_names;
  for (const auto& entry : fs::directory_iterator(realdata / "interop/fcpxml/samples")) {
    std::string text = testing::read_file(entry.path());
    for (char& c : text) {
      if (c == '\r') c = '\n';  // one sample has classic Mac line ends
    }
    pairs_of(*parse(text), real);
  }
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
  EXPECT_EQ(wav.at("start"),
            fcpx_time(samples_seconds(48000LL * 3600, 48000) + frames_seconds(24 + 86400, RATE)));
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
  EXPECT_EQ(stereo.at("start"), t(10 - 5));
  EXPECT_EQ(asset_of(stereo)->at("audioChannels"), "2");
  const Node& c7 = *sequence.one("spine").children[3];
  EXPECT_EQ(asset_of(c7)->at("hasAudio"), "<none>");
  EXPECT_EQ(c7.all("asset-clip").size(), 1u);  // the OK copy only

  // The per-cut projects have no gaps and no markers, and share the assets.
  const Node& c6 = projects[1]->one("sequence").one("spine");
  EXPECT_EQ(c6.children.size(), 2u);
  EXPECT_EQ(c6.children[0]->at("ref"), take.at("ref"));
  EXPECT_TRUE(c6.children[0]->all("marker").empty());
}

TEST(Fcpxml, DropFrameRatesSayDf) {
  for (const auto& [fps, format] : std::vector<std::pair<double, std::string>>{
           {29.97, "DF"}, {59.94, "DF"}, {23.976, "NDF"}, {25, "NDF"}, {30, "NDF"}}) {
    const auto root = parse(document("1.10", timing::from_fps(fps)));
    const Node& sequence = root->one("event").all("project").front()->one("sequence");
    EXPECT_EQ(sequence.at("tcFormat"), format) << fps;
    EXPECT_EQ(sequence.one("spine").children.front()->at("tcFormat"), format) << fps;
  }
}

TEST(Fcpxml, TextThatXmlCannotCarryStopsTheWrite) {
  auto timelines = lay_out(fixtures::placement_results(), RATE, "Shoot");
  timelines[0].markers[0].comment = std::string("bad\x01");
  EXPECT_THROW(fcpxml_text(timelines, "Shoot", "1.10"), XmlCharError);
  // A line feed in a memo survives as a character reference in an attribute.
  timelines[0].markers[0].comment = "two\nlines";
  const auto root = parse(fcpxml_text(timelines, "Shoot", "1.10"));
  const Node& take = *root->one("event").one("project").one("sequence").one("spine").children[0];
  EXPECT_EQ(take.one("marker").at("note"), "two\nlines");
}

}  // namespace
}  // namespace tavel::timeline
