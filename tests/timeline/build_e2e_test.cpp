// The whole pipeline on a generated shoot: make_demo_project writes clips,
// WAVs, a sheet and truth.json; `orvane-tavel cli run` analyses and builds;
// the XML must parse and carry one marker per cut, the reports every clip.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ale_reader.hpp"
#include "support/testing.hpp"
#include "tavel/media/process.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes behind each match, so matches do not overlap. The text searched for must
  // not be empty, or the position would never advance.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline yields no extra empty line after a final line break, so the size is the true line
  // count and back() is the last line written.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(BuildEndToEnd, DemoShootRunsThroughAnalysisAndBuild) {
  testing::TempDir dir;
  const fs::path project = dir / "Demo";
  const auto made = media::run(
      {MAKE_DEMO_PROJECT, project.string(), "--clips", "4", "--seconds", "8", "--size", "320x180"});
  ASSERT_EQ(made.exit_status, 0) << made.err;

  media::RunOptions options;
  options.cwd = dir.path();
  options.timeout = std::chrono::seconds(300);
  const auto run = testing::run_binary({"cli", "run", "--project", project.string()}, options);
  if (run.exit_status == 1 && run.err.find("analyze is not available") != std::string::npos) {
    GTEST_SKIP() << "the analysis stage is not wired into the command line of this build";
  }
  ASSERT_EQ(run.exit_status, 0) << run.err << run.out;
  const fs::path out = project / "TAVEL_TOOLS";
  const fs::path xml = out / "Demo.xml";
  EXPECT_THAT(run.out, HasSubstr("→ " + xml.string()));
  EXPECT_THAT(run.out, HasSubstr("== run 終了 "));

  const auto lint = media::run({"xmllint", "--noout", xml.string()});
  EXPECT_EQ(lint.exit_status, 0) << lint.err;

  // The xmeml v5 DTD, once the attributes and element only Premiere Pro
  // reads are taken out, when the real-data folder is at hand.
  if (const auto realdata = testing::realdata_dir()) {
    const std::string text = testing::without_premiere_extensions(testing::read_file(xml));
    const fs::path copy = dir / "dtd-check.xml";
    testing::write_file(copy, text);
    const auto dtd = *realdata / "fcp7xml" / "xmeml-v5.dtd.extracted-from-apple-pdf";
    const auto valid = media::run({"xmllint", "--noout", "--dtdvalid", dtd.string(), copy.string()});
    EXPECT_EQ(valid.exit_status, 0) << valid.err;
  }

  const auto truth = nlohmann::json::parse(testing::read_file(project / "truth.json"));
  std::set<std::string> cuts;
  bool unknown = false;
  for (const auto& clip : truth["clips"]) {
    if (clip["in_sheet"].get<bool>()) {
      cuts.insert(clip["cut"].get<std::string>());
    } else {
      unknown = true;
    }
  }
  const std::string text = testing::read_file(xml);
  EXPECT_EQ(occurrences(text, "<marker>"), cuts.size() + (unknown ? 1 : 0));
  for (const auto& cut : cuts) EXPECT_THAT(text, HasSubstr("<name>" + cut + "</name>"));
  if (unknown) {
    EXPECT_THAT(text, HasSubstr("<name>カット不明</name>"));
  }
  EXPECT_THAT(text, HasSubstr("<effectid>Text</effectid>"));
  // Every clip's own recording is on the timeline (each demo WAV has one
  // clip; all of them can be synced).
  for (const auto& clip : truth["clips"]) {
    const std::string wav = clip["wav"].get<std::string>();
    EXPECT_THAT(text, HasSubstr("/" + wav + "</pathurl>")) << clip["key"];
  }

  // Every clip and the sheet row without media are listed, each once.
  const auto csv = lines_of(testing::read_file(out / "report.csv"));
  ASSERT_FALSE(csv.empty());
  EXPECT_TRUE(csv[0].starts_with("\xEF\xBB\xBFsheet,excel_row,clip,"));
  for (const auto& clip : truth["clips"]) {
    const std::string key = clip["key"].get<std::string>();
    const auto rows = std::count_if(csv.begin(), csv.end(), [&](const std::string& line) {
      return line.find("," + key + ",") != std::string::npos;
    });
    EXPECT_EQ(rows, 1) << key;
    EXPECT_TRUE(fs::exists(out / "titles" / ("band_" + key + ".png"))) << key;
  }
  for (const auto& orphan : truth["sheet_rows_without_media"]) {
    const std::string key = orphan.get<std::string>();
    const auto it = std::find_if(csv.begin(), csv.end(), [&](const std::string& line) {
      return line.find("," + key + ",") != std::string::npos;
    });
    ASSERT_NE(it, csv.end()) << key;
    EXPECT_THAT(*it, HasSubstr(",media_missing,"));
  }
  EXPECT_EQ(csv.size(), truth["clips"].size() + truth["sheet_rows_without_media"].size() + 1);

  const std::string md = testing::read_file(out / "report.md");
  EXPECT_THAT(md, HasSubstr("## "));
  EXPECT_THAT(testing::read_file(out / "run.log"), HasSubstr("build: シーケンス 1 本"));

  // A second build from the cache alone, with the build options: the
  // sequence takes the new name, the file keeps the project's. An in-point
  // truth file beside the output folder fills the edge section's columns.
  nlohmann::json in_points = nlohmann::json::object();
  for (const auto& clip : truth["clips"]) in_points[clip["key"].get<std::string>()] = clip["in_s"];
  testing::write_file(project / "eval/slate_truth.json", in_points.dump());
  const auto rebuild = testing::run_binary(
      {"cli", "build", "--project", project.string(), "--name", "Other", "--per-cut", "--gap", "10"},
      options);
  ASSERT_EQ(rebuild.exit_status, 0) << rebuild.err << rebuild.out;
  EXPECT_FALSE(fs::exists(out / "Other.xml"));
  const std::string again = testing::read_file(xml);
  const std::size_t n_cuts = cuts.size() + (unknown ? 1 : 0);
  EXPECT_EQ(occurrences(again, "<sequence "), 1 + n_cuts);
  EXPECT_THAT(again, HasSubstr("<name>Other</name>"));
  EXPECT_THAT(rebuild.out, HasSubstr("build: シーケンス " + std::to_string(1 + n_cuts) + " 本 / テイク " +
                                     std::to_string(truth["clips"].size()) + " / not_analyzed 0 / "));
  EXPECT_THAT(lines_of(rebuild.out).back(), ::testing::StartsWith("== build 終了 "));
  const std::string md_again = testing::read_file(out / "report.md");
  EXPECT_THAT(md_again, HasSubstr("Other"));
  EXPECT_THAT(md_again, ::testing::AnyOf(HasSubstr("eval/slate_truth.json を使用"),
                                         HasSubstr("using eval/slate_truth.json")));
  for (const auto& clip : truth["clips"]) {
    const std::string key = clip["key"].get<std::string>();
    const auto lines = lines_of(md_again);
    const auto edge_row = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with("| " + key + " | ") &&
             (line.find(" | OK | ") != std::string::npos || line.find(" | NG | ") != std::string::npos);
    });
    EXPECT_NE(edge_row, lines.end()) << key;
  }

  // Each timeline format alone, then all three, from the same cache: the
  // other files are left as they were, the report lists what was written.
  const std::string xml_before = testing::read_file(xml);
  const fs::path fcpxml = out / "Demo.fcpxml";
  const fs::path ale = out / "Demo.ale";
  struct Format {
    std::vector<std::string> options;
    std::vector<fs::path> written;
    std::string fcpxml_dtd;  // the DTD the FCPXML written must follow
  };
  const std::vector<Format> formats{
      {{"--format", "fcpxml"}, {fcpxml}, "FCPXMLv1_10.dtd"},
      {{"--format", "ale"}, {ale}, ""},
      {{"--format", "fcpxml", "--fcpxml-version", "1.11"}, {fcpxml}, "FCPXMLv1_11.dtd"},
      {{"--format", "fcpxml,ale,xmeml", "--fcpxml-version", "1.9"}, {xml, fcpxml, ale}, "FCPXMLv1_9.dtd"},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.options.back());
    for (const auto& file : {fcpxml, ale}) fs::remove(file);
    // The options of the build above: its xmeml must come out byte for byte.
    std::vector<std::string> args{"cli",       "build", "--project", project.string(), "--name", "Other",
                                  "--per-cut", "--gap", "10"};
    args.insert(args.end(), f.options.begin(), f.options.end());
    const auto built = testing::run_binary(args, options);
    ASSERT_EQ(built.exit_status, 0) << built.err << built.out;
    std::vector<std::string> names;
    for (const auto& file : f.written) {
      EXPECT_TRUE(fs::exists(file)) << file;
      EXPECT_THAT(built.out, HasSubstr(file.string()));
      names.push_back(file.filename().string());
    }
    for (const auto& file : {fcpxml, ale}) {
      if (std::find(f.written.begin(), f.written.end(), file) == f.written.end()) {
        EXPECT_FALSE(fs::exists(file));
      }
    }
    EXPECT_EQ(testing::read_file(xml), xml_before);  // untouched, or written again the same
    std::string listed;
    for (const auto& name : names) listed += (listed.empty() ? "" : ", ") + name;
    EXPECT_THAT(testing::read_file(out / "report.md"),
                ::testing::AnyOf(HasSubstr("- 書き出したファイル: " + listed),
                                 HasSubstr("- Files written: " + listed)));
    const auto realdata = testing::realdata_dir();
    if (!f.fcpxml_dtd.empty() && realdata) {
      const auto valid =
          media::run({"xmllint", "--noout", "--dtdvalid",
                      (*realdata / "interop/fcpxml" / f.fcpxml_dtd).string(), fcpxml.string()});
      EXPECT_EQ(valid.exit_status, 0) << valid.err;
    }
  }
  // Every demo clip has its recorder WAV placed: each camera clip's sound is
  // on the camera's own role (on the main sequence and its cut's), and the
  // WAVs' clips share one format without a rate or size.
  const std::string fcpx = testing::read_file(fcpxml);
  EXPECT_EQ(occurrences(fcpx, "audioRole=\"dialogue.Camera\""), 2 * truth["clips"].size());
  EXPECT_EQ(occurrences(fcpx, "name=\"FFVideoFormatRateUndefined\"/>"), 1u);
  EXPECT_EQ(occurrences(fcpx, "lane=\"-1\""), 2 * truth["clips"].size());
  const auto log = testing_ale::read_ale(testing::read_file(ale));
  EXPECT_EQ(log.heading.at("FPS"), "23.976");
  ASSERT_EQ(log.rows.size(), truth["clips"].size());
  for (const auto& clip : truth["clips"]) {
    const std::string file = fs::path(clip["clip"].get<std::string>()).filename().string();
    const auto row = std::find_if(log.rows.begin(), log.rows.end(), [&](const auto& cells) {
      return std::find(cells.begin(), cells.end(), file) != cells.end();
    });
    ASSERT_NE(row, log.rows.end()) << file;
    const std::size_t r = static_cast<std::size_t>(row - log.rows.begin());
    EXPECT_EQ(log.value(r, "Audiofile"), fs::path(clip["wav"].get<std::string>()).filename().string())
        << file;
    // The recorder's timecode under the clip's first frame: the true time of
    // day there, which each demo recorder's clock keeps.
    EXPECT_EQ(log.value(r, "Sound TC"), clip["start_tc"].get<std::string>()) << file;
  }
}

// Linux allows any bytes in names; cards from other systems bring names that
// are not UTF-8. They are shown with U+FFFD, noted, and reached by their bytes.
TEST(BuildEndToEnd, NamesThatAreNotUtf8AreShownNotedAndReachedByTheirBytes) {
  testing::TempDir dir;
  const auto made = media::run(
      {MAKE_DEMO_PROJECT, (dir / "Demo").string(), "--clips", "3", "--seconds", "8", "--size", "160x90"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  // The byte FF cannot occur in UTF-8. The folder is renamed only after the demo is made, so the
  // generator itself works with a plain name.
  const fs::path project = dir / std::string("Shoot\xff");
  fs::rename(dir / "Demo", project);
  const auto truth = nlohmann::json::parse(testing::read_file(project / "truth.json"));
  // truth.json still has the name from before the renaming, so this path must be used before the
  // clip is renamed below.
  const fs::path clip = project / truth["clips"][0]["clip"].get<std::string>();
  const std::string plain_name = clip.filename().string();
  // The prefix is joined at run time, so the escape cannot swallow hex digits at the start of the
  // name.
  fs::rename(clip, clip.parent_path() / ("\xfe" + plain_name));

  media::RunOptions options;
  options.cwd = dir.path();
  options.timeout = std::chrono::seconds(300);
  const auto run = testing::run_binary({"cli", "run", "--project", project.string()}, options);
  ASSERT_EQ(run.exit_status, 0) << run.err << run.out;

  const fs::path out = project / "TAVEL_TOOLS";
  // The one bad byte becomes one replacement character in the name of the output file.
  const fs::path xml = out / "Shoot\uFFFD.xml";
  ASSERT_TRUE(fs::exists(xml));
  const auto lint = media::run({"xmllint", "--noout", xml.string()});  // well-formed UTF-8
  EXPECT_EQ(lint.exit_status, 0) << lint.err;
  const std::string text = testing::read_file(xml);
  EXPECT_THAT(text, HasSubstr("<name>\uFFFD" + plain_name + "</name>"));
  // The URL carries the original byte as %FF. Had it been built from the shown name, it would hold
  // %EF%BF%BD and lead to no existing folder.
  EXPECT_THAT(text, HasSubstr("/Shoot%FF/"));
  EXPECT_THAT(text, HasSubstr("/%FE" + plain_name + "</pathurl>"));
  const std::string md = testing::read_file(out / "report.md");
  // The report must say that the project folder's name is not UTF-8, not just show the replaced
  // character.
  EXPECT_THAT(md, HasSubstr("プロジェクトフォルダの名前が UTF-8 ではないため"));
  EXPECT_THAT(md, HasSubstr("\uFFFD" + plain_name));
  EXPECT_THAT(testing::read_file(out / "report.csv"), HasSubstr("\uFFFD" + plain_name));
}

}  // namespace
}  // namespace tavel::timeline
