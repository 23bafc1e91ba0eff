/*
 * Checks Base64 encoding and decoding against known pairs, malformed input and the full range of
 * byte values, zero bytes included.
 */
#include "tavel/util/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavel::util {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
    EXPECT_EQ(base64_decode(c.out), std::string(c.in)) << c.out;
  }
}

TEST(Base64, DecodeRefusesWhatEncodeNeverWrites) {
  // Refused input yields an empty optional, not a partial result: absent or misplaced padding, a
  // foreign character, or text after the padding fails the whole string.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "=Zg=", "Zg==Zm9v"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
  const std::string all_bytes = [] {
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
  }();
  EXPECT_EQ(base64_decode(base64_encode(all_bytes)), all_bytes);
}

TEST(Base64, UsesTheStandardAlphabetForHighBytes) {
  // 0xfb 0xff 0xbf exercises '+' and '/', which the URL-safe alphabet replaces.
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
  // The explicit length keeps the zero bytes, at which a plain C string would end. Two bytes are
  // 16 bits, so they fill three characters and need one pad.
  EXPECT_EQ(base64_encode(std::string("\0\0", 2)), "AAA=");
}

}  // namespace
}  // namespace tavel::util
