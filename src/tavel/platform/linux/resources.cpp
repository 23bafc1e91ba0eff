// Resource folders located from the running executable.
#include <system_error>

#include "tavel/platform/platform.hpp"

namespace tavel::platform {

std::vector<std::filesystem::path> resource_dirs() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  const auto dir = exe.parent_path();
  return {dir, dir.parent_path(), dir.parent_path() / "share" / "orvane-tavel"};
}

}  // namespace tavel::platform
