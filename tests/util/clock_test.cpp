/*
 * Checks that a UTC time point is printed as date and time nine hours ahead, with the process time
 * zone having no effect.
 */
#include "tavel/util/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tavel::util {
namespace {

TEST(FormatJst, IsUtcPlusNineWhateverTheLocalZone) {
  // 2026-09-26 05:03:07 UTC
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 9 / 26} + std::chrono::hours{5} +
                    std::chrono::minutes{3} + std::chrono::seconds{7};
  for (const char* zone : {"UTC", "America/Los_Angeles", "Asia/Tokyo"}) {
    setenv("TZ", zone, 1);
    // Makes the C library reread TZ, so that the pass really runs under the new zone.
    tzset();
    EXPECT_EQ(format_jst(when), "2026-09-26 14:03:07") << zone;
  }
  // Crossing midnight moves the date.
  EXPECT_EQ(format_jst(when + std::chrono::hours{15}), "2026-09-27 05:03:07");
}

}  // namespace
}  // namespace tavel::util
