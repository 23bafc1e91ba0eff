/*
 * Checks the conversions between a clip's frame numbers and those of a sequence at another rate,
 * in both directions, and the timecodes built on them. The expected numbers follow frame × target
 * rate / source rate, rounded once at the end where a whole frame is wanted. A clip rate that is
 * missing or unusable has to behave like the sequence's own.
 */
#include "tavel/timing/clip_time.hpp"

#include <gtest/gtest.h>

namespace tavel::timing {
namespace {

const Rate FILM = from_fps(23.976);
const Rate PAL = from_fps(25);

// Frames per second as numerator over denominator. 24 and 24000/1001 differ by only 0.1 %, but
// over a day that adds up to 2072 frames.
constexpr ClipRate AT_23976{24000, 1001};
constexpr ClipRate AT_24{24, 1};
constexpr ClipRate AT_25{25, 1};
constexpr ClipRate AT_2997{30000, 1001};
constexpr ClipRate AT_50{50, 1};
constexpr ClipRate AT_5994{60000, 1001};

TEST(ClipTime, FramesAtTheSequencesRateOrAnUnknownOneStandAsTheyAre) {
  // Zero or negative parts make no usable rate, and 47.952 is one that from_fps refuses. 2997/125
  // is exactly 23.976, a little under 24000/1001, yet has to count as the same rate.
  const ClipRate unknown[] = {AT_23976, {0, 0}, {24000, 0}, {-25, 1}, {47952, 1000}, {2997, 125}};
  for (const ClipRate clip : unknown) {
    SCOPED_TRACE(std::to_string(clip.num) + "/" + std::to_string(clip.den));
    EXPECT_TRUE(same_frames(clip, FILM));
    for (const std::int64_t f : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-7}, std::int64_t{2073599}}) {
      EXPECT_EQ(sequence_frame(f, clip, FILM), f);
      EXPECT_EQ(clip_frame(f, clip, FILM), f);
      // The quarter frame must survive: sequence_frames returns a fraction and leaves rounding to
      // others.
      EXPECT_EQ(sequence_frames(static_cast<double>(f) + 0.25, clip, FILM), static_cast<double>(f) + 0.25);
    }
  }
  EXPECT_FALSE(same_frames(AT_24, FILM));
  EXPECT_FALSE(same_frames(AT_23976, PAL));
}

TEST(ClipTime, ClipFramesMeetSequenceFramesByTimeRoundedOnceTiesToEven) {
  struct Case {
    std::int64_t clip_frame;
    ClipRate clip;
    Rate sequence;
    std::int64_t expected;
  };
  // The exact halves come from the ratio 25/50. Rounding them away from zero would turn 0.5 into 1
  // and 2.5 into 3, and rounding them up would turn -1.5 into -1.
  const Case cases[] = {
      {25, AT_25, FILM, 24},            // 1 s is 23.976 frames
      {1375, AT_25, FILM, 1319},        // 55 s: 1318.68
      {1000, AT_24, FILM, 999},         // 999.001
      {360, AT_2997, FILM, 288},        // exactly 4/5
      {361, AT_2997, FILM, 289},        // 288.8
      {1, AT_50, PAL, 0},               // 0.5: ties to the even 0
      {3, AT_50, PAL, 2},               // 1.5: to 2
      {5, AT_50, PAL, 2},               // 2.5: to 2
      {-3, AT_50, PAL, -2},             // -1.5: to -2
      {24, AT_23976, PAL, 25},          // 25.025
      {600, AT_5994, FILM, 240},        // 10 s of 59.94 is 10 s of 23.976
      {2073599, AT_24, FILM, 2071527},  // a day less a frame: 2071527.47
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip_frame);
    EXPECT_EQ(sequence_frame(c.clip_frame, c.clip, c.sequence), c.expected);
  }
}

TEST(ClipTime, SequenceFramesMeetClipFramesTheOtherWayRoundedOnceTiesToEven) {
  struct Case {
    std::int64_t sequence_frame;
    ClipRate clip;
    Rate sequence;
    std::int64_t expected;
  };
  // Going there and back need not return the same frame: frame 3 at 50 became 2 above, while 2 at
  // 25 comes back as 4.
  const Case cases[] = {
      {24, AT_25, FILM, 25},            // 25.03
      {1319, AT_25, FILM, 1375},        // 1375.33
      {288, AT_2997, FILM, 360},        // exactly 5/4
      {1, AT_50, PAL, 2},               // twice as many clip frames
      {1, AT_25, from_fps(50), 0},      // 0.5: ties to the even 0
      {3, AT_25, from_fps(50), 2},      // 1.5: to 2
      {-3, AT_25, from_fps(50), -2},    // -1.5: to -2
      {25, AT_23976, PAL, 24},          // 23.976
      {2071527, AT_24, FILM, 2073599},  // 2073598.53
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequence_frame);
    EXPECT_EQ(clip_frame(c.sequence_frame, c.clip, c.sequence), c.expected);
  }
}

// The results are not rounded. In the first, 3793 s × 30 + 9 is 113799, less 2 for each of 57
// minutes is 113685, and 0.8 is 24000/30000.
TEST(ClipTime, TimecodeIsATimeOfDayAtTheClipsOwnRate) {
  // 01:03:13;09 at 29.97 drop-frame is 113685 frames of 1001/30000 s.
  EXPECT_DOUBLE_EQ(*timecode_sequence_frames("01:03:13;09", AT_2997, FILM), 113685 * 0.8);
  // 14:20:00:00 at 25 is 51600 s.
  EXPECT_DOUBLE_EQ(*timecode_sequence_frames("14:20:00:00", AT_25, FILM), 51600.0 * 24000.0 / 1001.0);
  // At the sequence's rate the count is tc_to_frames's.
  EXPECT_EQ(*timecode_sequence_frames("09:30:12:05", AT_23976, FILM), tc_to_frames("09:30:12:05", FILM));
  EXPECT_EQ(*timecode_sequence_frames("09:30:12:05", {}, PAL), tc_to_frames("09:30:12:05", PAL));
  // Text that cannot be read gives an empty result here, whereas tc_to_frames throws.
  EXPECT_FALSE(timecode_sequence_frames("", AT_25, FILM));
  EXPECT_FALSE(timecode_sequence_frames("14:20:00", AT_25, FILM));
}

TEST(ClipTime, ClipFrameTimecodeCountsAtTheClipsRateWithItsSeparator) {
  struct Case {
    const char* start;
    std::int64_t frame;
    ClipRate clip;
    const char* expected;
  };
  // In the first row 01:00:00;00 is count 107892, and 1800 more is 109692, written ;02 because
  // that minute skips 0 and 1. Without drop-frame, 108000 + 1800 lands on 01:01:00:00. An
  // unreadable start counts from midnight, as an empty one does.
  const Case cases[] = {
      {"01:00:00;00", 1800, AT_2997, "01:01:00;02"},  // drop-frame text stays drop-frame
      {"01:00:00:00", 1800, AT_2997, "01:01:00:00"},  // 29.97 non-drop
      {"14:20:00:00", 25, AT_25, "14:20:01:00"},
      {"09:30:00:00", 24, AT_23976, "09:30:01:00"},
      {"09:30:00;00", 24, AT_23976, "09:30:01:00"},  // no drop-frame at 24
      {"", 30, {}, "00:00:01:06"},                   // no timecode: counted from midnight
      {"bad", 30, AT_25, "00:00:01:05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(clip_frame_tc(c.start, c.frame, c.clip, FILM), c.expected);
  }
}

}  // namespace
}  // namespace tavel::timing
