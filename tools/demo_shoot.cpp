/*
 * Small stateless conversions: enum values to words, frame counts to timecode, and pixel sizes and
 * dates. Drop-frame timecode takes two steps, as label_of turns a count into numbers and
 * label_text prints them.
 */
#include "demo_shoot.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace demo {

const char* condition_name(Condition condition) {
  switch (condition) {
    case Condition::clean:
      return "clean";
    case Condition::shake:
      return "shake";
    case Condition::low_light:
      return "low_light";
    case Condition::walk_out:
      return "walk_out";
    case Condition::second_sticks:
      return "second_sticks";
    case Condition::slate_only:
      return "slate_only";
    case Condition::no_tail_slate:
      return "no_tail_slate";
  }
  return "?";
}

const char* band_name(Band band) {
  switch (band) {
    case Band::left:
      return "left";
    case Band::right:
      return "right";
    case Band::top:
      return "top";
  }
  return "?";
}

std::string timecode_text(std::int64_t frames) {
  const std::int64_t ff = frames % TIMEBASE;
  const std::int64_t total_s = frames / TIMEBASE;
  return fmt::format("{:02}:{:02}:{:02}:{:02}", total_s / 3600, total_s / 60 % 60, total_s % 60, ff);
}

Label label_of(std::int64_t count, int timebase, bool drop) {
  if (drop) {
    // At 30, count 1799 stays 00:00:59;29. For 1800, (1800 - 2) / 1798 is 1, so 2 is added and it
    // reads 00:01:00;02. Count 17982 gains 18 and reads 00:10:00;00.
    const std::int64_t per_ten_minutes = 17982, per_minute = 1798;
    const std::int64_t tens = count / per_ten_minutes, rest = count % per_ten_minutes;
    count += 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / per_minute));
  }
  const std::int64_t total_s = count / timebase;
  return {static_cast<int>(total_s / 3600 % 24), static_cast<int>(total_s / 60 % 60),
          static_cast<int>(total_s % 60), static_cast<int>(count % timebase), drop};
}

std::string label_text(const Label& l) {
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", l.hours, l.minutes, l.seconds, l.drop ? ';' : ':', l.frames);
}

// Halves, rounds and doubles: 5 becomes 6, while 0.4 becomes 0 and is raised to 2.
int even(double value) { return std::max(2, static_cast<int>(std::lround(value / 2.0)) * 2); }

std::string date_text(int day) { return fmt::format("2026-12-{:02}", 13 + day); }

}  // namespace demo
