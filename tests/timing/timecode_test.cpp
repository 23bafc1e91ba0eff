/*
 * Checks how a number becomes a frame rate, how timecode text becomes a frame count, and how a
 * count becomes text again. Counting uses the whole timebase, so at 29.97 a second of timecode
 * holds 30 numbers, and drop-frame text skips some of them to stay near real time. Refused rates
 * throw StopError and refused text throws TimecodeError, while is_timecode answers with false.
 * Several tests send counts through both directions, so the reader and the writers have to agree
 * on what the separator means.
 */
#include "tavel/timing/timecode.hpp"
#include "tavel/timing/drop_frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavel/util/errors.hpp"

namespace tavel::timing {
namespace {

// `given` goes into from_fps and the rest is expected of the Rate. With `ntsc` set, the real speed
// is timebase × 1000/1001.
struct RateCase {
  double given;
  int timebase;
  bool ntsc;
  double fps;
};

TEST(FromFps, MapsNamedAndWholeRates) {
  // Inexact input snaps to a known rate: 23.97 and 23.98 both mean 24000/1001, and 24.005 means
  // 24. The snapping is narrow, as 24.02 is refused further down.
  const RateCase cases[] = {
      {23.976, 24, true, 24000.0 / 1001.0},
      {24000.0 / 1001.0, 24, true, 24000.0 / 1001.0},
      {23.98, 24, true, 24000.0 / 1001.0},
      {23.97, 24, true, 24000.0 / 1001.0},
      {24.0, 24, false, 24.0},
      {24.005, 24, false, 24.0},
      {25.0, 25, false, 25.0},
      {29.97, 30, true, 30000.0 / 1001.0},
      {30.0, 30, false, 30.0},
      {50.0, 50, false, 50.0},
      {59.94, 60, true, 60000.0 / 1001.0},
      {60.0, 60, false, 60.0},
      {120.0, 120, false, 120.0},
      {1.0, 1, false, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const Rate rate = from_fps(c.given);
    EXPECT_EQ(rate.timebase(), c.timebase);
    EXPECT_EQ(rate.ntsc(), c.ntsc);
    EXPECT_EQ(rate.fps(), c.fps);  // exactly the correctly rounded quotient
  }
}

TEST(FromFps, NtscFpsIsTheExactQuotient) {
  EXPECT_EQ(from_fps(23.976).fps(), 23.976023976023978);
  EXPECT_EQ(from_fps(29.97).fps(), 29.97002997002997);
  EXPECT_EQ(from_fps(59.94).fps(), 59.94005994005994);
  // A default Rate is 23.976, which the refusal tests below rely on when they pass Rate().
  EXPECT_EQ(Rate(), from_fps(23.976));
}

TEST(FromFps, RefusesUnsupportedRatesWithShortestText) {
  // 47.952 and 119.88 are 48 and 120 times 1000/1001, a form refused for them although 120 itself
  // is accepted. The number is printed in its shortest form, so 48.5 gets no trailing zeros. The
  // whole message is compared, so any added hint would fail here.
  const std::pair<double, const char*> cases[] = {
      {47.952, "未対応のフレームレート: 47.952"},
      {48.5, "未対応のフレームレート: 48.5"},
      {119.88, "未対応のフレームレート: 119.88"},
      {24.02, "未対応のフレームレート: 24.02"},
      {std::nan(""), "未対応のフレームレート: nan"},
      {std::numeric_limits<double>::infinity(), "未対応のフレームレート: inf"},
      {1e300, "未対応のフレームレート: 1e+300"},
      {-1e300, "未対応のフレームレート: -1e+300"},
  };
  for (const auto& [given, message] : cases) {
    SCOPED_TRACE(message);
    try {
      from_fps(given);
      // Reached only when from_fps returns. It records the failure without throwing, so the
      // handler below does not run for it.
      ADD_FAILURE() << "accepted";
    } catch (const StopError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(FromFps, RefusesRatesOfZeroOrBelowWithAHint) {
  // 0.005 is positive but still has to be refused with the hint. The hint does not go with every
  // negative number: -1e300 gets the plain message in the test above.
  for (double given : {0.0, 0.005, -24.0, -0.0}) {
    SCOPED_TRACE(given);
    try {
      from_fps(given);
      ADD_FAILURE() << "accepted";
    } catch (const StopError& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("未対応のフレームレート: "));
      EXPECT_THAT(e.what(), ::testing::HasSubstr("正の数"));
    }
  }
}

// The sample rate divided by the frame rate: 48000 × 1001 / 24000 is 2002. The result may be
// fractional, as 1601.6 is, so callers cannot treat it as a whole number of samples.
TEST(Rate, SamplesPerFrame) {
  EXPECT_DOUBLE_EQ(from_fps(23.976).samples_per_frame(48000), 2002.0);
  EXPECT_EQ(from_fps(25).samples_per_frame(48000), 1920.0);
  EXPECT_DOUBLE_EQ(from_fps(29.97).samples_per_frame(48000), 1601.6);
}

// Used in both directions: as text to be read into `frames`, and as the text expected when
// `frames` is written.
struct TcCase {
  const char* text;
  double fps;
  std::int64_t frames;
};

TEST(TcToFrames, CountsNonDropAndDropFrameText) {
  // A semicolon or comma selects drop-frame, and a point does not. One hour at timebase 30 is
  // 108000 numbers, less 2 in each of 54 minutes, which is 107892; at timebase 60 it is 216000 - 4
  // × 54 = 215784. 00:01:00;02 directly follows 00:00:59;29, so their counts are 1800 and 1799.
  const TcCase cases[] = {
      {"00:00:00:00", 24, 0},         {"01:00:00:00", 24, 86400},
      {"23:59:59:23", 24, 2073599},   {"01:00:00;00", 29.97, 107892},
      {"00:10:00;00", 29.97, 17982},  {"00:01:00;02", 29.97, 1800},
      {"00:01:00,02", 29.97, 1800},   {"00:00:59;29", 29.97, 1799},
      {"01:00:00.00", 29.97, 108000}, {"01:00:00:00", 29.97, 108000},
      {"01:00:00;00", 59.94, 215784}, {"01:00:00;00", 23.976, 86400},  // nothing dropped below timebase 30
      {"01:00:00;00", 30, 107892},  // only the separator and timebase count
      {"10:00:00:00", 25, 900000},    {"19:26:48:04", 29.97, 2100244},
      {" 01:00:00:00", 24, 86400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @ " + std::to_string(c.fps));
    EXPECT_EQ(tc_to_frames(c.text, from_fps(c.fps)), c.frames);
  }
}

TEST(TcToFrames, RefusesTextThatIsNotFourNumbers) {
  // Digits followed by other characters are refused, not read up to that point. The last two texts
  // cover overflow: the first hour field does not fit 64 bits at all, and the second fits but
  // would overflow once multiplied into seconds.
  for (const char* text :
       {"", "01:00:00", "01:00:00:00:00", "aa:00:00:00", "01:00:00:", "01::00:00", "1e3:00:00:00",
        "01:00:00:0x", "99999999999999999999:00:00:00", "9223372036854775:00:00:00"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(tc_to_frames(text, Rate()), TimecodeError);
  }
}

// Fields out of a day's range are no timecode: nothing wraps into another
// time of day (99:99:99:99, or ffprobe's reading of it, 100:40:43:03).
TEST(TcToFrames, RefusesTimesThatNoDayHas) {
  for (const char* text : {"99:99:99:99", "100:40:43:03", "24:00:00:00", "24:00:00;00", "00:60:00:00",
                           "00:00:60:00", "-01:00:00:00", "00:-1:00:00", "00:00:-1:00", "00:00:00:-1"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(tc_to_frames(text, Rate()), TimecodeError);
  }
  // The last frame of the day, and a frame number the sequence's rate does
  // not reach (a clip of twice the rate counts it).
  EXPECT_EQ(tc_to_frames("23:59:59:23", from_fps(24)), 24 * 86400 - 1);
  // 3600 × 25 + 45: the frame field is not held below the timebase here.
  EXPECT_EQ(tc_to_frames("01:00:00:45", from_fps(25)), 90045);
}

// Stricter than tc_to_frames about the frame field, which must lie between 0 and timebase - 1:
// 01:00:00:25 is refused at 25.
TEST(IsTimecode, HoldsEachFieldToItsRange) {
  struct Case {
    const char* text;
    int timebase;
    bool timecode;
  };
  const Case cases[] = {
      {"00:00:00:00", 24, true},   {"23:59:59:23", 24, true},  {"01:00:00;29", 30, true},
      {"01:00:00:49", 50, true},   {" 10:00:00:00", 25, true}, {"00:00:00:24", 24, false},
      {"01:00:00:25", 25, false},  {"01:00:00;30", 30, false}, {"99:99:99:99", 30, false},
      {"100:40:43:03", 24, false}, {"24:00:00:00", 24, false}, {"00:60:00:00", 24, false},
      {"00:00:60:00", 24, false},  {"abc", 24, false},         {"", 24, false},
      {"01:00:00", 24, false},     {"-1:00:00:00", 24, false}, {"01:00:00:0x", 24, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @ " + std::to_string(c.timebase));
    EXPECT_EQ(is_timecode(c.text, c.timebase), c.timecode);
  }
}

TEST(FramesToTc, WritesNonDropTextAndWrapsTheDay) {
  // A day is 86400 × timebase frames, and counts outside it wrap both ways: at 24, -1 becomes
  // 2073599 and 2073605 becomes 5. The first row is 107892 / 30 = 3596 s and 12 frames.
  const TcCase cases[] = {
      {"00:59:56:12", 29.97, 107892}, {"23:59:59:23", 24, -1},         {"00:00:00:05", 24, 2073605},
      {"01:00:00:00", 24, 86400},     {"00:00:00:00", 24, 0},          {"23:59:59:00", 24, -24},
      {"00:00:00:00", 25, 2160000},   {"19:26:48:04", 29.97, 2100244},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @ " + std::to_string(c.fps));
    EXPECT_EQ(frames_to_tc(c.frames, from_fps(c.fps)), c.text);
  }
}

TEST(FramesToTc, DropFrameTextComesBackAsNonDropOfTheSameCount) {
  const Rate rate = from_fps(29.97);
  EXPECT_EQ(frames_to_tc(tc_to_frames("01:00:00;00", rate), rate), "00:59:56:12");
  // 2589407 is the last frame of a drop-frame day, 2592000 - 2 × 1296 - 1.
  for (std::int64_t f : {0, 1, 29, 1799, 1800, 107891, 2589407}) {
    EXPECT_EQ(tc_to_frames(frames_to_tc(f, rate), rate), f);
  }
}

// Drop-frame text skips the frame numbers 0 and 1 (0 to 3 at 59.94) of every
// minute but each tenth, and reads back to the same count.
TEST(FramesToDfTc, SkipsTheDroppedNumbersAndReadsBack) {
  // Here -1 wraps to the end of the shorter drop-frame day, giving 23:59:59;29. Rates without
  // drop-frame get a colon before the frames, which makes tc_to_frames read them as non-drop.
  const TcCase cases[] = {
      {"00:00:00;00", 29.97, 0},      {"00:00:59;29", 29.97, 1799},  {"00:01:00;02", 29.97, 1800},
      {"00:09:59;29", 29.97, 17981},  {"00:10:00;00", 29.97, 17982}, {"01:00:00;00", 29.97, 107892},
      {"23:59:59;29", 29.97, -1},     {"00:01:00;04", 59.94, 3600},  {"01:00:00;00", 59.94, 215784},
      {"01:00:00:00", 23.976, 86400}, {"01:00:00:00", 25, 90000},    {"00:00:01:00", 30, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @ " + std::to_string(c.fps));
    EXPECT_EQ(frames_to_df_tc(c.frames, from_fps(c.fps)), c.text);
  }
  for (const double fps : {29.97, 59.94}) {
    const Rate rate = from_fps(fps);
    EXPECT_TRUE(drop_frame(rate));
    // The counts sit on both sides of the first minute, where numbers are skipped, and of the
    // tenth, where none are.
    for (std::int64_t f : {0, 1, 1799, 1800, 1801, 17981, 17982, 107891, 2589407}) {
      EXPECT_EQ(tc_to_frames(frames_to_df_tc(f, rate), rate), f) << fps << " " << f;
    }
  }
  // Whole 30 is not a drop-frame rate for writing, although tc_to_frames does apply the skipping
  // when text at 30 has a semicolon.
  for (const double fps : {23.976, 24.0, 25.0, 30.0}) EXPECT_FALSE(drop_frame(from_fps(fps))) << fps;
}

}  // namespace
}  // namespace tavel::timing
