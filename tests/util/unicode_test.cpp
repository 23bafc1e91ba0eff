/*
 * These tests fix how text is checked and rewritten for different readers: decoding and validating
 * UTF-8, showing stray bytes, printing to a terminal, writing XML, composing to NFC and
 * percent-encoding. They are tables of input and expected output, mostly with raw bytes written as
 * escapes. Malformed input is never an error here: it is located by byte offset, replaced, spelled
 * out or passed through, depending on the function.
 */
#include "tavel/util/unicode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavel::util {
namespace {

TEST(Utf8, DecodesOneCodePointAndItsLength) {
  const struct {
    std::string in;
    char32_t code;
    std::size_t length;
  } cases[] = {{"A", U'A', 1},
               {"é", U'é', 2},
               {"が", U'が', 3},
               {"\xF0\x9F\x8E\xAC", U'\U0001F3AC', 4},
               {"\xEE\x80\x80x", U'\uE000', 3}};
  for (const auto& c : cases) {
    const auto got = decode_utf8(c.in);
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(got->code, c.code) << c.in;
    EXPECT_EQ(got->length, c.length) << c.in;
    // Encoding must give back just the bytes that were decoded; the last case has an "x" after
    // them, which length 3 leaves out.
    EXPECT_EQ(encode_utf8(c.code), c.in.substr(0, c.length));
  }
}

TEST(Utf8, FindsTheFirstMalformedByte) {
  const struct {
    std::string in;
    std::optional<std::size_t> at;
  } cases[] = {
      {"", std::nullopt},      {"abcあ", std::nullopt}, {"ab\x80", 2},  // stray continuation byte
      {"a\xC0\xAF", 1},                                                 // overlong "/"
      {"\xED\xA0\x80", 0},                                              // UTF-16 surrogate
      {"xy\xE3\x81", 2},                                                // cut off
      {"\xF4\x90\x80\x80", 0},                                          // past U+10FFFF
  };
  // The offset is that of the sequence's first byte, not of the place where it breaks: "xy" and a
  // cut-off letter give 2, not 4.
  for (const auto& c : cases) EXPECT_EQ(invalid_utf8_at(c.in), c.at) << c.in;
}

// One mark stands for each bad byte, not for each broken sequence, so the two bytes of a cut-off
// letter give two marks. In the Shift_JIS name 0x4E is plain "N" and stays.
TEST(Utf8, ShownFormReplacesEachMalformedByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"A001.mov", "A001.mov"},
      {"撮影.mov", "撮影.mov"},
      {std::string("A\xff") + "01.mov", "A\uFFFD01.mov"},   // a Latin-1 byte from another system
      {"\x83\x4e\x83\x8a.mov", "\uFFFDN\uFFFD\uFFFD.mov"},  // Shift_JIS クリ: lead bytes invalid
      {"\xe6\x92", "\uFFFD\uFFFD"},                         // a cut-off sequence
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},               // a surrogate
  };
  for (const auto& [bytes, shown] : cases) {
    EXPECT_EQ(util::shown_utf8(bytes), shown) << bytes;
    EXPECT_FALSE(util::invalid_utf8_at(util::shown_utf8(bytes)));
  }
}

TEST(Printable, SpellsOutControlsAndStrayBytesButKeepsTabsLineBreaksAndText) {
  const std::pair<std::string, std::string> cases[] = {
      {"[A001C002] 完了 1.2s", "[A001C002] 完了 1.2s"},
      {"first\tsecond\nthird", "first\tsecond\nthird"},
      {"C\x1b]0;PWNED\x07\x1b[2JD", "C\\x1b]0;PWNED\\x07\\x1b[2JD"},  // retitles and clears a terminal
      {"A\x01"
       "B",
       "A\\x01B"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"over\rwrite", "over\\x0dwrite"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\u009b2J"},                  // the one-character CSI of C1
      {"latin\xe9", "latin\\xe9"},       // a byte that is not UTF-8
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is text
  };
  for (const auto& [in, shown] : cases) EXPECT_EQ(printable(in), shown) << in;
}

// Unlike printable, this drops forbidden characters without a trace. Offsets count bytes, so the
// control after two three-byte letters is at 6.
TEST(XmlText, FindsAndLeavesOutWhatXmlCannotCarry) {
  const struct {
    std::string name;
    std::optional<std::size_t> at;
    std::string in_xml;
  } cases[] = {
      {"A001C002_1.mov", std::nullopt, "A001C002_1.mov"},
      {"A\x01"
       "B_1.mov",
       1, "AB_1.mov"},
      {"C\x1b]0;PWNED\x07\x1b[2JD_1.mov", 1, "C]0;PWNED[2JD_1.mov"},
      {"tab\tand\nbreak\r.mov", std::nullopt, "tab\tand\nbreak\r.mov"},
      {"\xef\xbf\xbe.mov", 0, ".mov"},      // U+FFFE
      {"bad\xff.mov", 3, "bad\uFFFD.mov"},  // shown, then carried
      {"撮影\x1f.mov", 6, "撮影.mov"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_xml_invalid(c.name), c.at) << c.name;
    EXPECT_EQ(shown_in_xml(c.name), c.in_xml) << c.name;
    // Whatever went in, the result must itself be fit for XML.
    EXPECT_FALSE(find_xml_invalid(shown_in_xml(c.name))) << c.name;
  }
}

// Six bytes of kana and mark become one three-byte letter. Input with a malformed byte comes back
// unchanged.
TEST(Nfc, ComposesDecomposedKanaAndLeavesBytesThatAreNotUtf8) {
  EXPECT_EQ(nfc("\xE3\x81\x8B\xE3\x82\x99"), "が");  // か + combining voiced mark
  EXPECT_EQ(nfc("\xE3\x83\x8F\xE3\x82\x9A"), "パ");  // ハ + combining semi-voiced mark
  EXPECT_EQ(nfc("e\xCC\x81"), "é");
  EXPECT_EQ(nfc("ｶ"), "ｶ");  // NFC, not NFKC: half-width stays
  EXPECT_EQ(nfc("bad\xFF name"), "bad\xFF name");
}

// The second argument lists the bytes kept besides letters and digits. The others are escaped byte
// by byte, so two three-byte letters become six escapes, and "_" becomes %5F when it is not
// listed.
TEST(PercentEncode, KeepsLettersDigitsAndTheGivenBytes) {
  EXPECT_EQ(percent_encode("/a b/A&B.mov", "_.-~/"), "/a%20b/A%26B.mov");
  EXPECT_EQ(percent_encode("撮影", "/"), "%E6%92%AE%E5%BD%B1");
  EXPECT_EQ(percent_encode("a_b.c-d~e", "_.-~"), "a_b.c-d~e");
  EXPECT_EQ(percent_encode("a_b", ""), "a%5Fb");
  // The length is given because the first byte is NUL, which would otherwise end the string.
  EXPECT_EQ(percent_encode(std::string("\0\x7F\xFF", 3), "/"), "%00%7F%FF");
}

}  // namespace
}  // namespace tavel::util
