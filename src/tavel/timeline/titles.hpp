// Title bands: the layout of a take's title block on the 1920 x 1080 frame,
// two estimates of how wide Premiere Pro will set its text, and the band
// image (a semi-transparent dark rectangle behind the text) drawn per take.
//
// The words themselves never go into the image; they stay editable as a text
// generator in the XML. Premiere Pro sets text with its own engine, so:
//  - the advance width (pen travel) places the text block;
//  - the ink width (where ink lies, kept on the wide side) sizes the band,
//    since a band a little too wide does no harm and one too narrow does.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavel::timeline {

inline constexpr int WIDTH = 1920;
inline constexpr int HEIGHT = 1080;
inline constexpr int MAX_LINES = 3;
inline constexpr int TEXT_LEFT = 80;
inline constexpr int TEXT_FIRST_Y = 110;
// Line pitch, and the pixel size at which every local measurement is made.
inline constexpr double LINE_H = 49.5;
inline constexpr std::array<int, 3> BAND_RGB{42, 42, 42};
inline constexpr int BAND_ALPHA = 230;  // 0.9 × 255 = 229.5, to even
inline constexpr int PAD_X = 40;
inline constexpr int PAD_Y = 30;
// Local font metrics and Premiere Pro's line placement differ by an amount
// that changes with the number of lines.
inline constexpr double BAND_Y_OFFSET_BASE = 34.25;
inline constexpr double BAND_Y_OFFSET_PER_LINE = -24.75;
// Premiere Pro's set width over the local advance width; fitted to
// CALIBRATION below.
inline constexpr double PREMIERE_WIDTH_FACTOR = 1.067424;
// Full-width brackets and punctuation: narrow ink in a full-width cell.
inline constexpr std::u32string_view KINSOKU = U"「」『』（）［］〔〕【】！？、。・：；";
inline constexpr double INK_W_KANA = 45.95;
inline constexpr double INK_W_KANJI = 48.87;
inline constexpr double INK_W_KINSOKU = 33.0;
// Ink extent relative to a line's y, the same for every kind of character.
inline constexpr int INK_TOP = -1;
inline constexpr int INK_BOTTOM = 55;

// Fonts tried for local measurement, in order (macOS, then Linux, then
// Windows locations).
inline constexpr std::array<std::string_view, 9> FONT_CANDIDATES{
    "/System/Library/Fonts/ヒラギノ角ゴシック W4.ttc",
    "/System/Library/Fonts/ヒラギノ角ゴシック W3.ttc",
    "/System/Library/Fonts/Hiragino Sans GB.ttc",
    "/Library/Fonts/Arial Unicode.ttf",
    "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
    "C:/Windows/Fonts/meiryo.ttc",
    "C:/Windows/Fonts/msgothic.ttc",
};

// Widths measured in Premiere Pro, from which PREMIERE_WIDTH_FACTOR was
// derived against the local advance widths of the same blocks. Reference
// only; nothing reads it at run time.
struct CalibrationBlock {
  std::array<std::string_view, 3> lines;
  double premiere_width;
};
inline constexpr std::array<CalibrationBlock, 2> CALIBRATION{{
    {{"C6 T-1 NG", "トランクを閉める動作、長めの行", "短い行"}, 802.6},
    {{"短", "短い", "これはとても長い行です。文字数を増やして幅を広げています"}, 1490.6},
}};

// A band: left, top, width, height in real-valued pixels.
struct Rect {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
};

// The first candidate that exists as a file. Throws tavel::StopError with the
// err_font_missing message in the current language when none does.
std::filesystem::path find_font();
std::filesystem::path find_font(std::span<const std::string_view> candidates);

// Whole-pixel extent of `s` laid out on one line from pen position 0 with the
// font's first face at `size` pixels: from min(0, leftmost ink) to
// max(final pen position, rightmost ink). Throws tavel::StopError when the
// font cannot be loaded.
int measure_width(std::string_view s, const std::filesystem::path& font_path, double size = LINE_H);

// Pen travel scaled to Premiere Pro; a block is as wide as its widest line.
double advance_line_width(std::string_view line, const std::filesystem::path& font_path);
double advance_block_width(const std::vector<std::string>& lines, const std::filesystem::path& font_path);

// Estimated ink: fixed widths for kana, kanji and KINSOKU, the scaled advance
// of anything else.
double ink_line_width(std::string_view line, const std::filesystem::path& font_path);
double ink_block_width(const std::vector<std::string>& lines, const std::filesystem::path& font_path);

double band_y_offset(int n_lines);

Rect band_rect(const std::vector<std::string>& lines, const std::filesystem::path& font_path);

// Draws the band of `lines` into an RGBA image of `size`, fully transparent
// but for the band, and writes it to `out` as PNG (creating missing folders).
// Returns `out`. Throws when the font cannot be loaded or the file written.
std::filesystem::path render_band(const std::vector<std::string>& lines, const std::filesystem::path& out,
                                  const std::filesystem::path& font_path,
                                  std::pair<int, int> size = {WIDTH, HEIGHT});

}  // namespace tavel::timeline
