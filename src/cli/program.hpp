// Where the running program lives, for files kept beside it.
#pragma once

#include <filesystem>
#include <optional>

namespace tavel::cli {

// The absolute path of the running executable, or nothing when the system
// does not tell.
std::optional<std::filesystem::path> program_file();

}  // namespace tavel::cli
