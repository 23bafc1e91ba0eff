// UTF-8 text as code points, Unicode NFC, and percent-encoding of bytes.
// Shared by whatever has to put file names or user text into other formats
// (file URLs, XML, mail drafts).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavel::util {

// One step of decoding: the code point at the front of `s` and how many bytes
// it takes. A malformed sequence (stray continuation byte, overlong form,
// surrogate, value past U+10FFFF, cut-off tail) yields nothing.
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;
};
std::optional<Utf8Char> decode_utf8(std::string_view s);

// Offset of the first byte of `s` that does not begin a well-formed UTF-8
// sequence, or nothing when all of `s` is UTF-8.
std::optional<std::size_t> invalid_utf8_at(std::string_view s);

// `s` as valid UTF-8 for showing: every byte that does not begin a
// well-formed sequence becomes U+FFFD. File names on Linux may hold any bytes;
// the name shown is this, while the file is still reached by its real bytes.
std::string shown_utf8(std::string_view s);

// Whether XML 1.0 can carry the code point: no C0 control but tab, line feed
// and carriage return, and neither U+FFFE nor U+FFFF.
bool xml_char(char32_t code);

// Byte offset of the first character of `s` that XML 1.0 cannot carry (or of
// a byte that does not begin a well-formed UTF-8 sequence), or nothing.
std::optional<std::size_t> find_xml_invalid(std::string_view s);

// `text` less the characters XML cannot carry; each one's code (U+0007, or
// 0x80 for a byte that is not UTF-8) is added to `dropped`, in order.
std::string without_xml_invalid(std::string text, std::vector<std::string>& dropped);

// A file name as XML can carry it: shown_utf8, without the characters XML
// cannot carry. The file is still reached by its real bytes.
std::string shown_in_xml(std::string_view name);

// `s` safe to print on a terminal or into a log: each control character
// but tab and line feed (C0, DEL, C1) and each byte that does not begin a
// well-formed UTF-8 sequence is spelled out, as \x1b or \u009b, so that a
// file name holding an escape sequence is shown instead of obeyed.
std::string printable(std::string_view s);

// The UTF-8 bytes of one code point (nothing for a value that is not one).
std::string encode_utf8(char32_t code);

// Unicode NFC. Text that is not UTF-8 comes back unchanged: a file name on a
// Linux file system may hold any bytes, and they must still round-trip.
std::string nfc(std::string_view s);

// Every byte except the ASCII letters and digits and the bytes of `keep`
// becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view bytes, std::string_view keep);

}  // namespace tavel::util
