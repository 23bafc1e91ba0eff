// User folders after the XDG base-directory and user-dirs conventions.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tavel/platform/platform.hpp"

namespace tavel::platform {
namespace fs = std::filesystem;
namespace {

// The result is a view into the caller's buffer, so it must not outlive that text.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The user-dirs.dirs file is written by a shell-quoting tool: the value is
// in double quotes, with backslash escapes.
std::string unquote(std::string_view value) {
  // The size test comes first because a lone quote is both front and back, and the substr below
  // needs two characters to drop.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The backslash is skipped and the next character kept as it is, so a\"b becomes a"b. A
    // backslash at the very end has nothing to escape and stays.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A missing file, a missing key and a folder switched off by pointing it at home all give no
// entry, and so all end at the fallback under home.
fs::path user_dir(std::string_view key, std::string_view fallback) {
  const fs::path home = home_dir();
  if (auto dir = user_dir_entry(read_text(support_dir() / "user-dirs.dirs"), key, home)) return *dir;
  return home / fallback;
}

}  // namespace

fs::path home_dir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path support_dir() {
  // A relative XDG_CONFIG_HOME is invalid by the convention and must be ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return config;
  return home_dir() / ".config";
}

fs::path desktop_dir() { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }
fs::path downloads_dir() { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }

std::optional<fs::path> user_dir_entry(std::string_view text, std::string_view key, const fs::path& home) {
  std::optional<fs::path> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    // A last line without a newline is still parsed: find gives npos, the line takes the rest, and
    // the emptied text ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
    const std::string value = unquote(trim(line.substr(eq + 1)));
    fs::path dir;
    if (value == "$HOME" || value == "$HOME/") {
      dir = home;
    } else if (value.starts_with("$HOME/")) {
      // Six characters drop the slash along with $HOME, since appending an absolute path would
      // replace home instead of extending it.
      dir = home / value.substr(6);
    } else if (value.starts_with("/")) {
      dir = value;
    } else {
      continue;
    }
    dir = dir.lexically_normal();
    // Normalizing keeps a trailing slash, which shows as an empty filename: "/data/Desk/" becomes
    // "/data/Desk" here, so that both spellings give the same path.
    if (!dir.empty() && dir.filename().empty()) dir = dir.parent_path();
    // A later line of the same key wins, as when the shell sources the file.
    found = dir == home.lexically_normal() ? std::nullopt : std::optional<fs::path>(dir);
  }
  return found;
}

}  // namespace tavel::platform
