#include "tavel/util/unicode.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace tavel::util {

std::optional<Utf8Char> decode_utf8(std::string_view s) {
  if (s.empty()) return std::nullopt;
  utf8proc_int32_t code = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                  static_cast<utf8proc_ssize_t>(s.size()), &code);
  // utf8proc reports a malformed sequence as a negative count.
  if (n <= 0 || code < 0) return std::nullopt;
  return Utf8Char{static_cast<char32_t>(code), static_cast<std::size_t>(n)};
}

std::optional<std::size_t> invalid_utf8_at(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const auto c = decode_utf8(s.substr(at));
    if (!c) return at;
    at += c->length;
  }
  return std::nullopt;
}

std::string shown_utf8(std::string_view s) {
  if (!invalid_utf8_at(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  while (!s.empty()) {
    if (const auto c = decode_utf8(s)) {
      out += s.substr(0, c->length);
      s.remove_prefix(c->length);
    } else {
      out += "\xEF\xBF\xBD";
      // Dropping a single byte lets the next one be tried as a start. A three-byte character cut
      // after two bytes therefore becomes two replacement characters.
      s.remove_prefix(1);
    }
  }
  return out;
}

bool xml_char(char32_t code) {
  if (code < 0x20) return code == 0x09 || code == 0x0A || code == 0x0D;
  return code != 0xFFFE && code != 0xFFFF;
}

std::optional<std::size_t> find_xml_invalid(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const auto c = decode_utf8(s.substr(at));
    if (!c || !xml_char(c->code)) return at;
    at += c->length;
  }
  return std::nullopt;
}

std::string without_xml_invalid(std::string text, std::vector<std::string>& dropped) {
  while (const auto at = find_xml_invalid(text)) {
    const auto ch = decode_utf8(std::string_view(text).substr(*at));
    dropped.push_back(ch ? fmt::format("U+{:04X}", static_cast<std::uint32_t>(ch->code))
                         : fmt::format("0x{:02X}", static_cast<unsigned char>(text[*at])));
    text.erase(*at, ch ? ch->length : 1);
  }
  return text;
}

std::string shown_in_xml(std::string_view name) {
  std::vector<std::string> dropped;
  return without_xml_invalid(shown_utf8(name), dropped);
}

std::string printable(std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const auto c = decode_utf8(s);
    const char32_t code = c ? c->code : 0;
    const bool control = code < 0x20 ? code != '\t' && code != '\n' : code >= 0x7F && code <= 0x9F;
    if (c && !control) {
      out += s.substr(0, c->length);
      s.remove_prefix(c->length);
      continue;
    }
    const auto value = c ? static_cast<unsigned>(code) : static_cast<unsigned char>(s.front());
    out += c && code > 0x7F ? "\\u00" : "\\x";
    out += HEX[value >> 4];
    out += HEX[value & 0x0F];
    s.remove_prefix(c ? c->length : 1);
  }
  return out;
}

std::string encode_utf8(char32_t code) {
  if (!utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(code))) return {};
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code), buf);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string nfc(std::string_view s) {
  utf8proc_uint8_t* out = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                              static_cast<utf8proc_ssize_t>(s.size()), &out,
                              static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // utf8proc_map allocates its result with malloc and leaves freeing to the caller; taking
  // ownership before the check covers the early return too.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  if (n < 0 || !out) return std::string(s);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

std::string percent_encode(std::string_view bytes, std::string_view keep) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    // Bytes from 0x80 up are escaped even if `keep` holds them, so a multi-byte character is never
    // left partly raw: "é" becomes "%C3%A9".
    if (alnum || (b < 0x80 && keep.find(ch) != std::string_view::npos)) {
      out += ch;
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0x0F];
    }
  }
  return out;
}

}  // namespace tavel::util
