/*
 * Pins down the exact text that json_text makes from ordered JSON values. The indented form is the
 * default, and an indent of -1 gives the one-line form. Numbers, non-ASCII text and invalid bytes
 * each have a fixed spelling, so a change in any of them shows up as a string mismatch.
 */
#include "tavel/util/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tavel::util {
namespace {

using Json = nlohmann::ordered_json;

TEST(JsonText, IndentsMembersInInsertionOrderWithoutFinalLineBreak) {
  Json value;
  // "z" goes in before "a", so output sorted by key would fail.
  value["z"] = 1;
  value["a"] = Json::array({true, nullptr, "x"});
  value["empty_list"] = Json::array();
  value["empty_map"] = Json::object();
  value["nested"] = {{"k", 2}};
  EXPECT_EQ(json_text(value),
            "{\n"
            "  \"z\": 1,\n"
            "  \"a\": [\n"
            "    true,\n"
            "    null,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"nested\": {\n"
            "    \"k\": 2\n"
            "  }\n"
            "}");
}

TEST(JsonText, CompactFormUsesBlanksAfterSeparators) {
  const Json value = {{"a", 1}, {"b", Json::array({1, 2})}};
  EXPECT_EQ(json_text(value, -1), R"({"a": 1, "b": [1, 2]})");
}

// Whole reals keep ".0" or an exponent, which tells them apart from integers in the text. JSON has
// no spelling for infinity or NaN, so both become null.
TEST(JsonText, RealsAreShortestAndAlwaysLookReal) {
  const struct {
    double in;
    const char* out;
  } cases[] = {{1.0, "1.0"},
               {0.565, "0.565"},
               {24000.0 / 1001.0, "23.976023976023978"},
               {1e16, "1e+16"},
               {0.00001, "1e-05"},
               {std::numeric_limits<double>::infinity(), "null"},
               {std::numeric_limits<double>::quiet_NaN(), "null"}};
  for (const auto& c : cases) EXPECT_EQ(json_text(Json(c.in)), c.out) << c.out;
}

TEST(JsonText, LargeIntegersStayExactBothWays) {
  // The value lies above 2^53, where a double no longer holds every integer: passing through one
  // would turn 1152921504606846983 into 1152921504606846976.
  const std::int64_t big = (std::int64_t{1} << 60) + 7;
  const Json value = {{"mtime_ns", big}, {"max", std::numeric_limits<std::uint64_t>::max()}};
  const std::string text = json_text(value, -1);
  EXPECT_EQ(text, R"({"mtime_ns": 1152921504606846983, "max": 18446744073709551615})");
  const Json back = Json::parse(text);
  EXPECT_EQ(back["mtime_ns"].get<std::int64_t>(), big);
  EXPECT_EQ(back["max"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonText, WritesUnicodeAsItIsAndEscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(json_text(Json("カメラ音声なし")), "\"カメラ音声なし\"");
  EXPECT_EQ(json_text(Json("a\"b\\c\nd\x01")), R"("a\"b\\c\nd\u0001")");
  // A bad byte (a file name that is not UTF-8) is replaced, not fatal.
  EXPECT_EQ(json_text(Json(std::string("A\xff"
                                       "B"))),
            "\"A\xEF\xBF\xBD"
            "B\"");
}

}  // namespace
}  // namespace tavel::util
