/*
 * Formats instants as UTC+9 text by adding the offset and reading the result as UTC.
 */
#include "tavel/util/clock.hpp"

#include <ctime>

namespace tavel::util {

std::string format_jst(std::chrono::system_clock::time_point when, const char* format) {
  const auto shifted = when + JST_OFFSET;
  // Rounds towards the past, so an instant before 1970 keeps its own second.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(shifted));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buf[128];
  const auto len = std::strftime(buf, sizeof buf, format, &parts);
  return std::string(buf, len);
}

std::string now_jst(const char* format) { return format_jst(std::chrono::system_clock::now(), format); }

}  // namespace tavel::util
