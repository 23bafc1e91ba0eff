// Small text helpers shared by the reports, the build and the sheet reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavel::util {

// The parts one after another with `sep` between them ("" for no parts).
inline std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace tavel::util
