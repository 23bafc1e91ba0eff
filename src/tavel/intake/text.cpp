/*
 * Wraps utf8proc for the text work of the sheet reader. nfkc and casefold send the whole string
 * through one library call, upper and lower go character by character, and strip decodes from both
 * ends and asks is_space about what it meets. No state is kept between calls. casefold does not
 * normalise, so comparison keys need nfkc first.
 */
#include "tavel/intake/text.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace tavel::intake::text {
namespace {

// utf8proc_map allocates its result with malloc, so it must be released with free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

std::string map(std::string_view s, int options) {
  utf8proc_uint8_t* out = nullptr;
  const auto n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                   static_cast<utf8proc_ssize_t>(s.size()), &out, static_cast<utf8proc_option_t>(options));
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(out);
  // A negative result is an error code, and cast to size_t it would become a huge length, so it is
  // tested first.
  if (n < 0 || !out) return std::string(s);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

template <typename F>
std::string map_chars(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    const auto len = utf8proc_iterate(p, left, &c);
    if (len <= 0) {  // not UTF-8: keep the byte as it is
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    // A changed case can need a different number of bytes, so the output is rebuilt instead of
    // edited in place. Four bytes is the longest UTF-8 form.
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(f(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    p += len;
    left -= len;
  }
  return out;
}

// Decodes the code point ending at `end` (exclusive); sets `len`.
char32_t last_char(std::string_view s, std::size_t end, std::size_t& len) {
  // Steps back over continuation bytes to the lead byte. U+3000 is E3 80 80, so `start` moves back
  // two more bytes and `len` becomes 3. `end` must be above 0.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  utf8proc_int32_t c = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + start),
                                  static_cast<utf8proc_ssize_t>(end - start), &c);
  // When the bytes do not decode to exactly one character, only the last byte is taken, so the
  // caller still advances.
  if (n <= 0 || static_cast<std::size_t>(n) != end - start) {
    len = 1;
    return static_cast<unsigned char>(s[end - 1]);
  }
  len = end - start;
  return static_cast<char32_t>(c);
}

}  // namespace

std::string nfkc(std::string_view s) { return map(s, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT); }

std::string casefold(std::string_view s) { return map(s, UTF8PROC_CASEFOLD); }

std::string upper(std::string_view s) {
  return map_chars(s, [](utf8proc_int32_t c) { return utf8proc_toupper(c); });
}

std::string lower(std::string_view s) {
  return map_chars(s, [](utf8proc_int32_t c) { return utf8proc_tolower(c); });
}

bool is_space(char32_t c) {
  // U+200B lies just past the U+2000 range, so zero-width spaces are kept in the text.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string strip(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    utf8proc_int32_t c = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + begin),
                                    static_cast<utf8proc_ssize_t>(s.size() - begin), &c);
    if (n <= 0 || !is_space(static_cast<char32_t>(c))) break;
    begin += static_cast<std::size_t>(n);
  }
  std::size_t end = s.size();
  // For text of white space only, the first loop has consumed everything and the result is empty;
  // normalize_header uses this to spot space characters.
  while (end > begin) {
    std::size_t len = 0;
    if (!is_space(last_char(s, end, len))) break;
    end -= len;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace tavel::intake::text
