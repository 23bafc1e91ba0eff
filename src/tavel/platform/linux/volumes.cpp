// Volumes from the kernel's mount table and the udev UUID links.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "tavel/platform/platform.hpp"

namespace tavel::platform {
namespace fs = std::filesystem;
namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescape(std::string_view s) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The length test guarantees three characters after the backslash; anything but three octal
    // digits there is copied unchanged.
    if (s[i] == '\\' && i + 4 <= s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      // For a space, \040 gives 0*64 + 4*8 + 0 = 32. The decoded character is not scanned again,
      // so an escaped backslash cannot start a new escape.
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Runs of spaces count as one separator, so no field is empty. The views borrow from the line.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    const auto end = std::min(line.find(' ', i), line.size());
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

bool parse_unsigned(std::string_view s, unsigned& value) {
  // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the sum below cannot
  // overflow.
  if (s.empty() || s.size() > 9) return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

// True when `mount_point` is `path` or one of its parents, by whole components.
bool holds(const std::string& mount_point, const std::string& path) {
  // The root needs its own case: it already ends in the slash that the last test looks for after
  // the mount point.
  if (mount_point == "/") return true;
  if (!path.starts_with(mount_point)) return false;
  // "/mnt/a" holds "/mnt/a/b" but not "/mnt/ab".
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> mounts;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    const auto f = fields(line);
    // Six fixed fields come first, then any number of optional ones up to the lone dash. With one
    // optional field the dash is at index 7, the type at 8 and the source at 9.
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 7 || dash + 2 >= f.size()) continue;
    const auto colon = f[2].find(':');
    Mount m;
    if (colon == std::string_view::npos || !parse_unsigned(f[2].substr(0, colon), m.major) ||
        !parse_unsigned(f[2].substr(colon + 1), m.minor))
      continue;
    // Unescaping waits until the line is split, or a space in a mount point would break it into
    // two fields.
    m.mount_point = unescape(f[4]);
    if (m.mount_point.empty() || m.mount_point.front() != '/') continue;
    m.fs_type = unescape(f[dash + 1]);
    m.source = unescape(f[dash + 2]);
    mounts.push_back(std::move(m));
  }
  return mounts;
}

std::optional<Mount> mount_holding(const std::vector<Mount>& mounts, const fs::path& path) {
  const std::string p = path.string();
  const Mount* best = nullptr;
  for (const auto& m : mounts) {
    if (!holds(m.mount_point, p)) continue;
    // >= : of mounts stacked on one point the last is the visible one.
    if (!best || m.mount_point.size() >= best->mount_point.size()) best = &m;
  }
  if (!best) return std::nullopt;
  // Returned as a copy, so the result stays valid when the caller passes a temporary list.
  return *best;
}

std::string uuid_of_mount(const Mount& mount, const fs::path& by_uuid_dir) {
  std::error_code ec;
  fs::path source_real;
  if (mount.source.starts_with("/")) {
    source_real = fs::canonical(mount.source, ec);
    if (ec) source_real.clear();
  }
  // The device number is compared first for each link; the resolved source path is the second way
  // to match.
  const dev_t wanted = makedev(mount.major, mount.minor);
  for (fs::directory_iterator it(by_uuid_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path link = it->path();
    struct stat st {};
    // stat follows the link to the device node. Major 0 is excluded because the kernel gives it to
    // mounts without a block device number of their own, as btrfs does; those can match only by
    // path.
    if (::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == wanted && mount.major != 0)
      return link.filename().string();
    if (!source_real.empty()) {
      // A separate error code keeps one dangling link from ending the loop, which stops when ec is
      // set.
      std::error_code ec2;
      const fs::path target = fs::canonical(link, ec2);
      if (!ec2 && target == source_real) return link.filename().string();
    }
  }
  return {};
}

Volume volume_of(const fs::path& path) {
  std::error_code ec;
  // Mount points are compared as text, so symbolic links and ".." must be resolved first.
  const fs::path real = fs::canonical(path, ec);
  if (ec) return {};
  const auto mount = mount_holding(parse_mountinfo(read_text("/proc/self/mountinfo")), real);
  if (!mount) return {};
  Volume v;
  const fs::path point(mount->mount_point);
  v.name = mount->mount_point == "/" ? "/" : point.filename().string();
  v.uuid = uuid_of_mount(*mount, "/dev/disk/by-uuid");
  return v;
}

}  // namespace tavel::platform
