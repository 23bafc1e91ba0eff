// Wall-clock text in the fixed zone UTC+9, whatever the machine's own zone.
// Run logs and report times are written in this zone.
#pragma once

#include <chrono>
#include <string>

namespace tavel::util {

inline constexpr std::chrono::hours JST_OFFSET{9};

// `format` is a strftime pattern, applied to the time point shifted to UTC+9.
std::string format_jst(std::chrono::system_clock::time_point when, const char* format = "%Y-%m-%d %H:%M:%S");

// format_jst of the current time.
std::string now_jst(const char* format = "%Y-%m-%d %H:%M:%S");

}  // namespace tavel::util
