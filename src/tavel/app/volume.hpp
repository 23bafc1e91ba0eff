// The volume that holds a project folder, recorded in each recent entry, and
// whether a recent project is reachable now on the same drive, so the page
// can mark it as not connected and name the drive to attach. Two drives of
// the same name are told apart by their UUIDs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tavel::app {

// (volume name, volume UUID); both empty when they cannot be read, and for a
// path that does not exist. Starts no tool: cheap enough for every redraw.
using VolumeDescription = std::pair<std::string, std::string>;
VolumeDescription describe(const std::filesystem::path& path);

using Describe = std::function<VolumeDescription(const std::filesystem::path&)>;

// True when `path` is an existing folder on the drive recorded as
// `volume_uuid`: any drive when no UUID was recorded or the current one cannot
// be read (the folder is visibly there), else exactly the recorded one.
bool connected(std::string_view path, std::string_view volume_uuid, const Describe& describe_fn = describe);

}  // namespace tavel::app
