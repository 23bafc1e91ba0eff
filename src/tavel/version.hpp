// The program's identity, shown by the self-test, the window and bug reports.
#pragma once

#include <string_view>

namespace tavel {

inline constexpr std::string_view VERSION = "1.0.1";
inline constexpr std::string_view RELEASE_DATE = "2026-09-26";  // ISO date of this version

}  // namespace tavel
