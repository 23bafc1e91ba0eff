/*
 * Measures title lines with FreeType, turns the results into estimated set widths, and paints the
 * dark band behind the text as a PNG. measure_width is the base: the advance functions scale its
 * result, while the ink functions add up fixed widths and fall back to it for other characters.
 * band_rect combines the ink width with the line count, and render_band cuts that rectangle to the
 * image before encoding it. Faces come from a cache held per thread, so no face is shared between
 * threads.
 */
#include "tavel/timeline/titles.hpp"

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "tavel/i18n/messages.hpp"
#include "tavel/timeline/rgba_png.hpp"
#include "tavel/util/errors.hpp"
#include "tavel/util/files.hpp"
#include "tavel/util/unicode.hpp"

namespace tavel::timeline {
namespace {

// Loaded faces, kept per thread for the life of the thread: a build measures
// every character of every title, and the CJK collections are tens of MB.
class FontCache {
 public:
  FontCache() = default;
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;
  // Faces go before the library, because FT_Done_FreeType also destroys the faces that belong to
  // it and releasing them afterwards would touch freed memory.
  ~FontCache() {
    for (auto& [path, face] : faces_) FT_Done_Face(face);
    if (library_) FT_Done_FreeType(library_);
  }

  // The cache keeps ownership, so callers must not release the face. The face also carries
  // whatever size was set last, which is why measure_width sets the size before it reads a glyph.
  // A failed load stores nothing, so a later call tries the path again.
  FT_Face face(const std::filesystem::path& path) {
    if (const auto it = faces_.find(path.string()); it != faces_.end()) return it->second;
    if (!library_ && FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      throw StopError("フォントエンジンを初期化できません");
    }
    FT_Face face = nullptr;
    // Face 0: for a collection (.ttc), its first face.
    if (const auto error = FT_New_Face(library_, path.c_str(), 0, &face); error != 0) {
      throw StopError(
          fmt::format("フォントを読み込めません: {}（FreeType エラー {}）", path.string(), error));
    }
    faces_.emplace(path.string(), face);
    return face;
  }

 private:
  FT_Library library_ = nullptr;
  std::map<std::string, FT_Face> faces_;
};

FT_Face load_face(const std::filesystem::path& path) {
  thread_local FontCache cache;
  return cache.face(path);
}

// Code points of `s`; bytes that are not UTF-8 each stand for U+FFFD, as a
// font engine would show them.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    const auto c = util::decode_utf8(s);
    out += c ? c->code : U'\uFFFD';
    s.remove_prefix(c ? c->length : 1);
  }
  return out;
}

double ink_char_width(char32_t c, const std::filesystem::path& font_path) {
  // This test has to come first: the middle dot U+30FB is in KINSOKU but also lies inside the kana
  // range, where it would count as 45.95 instead of 33.
  if (KINSOKU.find(c) != std::u32string_view::npos) return INK_W_KINSOKU;
  if (c >= 0x3041 && c <= 0x30FF) return INK_W_KANA;
  if (c >= 0x4E00 && c <= 0x9FFF) return INK_W_KANJI;
  return measure_width(util::encode_utf8(c), font_path) * PREMIERE_WIDTH_FACTOR;
}

// Whole pixel from a real corner, fraction dropped, kept within reach of int.
int corner(double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); }

}  // namespace

std::filesystem::path find_font() { return find_font(FONT_CANDIDATES); }

std::filesystem::path find_font(std::span<const std::string_view> candidates) {
  for (const auto candidate : candidates) {
    const std::filesystem::path path(candidate);
    // With an error code, a candidate that cannot be examined counts as absent and the search goes
    // on instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  throw StopError(i18n::t("err_font_missing"));
}

int measure_width(std::string_view s, const std::filesystem::path& font_path, double size) {
  if (s.empty()) return 0;
  FT_Face face = load_face(font_path);
  // FreeType takes sizes in 1/64 units: 49.5 becomes 3168.
  const auto char_size = static_cast<FT_F26Dot6>(std::lround(size * 64.0));
  // 72 dpi makes points equal pixels, so fractional pixel sizes such as 49.5
  // reach the engine intact.
  if (const auto error = FT_Set_Char_Size(face, 0, char_size, 72, 72); error != 0) {
    throw StopError(fmt::format("フォントの大きさを {} にできません: {}（FreeType エラー {}）", size,
                                font_path.string(), error));
  }
  const bool kerning = FT_HAS_KERNING(face);
  FT_Pos pen = 0;  // 26.6 fixed point throughout
  FT_Pos left = 0;
  FT_Pos right = 0;
  FT_UInt previous = 0;
  for (const char32_t c : code_points(s)) {
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    // Glyph index 0 means the font lacks the character, so no kerning is asked for on either side
    // of it.
    if (kerning && previous != 0 && glyph != 0) {
      FT_Vector delta{};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
    }
    // Unhinted metrics are not fitted to the pixel grid, so fractions add up along the line. A
    // glyph that fails to load adds neither ink nor pen travel.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING) == 0) {
      const auto& m = face->glyph->metrics;
      if (m.width > 0) {
        left = std::min(left, pen + m.horiBearingX);
        right = std::max(right, pen + m.horiBearingX + m.width);
      }
      pen += face->glyph->advance.x;
    }
    previous = glyph;
  }
  right = std::max(right, pen);
  // Integer division drops the fraction toward zero, so a negative left edge is negated to round
  // outward: -70 gives -((70 + 63) / 64) = -2. On the right, 3169 gives 3232 / 64 = 50.
  const auto floor_px = left >= 0 ? left / 64 : -((-left + 63) / 64);
  const auto ceil_px = (right + 63) / 64;
  return static_cast<int>(ceil_px - floor_px);
}

double advance_line_width(std::string_view line, const std::filesystem::path& font_path) {
  return measure_width(line, font_path) * PREMIERE_WIDTH_FACTOR;
}

double advance_block_width(const std::vector<std::string>& lines, const std::filesystem::path& font_path) {
  double widest = 0.0;
  for (const auto& line : lines) widest = std::max(widest, advance_line_width(line, font_path));
  return widest;
}

double ink_line_width(std::string_view line, const std::filesystem::path& font_path) {
  double sum = 0.0;
  for (const char32_t c : code_points(line)) sum += ink_char_width(c, font_path);
  return sum;
}

double ink_block_width(const std::vector<std::string>& lines, const std::filesystem::path& font_path) {
  double widest = 0.0;
  for (const auto& line : lines) widest = std::max(widest, ink_line_width(line, font_path));
  return widest;
}

double band_y_offset(int n_lines) { return BAND_Y_OFFSET_BASE + BAND_Y_OFFSET_PER_LINE * n_lines; }

Rect band_rect(const std::vector<std::string>& lines, const std::filesystem::path& font_path) {
  const int n = static_cast<int>(lines.size());
  // For three lines the offset is -40, so y is 110 - 1 - 30 - 40 = 39 and the height is 99 + 56 +
  // 60 = 215. For one line the offset is 9.5, giving y 88.5 and height 116.
  return Rect{
      static_cast<double>(TEXT_LEFT - PAD_X),
      TEXT_FIRST_Y + INK_TOP - PAD_Y + band_y_offset(n),
      ink_block_width(lines, font_path) + 2 * PAD_X,
      LINE_H * (n - 1) + (INK_BOTTOM - INK_TOP) + 2 * PAD_Y,
  };
}

std::filesystem::path render_band(const std::vector<std::string>& lines, const std::filesystem::path& out,
                                  const std::filesystem::path& font_path, std::pair<int, int> size) {
  const auto [width, height] = size;
  const Rect rect = band_rect(lines, font_path);
  // Both corner pixels belong to the band; the rest of the frame stays
  // (0, 0, 0, 0). Pixels are set, not blended. The image has two kinds of
  // row, so it is held as two rows and a row list pointing at them.
  const int x0 = std::max(corner(rect.x), 0);
  const int y0 = std::max(corner(rect.y), 0);
  // Both ends are inclusive, so the far edge stops at width - 1. A band wholly outside the image
  // leaves x1 below x0 or y1 below y0, and the loops then paint nothing.
  const int x1 = std::min(corner(rect.x + rect.w), width - 1);
  const int y1 = std::min(corner(rect.y + rect.h), height - 1);
  const std::uint8_t band[4] = {
      static_cast<std::uint8_t>(BAND_RGB[0]), static_cast<std::uint8_t>(BAND_RGB[1]),
      static_cast<std::uint8_t>(BAND_RGB[2]), static_cast<std::uint8_t>(BAND_ALPHA)};
  const std::vector<std::uint8_t> clear_row(static_cast<std::size_t>(std::max(width, 0)) * 4, 0);
  std::vector<std::uint8_t> band_row = clear_row;
  for (int x = x0; x <= x1; ++x)
    std::copy(band, band + 4, band_row.begin() + static_cast<std::ptrdiff_t>(x) * 4);
  // The list holds bare pointers into clear_row and band_row, so neither vector may be resized or
  // destroyed before the image is encoded.
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(std::max(height, 0)), clear_row.data());
  for (int y = y0; y <= y1; ++y) rows[static_cast<std::size_t>(y)] = band_row.data();

  const std::string png = encode_rgba_png(width, rows);
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
  util::replace_file(out, png);
  return out;
}

}  // namespace tavel::timeline
