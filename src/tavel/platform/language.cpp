// Parsing shared by every platform; the reading of the system setting itself
// lives in the per-platform files.
#include "tavel/platform/platform.hpp"

namespace tavel::platform {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_if(std::string_view s, bool (*drop)(char)) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string first_apple_language(std::string_view out) {
  while (!out.empty()) {
    const auto eol = out.find('\n');
    std::string_view line = out.substr(0, eol);
    out = eol == std::string_view::npos ? std::string_view{} : out.substr(eol + 1);
    line = trim_if(line, is_space);
    line = trim_if(line, [](char c) { return c == '"' || c == ','; });
    if (line.empty() || line.front() == '(' || line.front() == ')') continue;
    return std::string(line);
  }
  return {};
}

}  // namespace tavel::platform
