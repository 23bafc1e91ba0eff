/*
 * Finds the executable for a tool name and remembers the answer. exe looks in g_tools first; on a
 * miss it gives find_tool the bundle folder, worked out from the program's own location, and PATH,
 * then stores the result. The file tests take an error code, so a path that cannot be examined
 * counts as absent instead of throwing.
 */
#include "tavel/media/ffbin.hpp"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace tavel::media {
namespace {

std::mutex g_tools_mutex;
std::map<std::string, std::string, std::less<>> g_tools;  // guarded by g_tools_mutex

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// access can grant X_OK on a folder too, so the regular file test is needed.
bool is_executable_file(const fs::path& path) {
  return regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

// The running program's own file. Linux names it in /proc; other systems
// would ask their loader here.
std::optional<fs::path> executable_path() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace

std::optional<fs::path> bundled_dir_for(const fs::path& executable) {
  const fs::path here = executable.parent_path();
  for (const auto relative : BUNDLE_BIN_DIRS) {
    std::error_code ec;
    // From /opt/x/bin the second entry gives /opt/x/lib/tavel-tools/bin; the ".." is resolved in
    // the text, without following links.
    const fs::path candidate = (here / relative).lexically_normal();
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> bundled_dir() {
  const auto self = executable_path();
  if (!self) return std::nullopt;
  return bundled_dir_for(*self);
}

std::string find_tool(std::string_view name, const std::optional<fs::path>& bundle,
                      std::string_view path_value) {
  if (bundle) {
    const fs::path candidate = *bundle / name;
    if (regular_file(candidate)) return candidate.string();
  }
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    const std::string_view dir = path_value.substr(start, end - start);
    // An empty PATH entry, as in "/usr/bin::/opt", is skipped and not read as the current folder.
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / name;
      if (is_executable_file(candidate)) return candidate.string();
    }
    start = end + 1;
  }
  return std::string(name);
}

std::string exe(std::string_view name) {
  {
    std::lock_guard lock(g_tools_mutex);
    if (const auto it = g_tools.find(name); it != g_tools.end()) return it->second;
  }
  // Looked up outside the lock: two first calls may both search, and both
  // reach the same answer.
  const char* path_value = std::getenv("PATH");
  std::string found = find_tool(name, bundled_dir(), path_value ? path_value : "");
  std::lock_guard lock(g_tools_mutex);
  // emplace keeps an entry that another thread stored meanwhile, so callers get the same text; it
  // is copied out while the lock is held.
  return g_tools.emplace(std::string(name), std::move(found)).first->second;
}

}  // namespace tavel::media
