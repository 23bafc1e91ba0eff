#include "tavel/timeline/titles.hpp"

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <map>
#include <stdexcept>

#include "tavel/i18n/messages.hpp"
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
  ~FontCache() {
    for (auto& [path, face] : faces_) FT_Done_Face(face);
    if (library_) FT_Done_FreeType(library_);
  }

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
  if (KINSOKU.find(c) != std::u32string_view::npos) return INK_W_KINSOKU;
  if (c >= 0x3041 && c <= 0x30FF) return INK_W_KANA;
  if (c >= 0x4E00 && c <= 0x9FFF) return INK_W_KANJI;
  return measure_width(util::encode_utf8(c), font_path) * PREMIERE_WIDTH_FACTOR;
}

void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

// Kept free of C++ objects with destructors, since libpng reports errors by
// longjmp. Returns false when libpng failed.
bool encode_rgba_png(const std::uint8_t* pixels, int width, int height, std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, append_png_bytes, flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // A band image is long runs of one pixel value: the "sub" filter turns each
  // run into zeros and run-length deflate packs them, several times faster
  // than adaptive filtering with the default strategy and about as small.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_strategy(png, Z_RLE);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  const auto stride = static_cast<std::size_t>(width) * 4;
  for (int row = 0; row < height; ++row) {
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(row) * stride));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Whole pixel from a real corner, fraction dropped, kept within reach of int.
int corner(double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); }

}  // namespace

std::filesystem::path find_font() { return find_font(FONT_CANDIDATES); }

std::filesystem::path find_font(std::span<const std::string_view> candidates) {
  for (const auto candidate : candidates) {
    const std::filesystem::path path(candidate);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  throw StopError(i18n::t("err_font_missing"));
}

int measure_width(std::string_view s, const std::filesystem::path& font_path, double size) {
  if (s.empty()) return 0;
  FT_Face face = load_face(font_path);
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
    if (kerning && previous != 0 && glyph != 0) {
      FT_Vector delta{};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
    }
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
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  // Both corner pixels belong to the band; the rest of the frame stays
  // (0, 0, 0, 0). Pixels are set, not blended.
  const int x0 = std::max(corner(rect.x), 0);
  const int y0 = std::max(corner(rect.y), 0);
  const int x1 = std::min(corner(rect.x + rect.w), width - 1);
  const int y1 = std::min(corner(rect.y + rect.h), height - 1);
  const std::uint8_t band[4] = {
      static_cast<std::uint8_t>(BAND_RGB[0]), static_cast<std::uint8_t>(BAND_RGB[1]),
      static_cast<std::uint8_t>(BAND_RGB[2]), static_cast<std::uint8_t>(BAND_ALPHA)};
  for (int y = y0; y <= y1; ++y) {
    auto* p = pixels.data() + (static_cast<std::size_t>(y) * width + x0) * 4;
    for (int x = x0; x <= x1; ++x, p += 4) std::copy(band, band + 4, p);
  }

  std::string png;
  if (!encode_rgba_png(pixels.data(), width, height, &png)) {
    throw std::runtime_error("帯画像を PNG にできません: " + out.string());
  }
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
  util::replace_file(out, png);
  return out;
}

}  // namespace tavel::timeline
