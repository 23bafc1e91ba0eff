#include "tavel/util/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tavel::util {
namespace {

// The home folder from the password database; getpwnam_r/getpwuid_r because
// the window's runner may resolve paths on a background thread.
std::string home_from_passwd(const std::string* user) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = user ? getpwnam_r(user->c_str(), &entry, buffer.data(), buffer.size(), &found)
                      : getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return {};
  return found->pw_dir;
}

}  // namespace

fs::path expand_user(std::string_view text) {
  if (text.empty() || text.front() != '~') return fs::path(text);
  const std::size_t slash = text.find('/');
  const std::string_view user =
      text.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  std::string home;
  if (user.empty()) {
    const char* env = std::getenv("HOME");
    home = (env && *env) ? std::string(env) : home_from_passwd(nullptr);
  } else {
    const std::string name(user);
    home = home_from_passwd(&name);
  }
  if (home.empty()) return fs::path(text);
  if (slash == std::string_view::npos) return fs::path(home);
  // Joining as text keeps "~/" from turning into an empty last component.
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home == "/") home.clear();
  return fs::path(home + std::string(text.substr(slash)));
}

fs::path resolve_path(std::string_view text) {
  std::error_code ec;
  fs::path path = expand_user(text);
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  // "x/" names the folder x; keep one spelling so that names and comparisons agree.
  while (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

}  // namespace tavel::util
