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
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
}

TEST(Base64, UsesTheStandardAlphabetForHighBytes) {
  // 0xfb 0xff 0xbf exercises '+' and '/', which the URL-safe alphabet replaces.
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
  EXPECT_EQ(base64_encode(std::string("\0\0", 2)), "AAA=");
}

}  // namespace
}  // namespace tavel::util
