#include "cli/program.hpp"

#include <system_error>

namespace tavel::cli {

std::optional<std::filesystem::path> program_file() {
  // Linux names the running executable here; links on the way are resolved.
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace tavel::cli
