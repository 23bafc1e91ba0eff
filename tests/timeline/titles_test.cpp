/*
 * Checks the path from choosing a font to a band image on disk: font lookup, text measurement, the
 * width and rectangle arithmetic, and the rendered PNG. Tests that need real glyphs share a
 * fixture that requires the Noto font, while lookup and failure tests build their own files in
 * temporary folders. Geometry is first checked as fractional rectangles, then again as whole
 * pixels by decoding the written image and scanning it. The interface language is shared state, so
 * the test that changes it sets it back to auto.
 */
#include "tavel/timeline/titles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "png_decode.hpp"
#include "support/testing.hpp"
#include "tavel/i18n/messages.hpp"
#include "tavel/util/errors.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;

// The sixth candidate, what Debian's fonts-noto-cjk installs (set-up
// installs it). Measurements below that depend on the font say so.
const fs::path NOTO{std::string(FONT_CANDIDATES[5])};

// The leading :: is needed for the test framework's names, because plain testing in this namespace
// refers to the project's own helpers.
class TitlesTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so a machine without the font reports this
  // message instead of a string of wrong measurements.
  void SetUp() override { ASSERT_TRUE(fs::exists(NOTO)) << "fonts-noto-cjk is not installed"; }
};

using testing::Rgba;

Rgba read_png(const fs::path& path) { return testing::decode_png(testing::read_file(path)); }

TEST(FindFont, TakesTheFirstCandidateThatIsAFile) {
  testing::TempDir dir;
  testing::write_file(dir / "second.ttc", "x");
  testing::write_file(dir / "third.ttf", "x");
  fs::create_directory(dir / "folder.ttc");
  const std::string missing = (dir / "missing.ttc").string();
  const std::string folder = (dir / "folder.ttc").string();
  const std::string second = (dir / "second.ttc").string();
  const std::string third = (dir / "third.ttf").string();
  // The views point into the strings above, which must stay alive during the lookup. The folder
  // exists but is not a file, so a bare existence check would wrongly pick it before second.ttc.
  const std::vector<std::string_view> candidates{missing, folder, second, third};
  EXPECT_EQ(find_font(candidates), dir / "second.ttc");
}

TEST(FindFont, WithoutAnyCandidateStopsWithTheMessageInTheCurrentLanguage) {
  testing::TempDir dir;
  const std::string missing = (dir / "missing.ttc").string();
  const std::vector<std::string_view> candidates{missing};
  const struct {
    const char* lang;
    const char* message;
  } cases[] = {
      {"ja", "日本語を表示できるフォントが見つかりません。titles の FONT_CANDIDATES に追加してください。"},
      {"en", "No font that can show Japanese was found. Add one to FONT_CANDIDATES in titles."},
  };
  for (const auto& c : cases) {
    i18n::set_language(c.lang);
    // A hand-written try block is used because the message text has to be compared, not just the
    // exception type.
    try {
      find_font(candidates);
      ADD_FAILURE() << "found a font";
    } catch (const StopError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // The language outlives this test, so it is reset for those that run later in the same process.
  i18n::set_language("auto");
}

TEST_F(TitlesTest, OnDebianTheNotoCandidateIsFound) {
  // None of the macOS or Windows paths exist here.
  EXPECT_EQ(find_font(), NOTO);
}

TEST_F(TitlesTest, MeasuredWidthGrowsWithTheText) {
  EXPECT_EQ(measure_width("", NOTO), 0);
  const int w1 = measure_width("W", NOTO);
  const int w2 = measure_width("WW", NOTO);
  const int w3 = measure_width("WWW", NOTO);
  EXPECT_GT(w1, 20);
  EXPECT_LT(w1, w2);
  EXPECT_LT(w2, w3);
  // Subtracting w1 from w2 leaves the advance of one W, so three of them should come to about w3.
  // The tolerance of 2 absorbs rounding to whole pixels.
  EXPECT_NEAR(w3, 3 * (w2 - w1), 2);
  EXPECT_LT(measure_width("iii", NOTO), measure_width("WWW", NOTO));
  // A space has no ink but moves the pen, so it counts.
  EXPECT_GT(measure_width("W ", NOTO), w1);
  EXPECT_GT(measure_width(" ", NOTO), 0);
}

TEST_F(TitlesTest, JapaneseIsMeasuredWithTheCjkFontAtFractionalSizes) {
  // Kana and kanji advance one em (1000 units in Noto Sans CJK): 5 × 49.5.
  EXPECT_EQ(measure_width("あいうえお", NOTO), 248);
  // Twelve kanji at 49.5 give exactly 594, whereas the five kana above give 247.5, reported as
  // 248.
  EXPECT_EQ(measure_width("漢字漢字漢字漢字漢字漢字", NOTO), 594);
  // Fractional sizes are kept, not rounded to whole pixels per glyph.
  const std::string twenty = "ああああああああああああああああああああ";
  EXPECT_EQ(measure_width(twenty, NOTO, 10.0), 200);
  // Rounding the size to whole pixels would give 20 × 10 = 200 or 20 × 11 = 220, so 210 shows that
  // the half pixel survives.
  EXPECT_EQ(measure_width(twenty, NOTO, 10.5), 210);
  EXPECT_EQ(measure_width(twenty, NOTO, 11.0), 220);
}

TEST_F(TitlesTest, AdvanceWidthIsTheScaledMeasurementOfTheWidestLine) {
  // The factor is applied to the already rounded 248, not to 247.5.
  EXPECT_DOUBLE_EQ(advance_line_width("あいうえお", NOTO), 248 * PREMIERE_WIDTH_FACTOR);
  EXPECT_DOUBLE_EQ(advance_line_width("", NOTO), 0.0);
  // A block is as wide as its widest line, not the sum of its lines. With no lines the width is
  // zero.
  EXPECT_DOUBLE_EQ(advance_block_width({"C6 3 OK", "あいうえお", "短"}, NOTO), 248 * PREMIERE_WIDTH_FACTOR);
  EXPECT_DOUBLE_EQ(advance_block_width({}, NOTO), 0.0);
  EXPECT_DOUBLE_EQ(advance_block_width({""}, NOTO), 0.0);
}

TEST_F(TitlesTest, InkWidthSumsFixedWidthsAndMeasuresTheRest) {
  // Characters without a fixed width are measured one at a time, then scaled and added. Measuring
  // "C6 " as a single string could round differently from these three separate values.
  const double c = measure_width("C", NOTO) * PREMIERE_WIDTH_FACTOR;
  const double six = measure_width("6", NOTO) * PREMIERE_WIDTH_FACTOR;
  const double space = measure_width(" ", NOTO) * PREMIERE_WIDTH_FACTOR;
  const struct {
    const char* line;
    double width;
  } cases[] = {
      {"", 0.0},
      {"あいうえお", 5 * 45.95},
      {"・", 33.0},   // in the kana range, but KINSOKU wins
      {"ー", 45.95},  // long-vowel mark
      {"ア", 45.95},
      {"漢字、", 2 * 48.87 + 33.0},
      {"「」『』（）［］〔〕【】！？、。・：；", 19 * 33.0},
      {"ぁ", 45.95},  // U+3041, first of the kana range
      {"ヿ", 45.95},  // U+30FF, last of it
      {"一", 48.87},  // U+4E00
      {"C6 あ", c + six + space + 45.95},
  };
  // Summing values such as 45.95 leaves small floating-point errors, hence a tolerance instead of
  // exact equality.
  for (const auto& k : cases) EXPECT_NEAR(ink_line_width(k.line, NOTO), k.width, 1e-9) << k.line;
  // The widest line wins: 5 × 45.95 = 229.75, against 45.95 for one kana and 2 × 48.87 + 33 =
  // 130.74 for the last line.
  EXPECT_NEAR(ink_block_width({"あ", "あいうえお", "漢字、"}, NOTO), 229.75, 1e-9);
  EXPECT_DOUBLE_EQ(ink_block_width({}, NOTO), 0.0);
}

// One more line moves the offset up by 24.75, half of 49.5.
TEST(BandGeometry, VerticalOffsetPerNumberOfLines) {
  EXPECT_DOUBLE_EQ(band_y_offset(1), 9.5);
  EXPECT_DOUBLE_EQ(band_y_offset(2), -15.25);
  EXPECT_DOUBLE_EQ(band_y_offset(3), -40.0);
}

// One more line adds 49.5 to the height and moves the top up by 24.75, so the vertical centre
// stays put: 88.5 + 116 / 2 and 39 + 215 / 2 are both 146.5. The width is the widest line's ink
// plus 80, whatever the order of the lines.
TEST_F(TitlesTest, BandRectanglePerNumberOfLines) {
  const struct {
    std::vector<std::string> lines;
    double y, w, h;
  } cases[] = {
      {{"あいうえお"}, 88.5, 229.75 + 80, 116.0},
      {{"あ", "あいうえお"}, 63.75, 229.75 + 80, 165.5},
      {{"漢字、", "あ", "あいうえお"}, 39.0, 229.75 + 80, 215.0},
  };
  for (const auto& c : cases) {
    const Rect r = band_rect(c.lines, NOTO);
    EXPECT_DOUBLE_EQ(r.x, 40.0);
    EXPECT_DOUBLE_EQ(r.y, c.y);
    EXPECT_NEAR(r.w, c.w, 1e-9);
    EXPECT_DOUBLE_EQ(r.h, c.h);
  }
}

// Counts the pixels equal to the band colour and checks every other pixel is
// fully transparent; returns the band's bounding box.
struct Coverage {
  std::size_t band = 0;
  // The minimums start very high and the maximums at -1, so the first band pixel replaces them
  // all. An image without band pixels keeps these values.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
Coverage coverage(const Rgba& image) {
  Coverage c;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto* p = image.at(x, y);
      if (p[0] == 42 && p[1] == 42 && p[2] == 42 && p[3] == 230) {
        ++c.band;
        c.x0 = std::min(c.x0, x);
        c.y0 = std::min(c.y0, y);
        c.x1 = std::max(c.x1, x);
        c.y1 = std::max(c.y1, y);
      } else if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 0) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is neither band nor transparent";
        // Stopping at the first stray pixel avoids up to two million failure messages for one bad
        // frame. The returned counts are then partial.
        return c;
      }
    }
  }
  return c;
}

TEST_F(TitlesTest, BandImageIsTheRectangleSetOnATransparentFrame) {
  testing::TempDir dir;
  // The two parent folders do not exist yet, so render_band has to create them. Later cases write
  // over the same path.
  const auto out = dir / "titles" / "deep" / "band_A001C002.png";
  const struct {
    std::vector<std::string> lines;
    int y0, y1;
  } cases[] = {
      {{"あいうえお"}, 88, 204},
      {{"あいうえお", "あ"}, 63, 229},
      {{"あいうえお", "あ", "あ"}, 39, 254},
  };
  // Fractional edges are cut down to whole pixels. One line spans y from 88.5 to 88.5 + 116 =
  // 204.5, which becomes rows 88 to 204 inclusive.
  for (const auto& c : cases) {
    EXPECT_EQ(render_band(c.lines, out, NOTO), out);
    const auto image = read_png(out);
    ASSERT_EQ(image.width, 1920);
    ASSERT_EQ(image.height, 1080);
    const auto cov = coverage(image);
    // x from 40 to 40 + 229.75 + 80 = 349.75, cut to 349; both ends inclusive.
    EXPECT_EQ(cov.x0, 40);
    EXPECT_EQ(cov.x1, 349);
    EXPECT_EQ(cov.y0, c.y0);
    EXPECT_EQ(cov.y1, c.y1);
    // A pixel count equal to the area of the bounding box proves the band is solid. For one line
    // that is 310 × 117 = 36270.
    EXPECT_EQ(cov.band, static_cast<std::size_t>(349 - 40 + 1) * (c.y1 - c.y0 + 1));
  }
}

TEST_F(TitlesTest, BandBeyondTheFrameIsClippedAtItsEdge) {
  testing::TempDir dir;
  // Sixty kanji: 2932 px of ink, far past the right edge.
  std::string wide;
  for (int i = 0; i < 60; ++i) wide += "漢";
  const auto full = read_png(render_band({wide}, dir / "wide.png", NOTO));
  const auto cov = coverage(full);
  EXPECT_EQ(cov.x0, 40);
  EXPECT_EQ(cov.x1, 1919);
  EXPECT_EQ(cov.band, static_cast<std::size_t>(1919 - 40 + 1) * (204 - 88 + 1));

  // A smaller frame clips the bottom and the right.
  const auto small = read_png(render_band({"あいうえお", "あ", "あ"}, dir / "small.png", NOTO, {200, 100}));
  ASSERT_EQ(small.width, 200);
  ASSERT_EQ(small.height, 100);
  // Uncut, this band would reach x 349 and y 254. The 200 by 100 frame leaves columns 40 to 199,
  // which is 160, and rows 39 to 99, which is 61.
  const auto scov = coverage(small);
  EXPECT_EQ(scov.x0, 40);
  EXPECT_EQ(scov.x1, 199);
  EXPECT_EQ(scov.y0, 39);
  EXPECT_EQ(scov.y1, 99);
  EXPECT_EQ(scov.band, static_cast<std::size_t>(160) * 61);
}

TEST(Titles, AFontFileThatCannotBeLoadedStopsWithItsPath) {
  testing::TempDir dir;
  const auto bad = dir / "broken.ttc";
  testing::write_file(bad, "not a font");
  try {
    measure_width("a", bad);
    ADD_FAILURE() << "loaded a broken font";
  } catch (const StopError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(bad.string()));
  }
  EXPECT_THROW(render_band({"a"}, dir / "band.png", bad), StopError);
  // A font failure must come before anything is written, so no image is left behind.
  EXPECT_FALSE(fs::exists(dir / "band.png"));
}

// A path problem surfaces as the standard library's filesystem error, unlike a font problem, which
// stops with StopError.
TEST_F(TitlesTest, AnUnwritableBandPathIsAnError) {
  testing::TempDir dir;
  testing::write_file(dir / "file", "x");
  // A file where a folder should be.
  EXPECT_THROW(render_band({"a"}, dir / "file" / "band.png", NOTO), fs::filesystem_error);
}

}  // namespace
}  // namespace tavel::timeline
