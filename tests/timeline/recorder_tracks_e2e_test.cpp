// --recorder-tracks on the hard shoot made with eight-track poly WAVs
// (make_demo_project --hard --poly): the real executable analyses and builds,
// the timelines follow their DTDs, and every track that carries sound is on
// an audio track of its own, named as the recorder's iXML names it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/testing.hpp"
#include "tavel/media/process.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The xmeml against the published v5 DTD, less what only Premiere Pro reads.
void expect_valid_xmeml(const fs::path& xml, const fs::path& scratch) {
  const auto realdata = testing::realdata_dir();
  if (!realdata) return;
  const std::string text = testing::without_premiere_extensions(testing::read_file(xml));
  testing::write_file(scratch, text);
  const auto dtd = *realdata / "fcp7xml" / "xmeml-v5.dtd.extracted-from-apple-pdf";
  const auto valid = media::run({"xmllint", "--noout", "--dtdvalid", dtd.string(), scratch.string()});
  EXPECT_EQ(valid.exit_status, 0) << valid.err;
}

void expect_valid_fcpxml(const fs::path& fcpxml) {
  const auto realdata = testing::realdata_dir();
  if (!realdata) return;
  const auto valid = media::run({"xmllint", "--noout", "--dtdvalid",
                                 (*realdata / "interop/fcpxml/FCPXMLv1_10.dtd").string(), fcpxml.string()});
  EXPECT_EQ(valid.exit_status, 0) << valid.err;
}

TEST(RecorderTracksEndToEnd, AllTracksOfThePolyWavsOfTheHardShoot) {
  testing::TempDir dir;
  const fs::path project = dir / "Poly";
  const auto made =
      media::run({MAKE_DEMO_PROJECT, project.string(), "--hard", "--poly", "--size", "320x180"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const auto truth = nlohmann::json::parse(testing::read_file(project / "truth.json"));

  media::RunOptions options;
  options.cwd = dir.path();
  options.timeout = std::chrono::seconds(300);
  const auto run = testing::run_binary({"cli", "run", "--project", project.string(), "--recorder-tracks",
                                        "all", "--format", "xmeml,fcpxml,ale"},
                                       options);
  ASSERT_EQ(run.exit_status, 0) << run.err << run.out;
  const fs::path out = project / "TAVEL_TOOLS";
  const fs::path xml = out / "Poly.xml";
  const fs::path fcpxml = out / "Poly.fcpxml";
  expect_valid_xmeml(xml, dir / "dtd-check.xml");
  expect_valid_fcpxml(fcpxml);

  // What the generator recorded: per WAV the tracks, which are silent.
  std::vector<std::string> wavs;
  std::vector<std::string> live_names, silent_names;
  for (const auto& w : truth["wavs"]) {
    if (!w.contains("tracks")) continue;
    wavs.push_back(fs::path(w["wav"].get<std::string>()).filename().string());
    if (!live_names.empty() || !silent_names.empty()) continue;
    for (const auto& t : w["tracks"]) {
      std::string name = t["name"].get<std::string>();
      if (name.empty()) name = "Track " + std::to_string(t["channel"].get<int>());
      (t["silent"].get<bool>() ? silent_names : live_names).push_back(name);
    }
  }
  ASSERT_FALSE(wavs.empty());
  ASSERT_EQ(live_names.size(), 6u);  // MixL MixR Boom Lav1 Lav2 and the unnamed track 8

  // Every take keeps its recorder sound (the hard shoot syncs them all): the
  // live tracks each on A3 up, the silent ones nowhere.
  const std::string x = testing::read_file(xml);
  EXPECT_EQ(occurrences(x, "PremiereTrackType=\"Mono\""), 2 + live_names.size());
  for (const auto& wav : wavs) {
    SCOPED_TRACE(wav);
    for (const auto& name : live_names)
      EXPECT_EQ(occurrences(x, "<name>" + wav + " (" + name + ")</name>"), 1u);
    for (const auto& name : silent_names) EXPECT_THAT(x, Not(HasSubstr(wav + " (" + name + ")")));
  }
  const std::string f = testing::read_file(fcpxml);
  EXPECT_EQ(occurrences(f, "role=\"dialogue.Boom\""), wavs.size());
  EXPECT_EQ(occurrences(f, "role=\"dialogue.Track 8\""), wavs.size());
  EXPECT_EQ(occurrences(f, "<audio-channel-source srcCh=\"6\" active=\"0\"/>"), wavs.size());

  // The report names the recorder's tracks in a column after the fixed ones.
  const std::string csv = testing::read_file(out / "report.csv");
  const std::string header = csv.substr(0, csv.find("\r\n"));
  EXPECT_TRUE(header.ends_with(",ltc_channel,recorder_tracks")) << header;
  EXPECT_EQ(occurrences(csv, ",1:MixL 2:MixR 3:Boom 4:Lav1 5:Lav2 6:Lav3\r\n"), wavs.size());

  // The default layout from the same cache: the mix pair on A3/A4, named.
  const auto mix = testing::run_binary(
      {"cli", "build", "--project", project.string(), "--format", "xmeml,fcpxml"}, options);
  ASSERT_EQ(mix.exit_status, 0) << mix.err << mix.out;
  expect_valid_xmeml(xml, dir / "dtd-check.xml");
  expect_valid_fcpxml(fcpxml);
  const std::string xm = testing::read_file(xml);
  EXPECT_EQ(occurrences(xm, "PremiereTrackType=\"Mono\""), 4u);
  EXPECT_EQ(occurrences(xm, " (MixR)</name>"), wavs.size());
  EXPECT_THAT(xm, Not(HasSubstr(" (Boom)</name>")));
  const std::string fm = testing::read_file(fcpxml);
  EXPECT_EQ(occurrences(fm, "<audio-channel-source srcCh=\"3\" active=\"0\"/>"), wavs.size());
}

}  // namespace
}  // namespace tavel::timeline
