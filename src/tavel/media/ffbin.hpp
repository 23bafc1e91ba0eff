// Which ffmpeg and ffprobe executables run: those shipped with the packaged
// application first, then the ones on PATH.
//
// Packaged layouts, relative to the folder of the running executable:
//   ../Resources/bin        macOS bundle (Contents/MacOS -> Contents/Resources/bin)
//   ../lib/tavel-tools/bin  Linux install prefix (bin/orvane-tavel -> lib/tavel-tools/bin)
// A program run from a build folder has neither, so the bundle is never consulted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavel::media {

// Bundle folders relative to the executable's folder, tried in this order.
inline constexpr std::string_view BUNDLE_BIN_DIRS[] = {"../Resources/bin", "../lib/tavel-tools/bin"};

// The packaged application's tool folder, or nothing when running from loose sources.
std::optional<std::filesystem::path> bundled_dir();

// The same for an executable at `executable` (what bundled_dir() asks about itself).
std::optional<std::filesystem::path> bundled_dir_for(const std::filesystem::path& executable);

// The program to start for tool `name`: a regular file `name` in `bundle`,
// else the first executable `name` in the folders of `path_value` (a PATH
// text), else the bare name so that starting it fails with the system's
// not-found error.
std::string find_tool(std::string_view name, const std::optional<std::filesystem::path>& bundle,
                      std::string_view path_value);

// find_tool with bundled_dir() and this process's PATH. The first answer for
// each name is kept for the life of the process; safe from any thread.
std::string exe(std::string_view name);

inline std::string ffmpeg() { return exe("ffmpeg"); }
inline std::string ffprobe() { return exe("ffprobe"); }

}  // namespace tavel::media
