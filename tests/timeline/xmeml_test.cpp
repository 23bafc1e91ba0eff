#include "tavel/timeline/xmeml.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testing.hpp"
#include "tavel/media/process.hpp"
#include "tavel/util/unicode.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Shared by the media and the sequences here, so no test mixes rates. It has timebase 24 with the
// NTSC factor, 24000/1001 frames a second.
const timing::Rate RATE = timing::from_fps(23.976);

// Compares the whole file text with tests/timeline/golden/<name>; with
// TAVEL_UPDATE_GOLDEN=1 in the environment the file is rewritten instead
// (review the diff before committing it).
void expect_golden(const std::string& text, const std::string& name) {
  const fs::path golden = testing::source_dir() / "tests/timeline/golden" / name;
  // getenv returns null for an unset variable, so the pointer is tested before a std::string is
  // built from it. Just the exact value "1" rewrites; "true" or "yes" still compare.
  if (const char* update = std::getenv("TAVEL_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    testing::write_file(golden, text);
    return;
  }
  // A fatal assertion leaves this helper, so a missing golden file is reported by path and
  // read_file is not reached. It does not stop the calling test, which carries on after the call.
  ASSERT_TRUE(fs::exists(golden)) << golden;
  EXPECT_EQ(text, testing::read_file(golden)) << "differs from " << golden;
}

// A two-channel 1920x1080 clip of 480 frames, 20.02 s at this rate. Tests that need a timecode or
// another channel count change the returned copy.
MediaFile camera(std::string id, fs::path path) {
  MediaFile m;
  m.id = std::move(id);
  m.path = std::move(path);
  m.rate = RATE;
  m.duration = 480;
  m.width = 1920;
  m.height = 1080;
  m.audio_channels = 2;
  return m;
}

// Takes timeline positions in frames with an exclusive end, plus the first source frame. Without a
// link the item belongs to no link group; channel matters to the audio items and is left at 1 for
// picture.
Item item(const MediaFile& media, std::string kind, int track, std::int64_t start, std::int64_t end,
          std::int64_t in, std::optional<std::string> link = std::nullopt, int channel = 1) {
  Item i;
  i.media = media;
  i.kind = std::move(kind);
  i.track = track;
  i.start = start;
  i.end = end;
  i.in_ = in;
  // The source range gets the length of the timeline range, so nothing is retimed: 100 to 200 from
  // source frame 10 ends at source frame 110.
  i.out = in + (end - start);
  i.channel = channel;
  i.link_group = std::move(link);
  return i;
}

// No items: every track is still there, audio tracks alternate their output.
TEST(XmemlGolden, EmptySequence) {
  std::vector<Sequence> seqs{Sequence{.name = "empty", .rate = RATE}};
  expect_golden(xmeml_text(seqs), "empty.xml");
}

// One OK take as the assembly lays it out: camera picture linked with both
// camera channels, a copy on V2, the band still on V4, the text block on V5,
// a stereo WAV on A3/A4 in its own link group, and two markers. The camera's
// path holds a space, an ampersand and decomposed kana.
TEST(XmemlGolden, OneTakeOnEveryTrack) {
  auto cam = camera("file-A001C002", "/Volumes/SSD/撮影 1/A&B \xE3\x81\x8B\xE3\x82\x99.mov");
  cam.tc_frame = 1234567;
  MediaFile wav;
  wav.id = "file-T003";
  wav.path = "/Volumes/SSD/audio/T003.WAV";
  wav.rate = RATE;
  wav.duration = 1200;
  wav.tc_frame = 1234500;
  wav.audio_channels = 2;
  wav.audio_sr = 48000;
  wav.audio_depth = 24;
  MediaFile band;
  band.id = "file-band-A001C002";
  band.path = "/Volumes/SSD/TAVEL_TOOLS/titles/band_A001C002.png";
  band.rate = RATE;
  band.duration = 300;
  band.width = 1920;
  band.height = 1080;
  band.still = true;

  Sequence seq{.name = "ShootA", .rate = RATE};
  const std::string cam_link = "cam-ShootA-0";
  seq.items.push_back(item(cam, "video", 1, 0, 300, 40, cam_link));
  // No link is passed, so the copy on V2 stays outside the group that ties the V1 picture to its
  // two camera channels.
  seq.items.push_back(item(cam, "video", 2, 0, 300, 40));
  seq.items.push_back(item(cam, "audio", 1, 0, 300, 40, cam_link, 1));
  seq.items.push_back(item(cam, "audio", 2, 0, 300, 40, cam_link, 2));
  auto band_item = item(band, "video", 4, 0, 300, 0);
  band_item.name = "band_A001C002.png";
  seq.items.push_back(band_item);
  TextItem text{.lines = {"C6 3 OK", "トランク", "長め"}, .track = 5, .start = 0, .end = 300};
  // On the default 1920x1080 frame the point is x = 280 and y = 110 + 32.45 + 74.25 = 216.7. That
  // gives about -0.354167 across and -0.299352 down, measured from the centre.
  std::tie(text.horiz, text.vert) = origin_from_px(80 + 200, 110 + 32.45 + 3 * 49.5 / 2);
  text.name = "C6 3 メモ";
  seq.items.push_back(text);
  // Source frame 107 lines the WAV up with the camera by timecode: 1234500 + 107 and 1234567 + 40
  // are both frame 1234607. Changing one in-point or tc_frame alone would put sound and picture
  // out of step.
  seq.items.push_back(item(wav, "audio", 3, 0, 300, 107, "wav-ShootA-0", 1));
  seq.items.push_back(item(wav, "audio", 4, 0, 300, 107, "wav-ShootA-0", 2));
  seq.markers.push_back(Marker{.name = "C6", .comment = "テイク 1本 / OK: 3", .in_ = 0});
  // Covers what the first marker leaves out: an out point, an empty comment, and a name whose
  // ampersand and quotes need escaping.
  seq.markers.push_back(Marker{.name = "R&D \"x\"", .comment = "", .in_ = 10, .out = 20});

  std::vector<Sequence> seqs{seq};
  expect_golden(xmeml_text(seqs, "ShootA"), "one_take.xml");
}

// Numbering and sharing across a document: V4 items come first among the
// items and so take the first ids; items sort by start within a track; a
// picture linked only to itself; an item on a track past the sequence's
// tracks gets an id but is not written; the second sequence continues the
// numbering and refers to files by id alone; a text block without a name
// shows its lines.
TEST(XmemlGolden, NumberingAndFilesAcrossSequences) {
  const auto a = camera("file-A", "/Volumes/SSD/A.mov");
  auto b = camera("file-B", "/Volumes/SSD/B.mov");
  b.audio_channels = 0;
  Sequence main{.name = "main", .rate = RATE};
  // The items are added out of order on purpose. Insertion order would give the first item number
  // 1, but sorting by start within V4 gives it 2, after the item that begins at frame 0.
  main.items.push_back(item(b, "video", 4, 100, 150, 0));
  main.items.push_back(item(a, "video", 1, 100, 200, 10, "self"));
  main.items.push_back(item(b, "video", 4, 0, 50, 0));
  main.items.push_back(item(a, "video", 1, 0, 100, 0));
  // Numbering counts this item although it is not written, so it uses up 5 and the text block
  // after it becomes 6. The second sequence then starts at 7.
  main.items.push_back(item(a, "video", 7, 0, 100, 0));
  main.items.push_back(TextItem{.lines = {"C6 3 OK", "メモ"}, .track = 5, .start = 0, .end = 100});
  Sequence per_cut{.name = "C1", .rate = RATE};
  per_cut.items.push_back(item(a, "video", 1, 0, 100, 0));
  per_cut.items.push_back(item(a, "audio", 1, 0, 100, 0));

  std::vector<Sequence> seqs{main, per_cut};
  expect_golden(xmeml_text(seqs, "main"), "two_sequences.xml");

  // The writer gives the numbers back to the caller's items.
  const auto& items = seqs[0].items;
  // The vector keeps its insertion order; the ids alone follow the sorted order. V4 takes 1 and 2,
  // V1 takes 3 and 4, V7 takes 5. std::get throws if an entry holds the other item type, which
  // also fails the test.
  EXPECT_EQ(std::get<Item>(items[0]).id, "clipitem-2");
  EXPECT_EQ(std::get<Item>(items[0]).clipindex, 2);
  EXPECT_EQ(std::get<Item>(items[2]).id, "clipitem-1");
  EXPECT_EQ(std::get<Item>(items[3]).id, "clipitem-3");
  EXPECT_EQ(std::get<Item>(items[1]).id, "clipitem-4");
  EXPECT_EQ(std::get<Item>(items[4]).id, "clipitem-5");
  EXPECT_EQ(std::get<TextItem>(items[5]).id, "generatoritem-6");
  EXPECT_EQ(std::get<Item>(seqs[1].items[0]).id, "clipitem-7");
}

// The golden files follow the published xmeml v5 DTD once what only Premiere
// Pro reads is taken out: the two channel-type attributes and the audio
// output count.
TEST(XmemlGolden, FollowsTheXmemlDtdApartFromPremiereExtensions) {
  TAVEL_REQUIRE_REALDATA(realdata);
  const auto dtd = realdata / "fcp7xml" / "xmeml-v5.dtd.extracted-from-apple-pdf";
  ASSERT_TRUE(fs::exists(dtd)) << dtd;
  testing::TempDir dir;
  for (const auto& entry : fs::directory_iterator(testing::source_dir() / "tests/timeline/golden")) {
    const std::string text = testing::without_premiere_extensions(testing::read_file(entry.path()));
    const auto copy = dir.path() / entry.path().filename();
    testing::write_file(copy, text);
    const auto result = media::run({"xmllint", "--noout", "--dtdvalid", dtd.string(), copy.string()});
    EXPECT_EQ(result.exit_status, 0) << entry.path() << "\n" << result.err;
  }
}

// A parser turns a literal carriage return in XML text into a line feed, while the reference &#13;
// survives as a carriage return. The lines therefore have to be joined by the reference, in the
// generator's value and in the name made from them.
TEST(Xmeml, TextLinesReachTheFileSeparatedByACarriageReturnReference) {
  Sequence seq{.name = "s", .rate = RATE};
  seq.items.push_back(TextItem{.lines = {"C6 3 OK", "メモ"}, .track = 5, .start = 0, .end = 10});
  std::vector<Sequence> seqs{seq};
  const auto text = xmeml_text(seqs);
  EXPECT_THAT(text, HasSubstr("<value>C6 3 OK&#13;メモ</value>"));
  EXPECT_THAT(text, HasSubstr("<name>C6 3 OK&#13;メモ</name>"));
  EXPECT_THAT(text, Not(HasSubstr(std::string(LINE_BREAK_UTF8))));
  // A LINE_BREAK typed into any other text becomes the same reference.
  seq.name = std::string("a") + std::string(LINE_BREAK_UTF8) + "b";
  seqs = {seq};
  EXPECT_THAT(xmeml_text(seqs), HasSubstr("<name>a&#13;b</name>"));
}

// Quotes are escaped in element text as well as in attributes, while the apostrophe, tab and line
// feed pass through as they are. The path is percent-encoded instead, so its ampersand becomes %26
// and leaves nothing for the XML escaping to change.
TEST(Xmeml, EscapesMarkupCharactersInTextAndAttributes) {
  const auto media = camera("file-\"a&b\"<c>", "/x/it's <A&B>.mov");
  Sequence seq{.name = "a&b <c> \"d\" 'e'\tf\ng", .rate = RATE};
  seq.items.push_back(item(media, "video", 1, 0, 10, 0));
  std::vector<Sequence> seqs{seq};
  const auto text = xmeml_text(seqs);
  EXPECT_THAT(text, HasSubstr("<name>a&amp;b &lt;c&gt; &quot;d&quot; 'e'\tf\ng</name>"));
  EXPECT_THAT(text, HasSubstr("<file id=\"file-&quot;a&amp;b&quot;&lt;c&gt;\">"));
  EXPECT_THAT(text, HasSubstr("<masterclipid>masterclip-file-&quot;a&amp;b&quot;&lt;c&gt;</masterclipid>"));
  EXPECT_THAT(text, HasSubstr("<name>it's &lt;A&amp;B&gt;.mov</name>"));
  EXPECT_THAT(text, HasSubstr("<pathurl>file://localhost/x/it%27s%20%3CA%26B%3E.mov</pathurl>"));
}

TEST(Xmeml, RefusesCharactersXmlCannotCarryAndWritesNothing) {
  // Offsets count bytes, so the three-byte U+FFFE after "ok" is reported at 2, where its sequence
  // starts. The text with an embedded NUL states its length 3, because construction from a plain
  // literal would stop at "a".
  const struct {
    std::string text;
    std::size_t offset;
  } refused[] = {
      {"memo\x07", 4}, {std::string("a\0b", 3), 1}, {"\x1F", 0}, {"ok\xEF\xBF\xBE", 2}, {"ok\xEF\xBF\xBF", 2},
      {"bad\xFF", 3},  {"\x0B vertical tab", 0},
  };
  testing::TempDir dir;
  const auto existing = dir / "old.xml";
  testing::write_file(existing, "old");
  for (const auto& c : refused) {
    // In a marker comment, the way sheet memos reach the file.
    Sequence seq{.name = "s", .rate = RATE};
    seq.markers.push_back(Marker{.name = "C1", .comment = c.text, .in_ = 0});
    std::vector<Sequence> seqs{seq};
    try {
      write_xmeml(seqs, existing);
      // Reached only if the write did not throw. PrintToString keeps control characters readable
      // in the report.
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(c.text);
    } catch (const XmlCharError& e) {
      EXPECT_EQ(e.element, "comment");
      EXPECT_EQ(e.text, c.text);
      EXPECT_EQ(e.offset, c.offset);
      EXPECT_THAT(e.what(), HasSubstr("comment"));
    }
    // A refusal must leave the disk as it was in both situations: an existing file keeps its old
    // text, and a path that did not exist still does not. The character check therefore has to
    // finish before the target is touched.
    EXPECT_EQ(testing::read_file(existing), "old");
    EXPECT_THROW(write_xmeml(seqs, dir / "new.xml"), XmlCharError);
    EXPECT_FALSE(fs::exists(dir / "new.xml"));
    EXPECT_EQ(find_xml_invalid(c.text), c.offset);
  }
  // In an attribute, and the message names the character.
  const XmlElement element{"file", {{"id", "file-\x01"}}, {}, {}};
  // For an attribute the error names the element and the attribute together, as file@id, so a bad
  // id can be told from bad text inside the element.
  try {
    format_document(element);
    ADD_FAILURE() << "accepted a control character in an attribute";
  } catch (const XmlCharError& e) {
    EXPECT_EQ(e.element, "file@id");
    EXPECT_THAT(e.what(), HasSubstr("U+0001"));
  }

  // These sit close to the refused ranges but are legal in XML 1.0: the three allowed control
  // characters, DEL, U+0085, and U+E000, the first code point after the surrogates. A check that
  // refused all control characters would fail here.
  for (const std::string allowed :
       {"tab\there", "lf\nhere", "cr\rhere", "del\x7F", "c1 \xC2\x85", "\xEE\x80\x80"}) {
    EXPECT_EQ(find_xml_invalid(allowed), std::nullopt) << allowed;
  }
}

TEST(Xmeml, WritesTheWholeTextInUtf8WithoutBomEndingInALineFeed) {
  testing::TempDir dir;
  std::vector<Sequence> seqs{Sequence{.name = "日本語", .rate = RATE}};
  const auto path = dir / "out.xml";
  testing::write_file(path, std::string(100000, 'x'));  // replaced, not overwritten in place
  write_xmeml(seqs, path, "プロジェクト");
  const auto written = testing::read_file(path);
  EXPECT_EQ(written, xmeml_text(seqs, "プロジェクト"));
  // rfind with position 0 can match only at the very start, so this is a prefix test. A byte order
  // mark would push the declaration along and give npos.
  EXPECT_EQ(written.rfind(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\">\n", 0),
            0u);
  EXPECT_TRUE(written.ends_with("</xmeml>\n"));
  EXPECT_THAT(written, HasSubstr("    <name>プロジェクト</name>\n"));
}

TEST(Xmeml, AMissingFolderIsAWriteErrorAndIsNotCreated) {
  testing::TempDir dir;
  std::vector<Sequence> seqs{Sequence{.name = "s", .rate = RATE}};
  EXPECT_THROW(write_xmeml(seqs, dir / "missing" / "out.xml"), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// The size prints with at least one decimal, so 30 becomes 30.0 while 22.22 stays as it is. The
// origin has exactly six decimals.
TEST(Xmeml, NumberFormatsOfTheTextGenerator) {
  const struct {
    double size;
    double horiz, vert;
    const char* size_text;
    const char* horiz_text;
    const char* vert_text;
  } cases[] = {
      {22.22, -0.3, -0.35, "22.22", "-0.300000", "-0.350000"},
      {30.0, 0.0, 0.5, "30.0", "0.000000", "0.500000"},
      {12.5, -0.3541666666666667, -0.3451851851851852, "12.5", "-0.354167", "-0.345185"},
      // Six decimals round the binary value: 0.0000005 lies below the tie.
      {100.0, 0.0000005, 0.0000015, "100.0", "0.000000", "0.000002"},
  };
  for (const auto& c : cases) {
    XmlElement track{"track", {}, {}, {}};
    // Timeline frames 10 to 34 give a duration of 24. The generator has no source offset, so its
    // in point is 0 and its out point equals the duration.
    generatoritem(track, {"x"}, 10, 34, RATE, c.horiz, c.vert, "Font", c.size);
    const auto text = format_document(track);
    EXPECT_THAT(text, HasSubstr("<value>" + std::string(c.size_text) + "</value>\n")) << c.size;
    EXPECT_THAT(text, HasSubstr("<horiz>" + std::string(c.horiz_text) + "</horiz>")) << c.horiz;
    EXPECT_THAT(text, HasSubstr("<vert>" + std::string(c.vert_text) + "</vert>")) << c.vert;
    EXPECT_THAT(text, HasSubstr("<generatoritem id=\"generatoritem-1\">"));
    EXPECT_THAT(text, HasSubstr("<duration>24</duration>"));
    EXPECT_THAT(text, HasSubstr("<in>0</in>\n    <out>24</out>"));
  }
}

// Each axis is the pixel position divided by the frame size, minus one half: 384 / 1920 - 0.5 =
// -0.3 and 162 / 1080 - 0.5 = -0.35. The frame edges fall at -0.5 and 0.5.
TEST(Xmeml, OriginFromPixelsPutsZeroAtTheCentre) {
  const struct {
    double x, y, horiz, vert;
  } cases[] = {{960, 540, 0.0, 0.0}, {384, 162, -0.3, -0.35}, {0, 0, -0.5, -0.5}, {1920, 1080, 0.5, 0.5}};
  for (const auto& c : cases) {
    const auto [h, v] = origin_from_px(c.x, c.y);
    EXPECT_NEAR(h, c.horiz, 1e-12) << c.x;
    EXPECT_NEAR(v, c.vert, 1e-12) << c.y;
  }
  // With an explicit 100x100 frame the same rule gives 50 / 100 - 0.5 = 0 and 25 / 100 - 0.5 =
  // -0.25.
  const auto [h, v] = origin_from_px(50, 25, 100, 100);
  EXPECT_DOUBLE_EQ(h, 0.0);
  EXPECT_DOUBLE_EQ(v, -0.25);
}

// The path is composed before it is encoded, so the two code points of the voiced kana become the
// single one written %E3%81%8C. Dot segments are resolved even though these files do not exist.
TEST(Pathurl, EncodesComposedUtf8BytesOfTheAbsolutePath) {
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"/Volumes/SSD/撮影 1/A&B.mov", "file://localhost/Volumes/SSD/%E6%92%AE%E5%BD%B1%201/A%26B.mov"},
      // か + combining voiced mark, ハ + combining semi-voiced mark
      {"/Volumes/SSD/\xE3\x81\x8B\xE3\x82\x99/\xE3\x83\x8F\xE3\x82\x9A.wav",
       "file://localhost/Volumes/SSD/%E3%81%8C/%E3%83%91.wav"},
      {"/a/keep_._-~/x+y=z#1%?.mov", "file://localhost/a/keep_._-~/x%2By%3Dz%231%25%3F.mov"},
      {"/a/b/../c/./d.mov", "file://localhost/a/c/d.mov"},
  };
  for (const auto& c : cases) EXPECT_EQ(pathurl(c.path), c.url) << c.path;
}

TEST(Pathurl, ResolvesSymbolicLinksAndRelativePaths) {
  testing::TempDir dir;
  // The temporary folder may itself lie behind a symbolic link, so the expected URL starts from
  // its canonical path. Otherwise the comparison could fail for a reason unrelated to the link
  // made here.
  const auto root = fs::canonical(dir.path());
  fs::create_directories(root / "実体 folder");
  testing::write_file(root / "実体 folder" / "clip.mov", "");
  fs::create_directory_symlink(root / "実体 folder", root / "link");
  const auto expected =
      "file://localhost" + util::percent_encode((root / "実体 folder/clip.mov").string(), "_.-~/");
  EXPECT_EQ(pathurl(root / "link" / "clip.mov"), expected);
  // The expected URL comes from the project's own encoder, so this literal checks that encoder
  // separately.
  EXPECT_THAT(expected, HasSubstr("/%E5%AE%9F%E4%BD%93%20folder/clip.mov"));

  // The working directory belongs to the whole process, so it is put back before the result is
  // compared. It points through the link, which makes the relative name need both resolutions.
  const auto previous = fs::current_path();
  fs::current_path(root / "link");
  const auto relative = pathurl("clip.mov");
  fs::current_path(previous);
  EXPECT_EQ(relative, expected);
}

}  // namespace
}  // namespace tavel::timeline
