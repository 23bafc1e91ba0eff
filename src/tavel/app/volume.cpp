#include "tavel/app/volume.hpp"

#include <system_error>

#include "tavel/platform/platform.hpp"

namespace tavel::app {

VolumeDescription describe(const std::filesystem::path& path) {
  try {
    auto v = platform::volume_of(path);
    return {std::move(v.name), std::move(v.uuid)};
  } catch (...) {
    return {};
  }
}

bool connected(std::string_view path, std::string_view volume_uuid, const Describe& describe_fn) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_directory(std::filesystem::path(path), ec)) return false;
  if (volume_uuid.empty()) return true;
  const std::string now = describe_fn(std::filesystem::path(path)).second;
  // Another drive of the same name mounted at the same place is not the project's.
  return now.empty() || now == volume_uuid;
}

}  // namespace tavel::app
