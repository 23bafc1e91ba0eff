// Memory the process may still take: the kernel's estimate for the machine
// and the headroom its memory control group (and each group above) leaves.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "tavel/platform/platform.hpp"

namespace tavel::platform {
namespace fs = std::filesystem;
namespace {

// cgroup v1 writes "no limit" as the largest page count in bytes; anything
// this large limits nothing a machine has.
constexpr std::uint64_t NO_LIMIT_FROM = std::uint64_t{1} << 60;

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\n") - first + 1);
}

std::optional<std::uint64_t> to_number(std::string_view s) {
  s = trimmed(s);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// The value after `key` on its own line of a "key value [unit]" text.
std::optional<std::uint64_t> keyed_value(std::string_view text, std::string_view key) {
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view rest(line);
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) continue;
    rest = trimmed(rest);
    if (!rest.ends_with("kB")) return to_number(rest);
    const auto kb = to_number(rest.substr(0, rest.size() - 2));
    return kb ? std::optional(*kb * 1024) : std::nullopt;
  }
  return std::nullopt;
}

// The names of one cgroup version's files.
struct Layout {
  std::string_view mount;  // below the root
  std::string_view limit;
  std::string_view usage;
  std::string_view inactive_file;  // the key in memory.stat
};
constexpr Layout V2{"sys/fs/cgroup", "memory.max", "memory.current", "inactive_file"};
constexpr Layout V1{"sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.usage_in_bytes",
                    "total_inactive_file"};

// What one group leaves: its limit less what it holds; nothing when it sets
// no limit.
std::optional<std::uint64_t> group_headroom(const fs::path& dir, const Layout& layout) {
  const auto limit_text = read_small_file(dir / layout.limit);
  if (!limit_text) return std::nullopt;
  const auto limit = to_number(*limit_text);  // "max" is no number
  if (!limit || *limit >= NO_LIMIT_FROM) return std::nullopt;
  const auto usage_text = read_small_file(dir / layout.usage);
  const std::uint64_t usage = (usage_text ? to_number(*usage_text) : std::nullopt).value_or(*limit);
  const auto stat = read_small_file(dir / "memory.stat");
  const std::uint64_t inactive = (stat ? keyed_value(*stat, layout.inactive_file) : std::nullopt).value_or(0);
  const std::uint64_t held = usage - std::min(usage, inactive);
  return *limit - std::min(*limit, held);
}

// The group's folder and its version, from /proc/self/cgroup.
std::optional<std::pair<fs::path, const Layout*>> memory_group(const fs::path& root) {
  const auto text = read_small_file(root / "proc/self/cgroup");
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string_view id = std::string_view(line).substr(0, first);
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    const Layout* layout = nullptr;
    if (id == "0" && controllers == ",,") {
      // The unified hierarchy holds the memory controller only where it is
      // mounted alone (not beside v1's, in /sys/fs/cgroup/unified).
      if (fs::exists(root / V2.mount / "cgroup.controllers")) layout = &V2;
    } else if (controllers.find(",memory,") != std::string::npos) {
      layout = &V1;
    }
    if (!layout) continue;
    const fs::path mount = root / layout->mount;
    const fs::path below = fs::path(line.substr(second + 1)).relative_path();
    std::error_code ec;
    return std::pair{!below.empty() && fs::is_directory(mount / below, ec) ? mount / below : mount, layout};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> memory_available_under(const fs::path& root) {
  const auto meminfo = read_small_file(root / "proc/meminfo");
  std::optional<std::uint64_t> least = meminfo ? keyed_value(*meminfo, "MemAvailable:") : std::nullopt;
  const auto keep_least = [&least](std::optional<std::uint64_t> bytes) {
    if (bytes && (!least || *bytes < *least)) least = bytes;
  };
  if (const auto group = memory_group(root)) {
    const auto& [dir, layout] = *group;
    const fs::path mount = root / layout->mount;
    for (fs::path at = dir;; at = at.parent_path()) {
      keep_least(group_headroom(at, *layout));
      if (at == mount || at == at.parent_path()) break;
    }
  }
  return least;
}

std::optional<std::uint64_t> memory_available() { return memory_available_under("/"); }

}  // namespace tavel::platform
