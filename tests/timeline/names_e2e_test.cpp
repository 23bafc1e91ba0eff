// Clip names nobody chose with this program in mind: names whose keys
// collide even with their folder's name, names at the file system's length
// limit, names holding control characters. Each shoot is copies of one tiny
// clip under such names, through `orvane-tavel cli run` with real ffmpeg.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/testing.hpp"
#include "tavel/media/ffbin.hpp"
#include "tavel/media/process.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Counted in bytes, as the size() checks below do, so a three-byte letter uses three of the 255.
// Long names are built by taking the ending off this: 251 letters and ".mov" make 255.
constexpr std::size_t MAX_NAME = 255;

// One second of picture and sound, 64x48.
fs::path tiny_clip(const fs::path& dir) {
  // Encoded once per test and then copied, so the clips of a shoot have the same bytes and differ
  // in path alone.
  const fs::path clip = dir / "tiny.mov";
  const auto made = media::run({media::ffmpeg(), "-v", "error", "-f", "lavfi", "-i",
                                "testsrc=size=64x48:rate=24:duration=1", "-f", "lavfi", "-i",
                                "sine=frequency=1000:sample_rate=48000:duration=1", "-c:v", "mjpeg", "-c:a",
                                "pcm_s16le", "-shortest", clip.string()});
  // ASSERT needs a function returning void, so a failed encode is recorded here and the path still
  // returned; copying the missing file then throws.
  EXPECT_EQ(made.exit_status, 0) << made.err;
  return clip;
}

struct Shoot {
  fs::path project;
  fs::path out;
  media::ProcessResult run;
};

// Runs the program on a project that may have been built before, which is how the second run of
// expect_each_clip_once meets the first one's cache.
media::ProcessResult run_on(const fs::path& project, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"cli", "run", "--project", project.string()};
  args.insert(args.end(), more.begin(), more.end());
  media::RunOptions options;
  options.cwd = project.parent_path();
  options.timeout = std::chrono::seconds(300);
  return testing::run_binary(args, options);
}

// A project holding a copy of `clip` under each of `names` (relative paths), run once.
Shoot shoot_of(const fs::path& dir, const fs::path& clip, const std::vector<std::string>& names,
               const std::vector<std::string>& more = {}) {
  // The folder is named Shoot because the timeline files take its name: expect_each_clip_once
  // looks for Shoot.xml. The result stays empty until the files are in place.
  Shoot shoot{dir / "Shoot", dir / "Shoot" / "TAVEL_TOOLS", {}};
  for (const auto& name : names) {
    fs::create_directories((shoot.project / name).parent_path());
    // copy_file throws when the target exists, so two equal names stop the test. Names that differ
    // in letter case alone therefore need a file system that tells case apart.
    fs::copy_file(clip, shoot.project / name);
  }
  shoot.run = run_on(shoot.project, more);
  return shoot;
}

std::string xpath(const fs::path& xml, const std::string& expression) {
  std::string out = media::run({"xmllint", "--xpath", expression, xml.string()}).out;
  // Takes off the one line feed that xmllint prints after the result, so that the text can be
  // compared whole.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The files the picture tracks of the XML place, each with how often:
// camera clips and band images, by their paths.
std::map<fs::path, int> placed(const fs::path& xml) {
  std::map<fs::path, int> counts;
  // One id comes back per clipitem, repeats included, so a file placed twice is counted twice.
  const std::string ids = xpath(xml, "//sequence/media/video/track/clipitem/file/@id");
  const std::regex id(R"re(id="([^"]*)")re");
  for (auto it = std::sregex_iterator(ids.begin(), ids.end(), id); it != std::sregex_iterator(); ++it) {
    // A file is described in full once and may be referred to by its id alone elsewhere, so the
    // pathurl is looked up across the whole document and not in the clipitem.
    const std::string url = xpath(xml, "string(//file[@id='" + (*it)[1].str() + "']/pathurl)");
    // Decoding gives back the real bytes of the name, control characters too, so the key equals
    // the path on disk. A missing pathurl makes substr throw instead of being counted as an empty
    // path.
    ++counts[fs::path(testing::percent_decoded(url.substr(std::string("file://localhost").size())))];
  }
  return counts;
}

// What a terminal would obey instead of show: control characters other
// than line feed and tab, DEL, and the one-character CSI of C1.
bool obeyed_by_a_terminal(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters,
    // and Japanese text would be flagged.
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
    // UTF-8 writes U+0080 to U+009F as C2 and a byte from 80 to 9F. The mask keeps the top three
    // bits: 9B gives 80 and matches, A0 gives A0 and does not.
    if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
      return true;
  }
  return false;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Steps over the whole match, so overlapping finds are not counted. The text sought must not be
  // empty, or the search would stay in one place.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Every clip is placed exactly once, and a second run finds every clip's
// cache entry: each clip kept a key and an entry of its own.
void expect_each_clip_once(const Shoot& shoot, const std::vector<std::string>& names) {
  // A fatal failure leaves this helper only; the calling test goes on to its own checks.
  ASSERT_EQ(shoot.run.exit_status, 0) << shoot.run.err << shoot.run.out;
  const auto counts = placed(shoot.out / "Shoot.xml");
  std::map<fs::path, int> clips;
  std::set<fs::path> bands;
  for (const auto& [path, n] : counts) {
    // Band images lie on the picture tracks beside the camera clips, and their folder is what
    // tells the two apart.
    if (path.parent_path() == shoot.out / "titles") {
      EXPECT_EQ(n, 1) << path;
      EXPECT_TRUE(fs::exists(path)) << path;
      bands.insert(path);
    } else {
      clips[path] = n;
    }
  }
  std::map<fs::path, int> expected;
  for (const auto& name : names) expected[shoot.project / name] = 1;
  // Comparing whole maps catches a clip left out, one placed twice and a path nobody asked for.
  EXPECT_EQ(clips, expected);
  // Two clips sharing a band file would leave one path too few here and a count of 2 above.
  EXPECT_EQ(bands.size(), names.size()) << "one band image each";

  // Run without the extra arguments of the first run. If two clips shared a cache entry, one of
  // them would have to be analysed again and the skip count would fall short.
  const auto again = run_on(shoot.project);
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(count_of(again.out, "スキップ（cache が素材と一致）"), names.size()) << again.out;
  EXPECT_THAT(again.out, HasSubstr("新規解析 0 本"));
}

TEST(NamesEndToEnd, ClipsWhoseKeysCollideWithTheirFolderNamesToo) {
  testing::TempDir dir;
  const fs::path clip = tiny_clip(dir.path());
  // In the first case all three names shorten to S. The first clip keeps S, and DUP/S can serve
  // only one of the other two, so the second is expected under its full file name, DUP/S_2.MOV.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> clips;  // name -> the key the report shows
    std::string note;
  } cases[] = {
      {"three in one folder",
       {{"kc/Dup/S_1.mov", "S"}, {"kc/Dup/S_2.mov", "DUP/S_2.MOV"}, {"kc/Dup/S_3.mov", "DUP/S"}},
       "Dup/S_1.mov → S、Dup/S_2.mov → DUP/S_2.MOV、Dup/S_3.mov → DUP/S"},
      {"two of three in one folder",
       {{"Day1/S_1.mov", "S"}, {"Dup/S_2.mov", "DUP/S_2.MOV"}, {"Dup/S_3.mov", "DUP/S"}},
       "Day1/S_1.mov → S、Dup/S_2.mov → DUP/S_2.MOV、Dup/S_3.mov → DUP/S"},
      {"one folder name in three places, one file name",
       {{"1/Day/A_1.mov", "A"}, {"2/Day/A_1.mov", "DAY/A_1.MOV"}, {"3/Day/A_1.mov", "DAY/A"}},
       "Day/A_1.mov → A、Day/A_1.mov → DAY/A_1.MOV、Day/A_1.mov → DAY/A"},
      {"letter case alone differs",
       {{"Dup/S.MOV", "S.MOV"}, {"Dup/s.Mov", "DUP/S.MOV#2"}, {"Dup/s.mov", "DUP/S.MOV"}},
       "Dup/S.MOV → S.MOV、Dup/s.Mov → DUP/S.MOV#2、Dup/s.mov → DUP/S.MOV"},
      {"folders tell them apart, as before",
       {{"Day1/A001_1.mov", "A001"}, {"Day2/A001_2.mov", "DAY2/A001"}},
       "突合キー A001 が 2 本の素材で重複したので、親フォルダ名を含めて区別しました: "
       "Day1/A001_1.mov、Day2/A001_2.mov（表の A001 の行には Day1/A001_1.mov を使います。"
       "表で選ぶときは「DAY2/A001」のように親フォルダ名を付けて書いてください）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case, since shoot_of uses the same project name each time and the files
    // of one case would count in the next.
    testing::TempDir here;
    std::vector<std::string> names;
    for (const auto& [name, key] : c.clips) names.push_back(name);
    const Shoot shoot = shoot_of(here.path(), clip, names);
    expect_each_clip_once(shoot, names);
    const std::string md = testing::read_file(shoot.out / "report.md");
    EXPECT_THAT(md, HasSubstr(c.note));
    const std::string csv = testing::read_file(shoot.out / "report.csv");
    // The line feed and two empty fields before the key, and the comma after it, pin the whole
    // field: S matches neither DUP/S nor S.MOV.
    for (const auto& [name, key] : c.clips)
      EXPECT_EQ(count_of(csv, "\n,," + key + ","), 1u) << key << "\n" << csv;
  }
}

TEST(NamesEndToEnd, NamesAtTheLengthLimitBuildAndKeepTheirFilesApart) {
  testing::TempDir dir;
  const fs::path clip = tiny_clip(dir.path());
  const std::string kana = "\xE3\x81\x82";  // three bytes
  std::string wide;
  while (wide.size() + kana.size() <= MAX_NAME - 6) wide += kana;
  // The loop stops at 83 letters, 249 bytes. Two W's bring that to 251, and ".mov" makes exactly
  // 255.
  wide += std::string(MAX_NAME - 4 - wide.size(), 'W') + ".mov";
  // 242 letters and ".mov" make a 246-byte key; with the 5 bytes of "band_" and the 4 of ".png"
  // the band's name is 255, the last length that needs no shortening.
  const std::string fits = std::string(MAX_NAME - 9 - 4, 'f') + ".mov";  // band_ + key + .png: 255 bytes
  // The two names of D's differ only in byte 251, so a band or cache name made by merely cutting
  // off the end would be the same for both.
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"ASCII without underscore", std::string(MAX_NAME - 4, 'A') + ".mov"},
      {"ASCII with the underscore at the end", std::string(MAX_NAME - 6, 'B') + "_1.mov"},
      {"alike but for the last letter, one", std::string(MAX_NAME - 5, 'D') + "1.mov"},
      {"alike but for the last letter, two", std::string(MAX_NAME - 5, 'D') + "2.mov"},
      {"three-byte letters", wide},
      {"the longest whose band name fits", fits},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    ASSERT_LE(c.name.size(), MAX_NAME) << c.what;
    names.push_back("rushes/" + c.name);
  }
  // Guards the table itself: names a few bytes short would pass without testing the limit.
  ASSERT_EQ(cases[0].name.size(), MAX_NAME);
  ASSERT_EQ(wide.size(), MAX_NAME);
  const Shoot shoot = shoot_of(dir.path(), clip, names);
  expect_each_clip_once(shoot, names);
  // A name that fits is the name it always was.
  EXPECT_TRUE(fs::exists(shoot.out / "titles" / ("band_" + std::string(MAX_NAME - 13, 'F') + ".MOV.png")));
  // Looks at everything the runs wrote, at any depth, not just at the bands.
  for (const auto& entry : fs::recursive_directory_iterator(shoot.out)) {
    EXPECT_LE(entry.path().filename().native().size(), MAX_NAME) << entry.path();
  }
}

TEST(NamesEndToEnd, ControlCharactersInNamesLeaveTheXmlNamesAndAreShownSpelledOut) {
  testing::TempDir dir;
  const fs::path clip = tiny_clip(dir.path());
  const struct {
    const char* what;
    // Some names are split into two literals because a hex escape takes in all hex digits after
    // it: "\x01B" would be read as one character, 0x1B.
    std::string name;
    // XML 1.0 has no way to write U+0001, U+0007 or U+001B, so these are dropped. It allows DEL
    // and U+009B, so the third name is expected unchanged.
    std::string in_xml;   // the name the XML gives the file
    // The path keeps what the name loses, percent-encoded byte by byte (U+009B becomes %C2%9B), so
    // it still leads to the real file.
    std::string pathurl;  // the end of its pathurl
    std::string shown;    // the clip as the log shows it
  } cases[] = {
      {"U+0001",
       "A\x01"
       "B_1.mov",
       "AB_1.mov", "/A%01B_1.mov", "[A\\x01B]"},
      {"retitle and clear the terminal", "C\x1b]0;PWNED\x07\x1b[2JD_1.mov", "C]0;PWNED[2JD_1.mov",
       "/C%1B%5D0%3BPWNED%07%1B%5B2JD_1.mov", "[C\\x1b]0;PWNED\\x07\\x1b[2JD]"},
      {"DEL and the C1 CSI, which XML carries",
       "E\x7f\xc2\x9b"
       "F_1.mov",
       "E\x7f\xc2\x9b"
       "F_1.mov",
       "/E%7F%C2%9BF_1.mov", "[E\\x7f\\u009bF]"},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back("rushes/" + c.name);
  const Shoot shoot = shoot_of(dir.path(), clip, names, {"--format", "xmeml,fcpxml"});
  expect_each_clip_once(shoot, names);

  const fs::path xml = shoot.out / "Shoot.xml";
  for (const auto& file : {xml, shoot.out / "Shoot.fcpxml"}) {
    // With no DTD given this checks well-formedness alone, which a raw control character such as
    // U+0001 would break.
    const auto lint = media::run({"xmllint", "--noout", file.string()});
    EXPECT_EQ(lint.exit_status, 0) << file << lint.err;
  }
  const std::string text = testing::read_file(xml);
  const std::string log = testing::read_file(shoot.out / "run.log");
  const std::string md = testing::read_file(shoot.out / "report.md");
  EXPECT_FALSE(obeyed_by_a_terminal(shoot.run.out + shoot.run.err));
  EXPECT_FALSE(obeyed_by_a_terminal(log));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(text, HasSubstr("<name>" + c.in_xml + "</name>"));
    EXPECT_THAT(text, HasSubstr(c.pathurl + "</pathurl>"));
    EXPECT_THAT(shoot.run.out, HasSubstr(c.shown + " 完了"));
    EXPECT_THAT(log, HasSubstr(c.shown + " 完了"));
  }
  EXPECT_THAT(
      md,
      HasSubstr(
          "ファイルの名前に XML に書けない文字（U+0001）があるため、XML ではその文字を除いた名前にします: "
          "rushes/A\\x01B_1.mov"));
  EXPECT_THAT(md, HasSubstr("（U+001B, U+0007）"));
  // DEL stays in the XML name, so no note may claim that it was removed.
  EXPECT_THAT(md, Not(HasSubstr("U+007F")));
  // report.html lists the same notes about the project.
  const std::string html = testing::read_file(shoot.out / "report.html");
  EXPECT_THAT(html, HasSubstr("<li>ファイルの名前に XML に書けない文字（U+0001）があるため、XML "
                              "ではその文字を除いた名前にします: rushes/A\\x01B_1.mov</li>"));
}

// A project folder, or a sequence name given, holding control characters:
// the timeline files name the sequence, event and project without them, with
// one note, and the files keep the folder's real name.
TEST(NamesEndToEnd, ControlCharactersInTheSequenceNameLeaveTheXml) {
  testing::TempDir dir;
  const fs::path clip = tiny_clip(dir.path());
  const struct {
    const char* what;
    std::string folder;
    std::vector<std::string> more;
    std::string in_xml;
    std::string note;
  } cases[] = {
      {"the project folder's name",
       "Shoot\x01"
       "A",
       {},
       "ShootA",
       "シーケンス名「Shoot\\x01A」に XML に書けない文字（U+0001）があるため、XML "
       "ではその文字を除いた名前にします"},
      {"the name given",
       "Shoot",
       {"--name",
        "N\x1b[2J\x1b"
        "M"},
       "N[2JM",
       "シーケンス名「N\\x1b[2J\\x1bM」に XML に書けない文字（U+001B, U+001B）があるため、XML "
       "ではその文字を除いた名前にします"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir here;
    const fs::path project = here / c.folder;
    fs::create_directories(project / "rushes");
    fs::copy_file(clip, project / "rushes" / "A001_1.mov");
    std::vector<std::string> more = {"--format", "xmeml,fcpxml,ale"};
    // In the second case --name changes the sequence's name only: the files are still Shoot.xml
    // and so on, while the sequence inside is N[2JM.
    more.insert(more.end(), c.more.begin(), c.more.end());
    const auto run = run_on(project, more);
    ASSERT_EQ(run.exit_status, 0) << run.err << run.out;
    const fs::path out = project / "TAVEL_TOOLS";
    EXPECT_THAT(run.out, HasSubstr(c.note));
    for (const auto* ext : {".xml", ".fcpxml", ".ale"}) {
      const fs::path file = out / (c.folder + ext);
      ASSERT_TRUE(fs::exists(file)) << file;
      // The ALE is not XML, so xmllint has nothing to check and its presence is enough.
      if (std::string(ext) == ".ale") continue;
      const auto lint = media::run({"xmllint", "--noout", file.string()});
      EXPECT_EQ(lint.exit_status, 0) << file << lint.err;
    }
    // The parentheses pick the first sequence of the whole document; without them [1] would mean
    // the first within each parent.
    EXPECT_EQ(xpath(out / (c.folder + ".xml"), "string((//sequence)[1]/name)"), c.in_xml);
    EXPECT_EQ(xpath(out / (c.folder + ".fcpxml"), "string(//project/@name)"), c.in_xml);
    EXPECT_EQ(xpath(out / (c.folder + ".fcpxml"), "string(//event/@name)"), c.in_xml);
    // Three formats are written in this run, yet the note must not be repeated for each.
    EXPECT_EQ(count_of(testing::read_file(out / "report.md"), "- " + c.note), 1u);
    EXPECT_EQ(count_of(testing::read_file(out / "report.html"), "<li>" + c.note + "</li>"), 1u);
  }
}

}  // namespace
}  // namespace tavel::timeline
