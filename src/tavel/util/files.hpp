// Writing whole files so that nobody ever sees half of one: a crash, a full
// disk or a reader arriving mid-write finds the old file or the new one.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavel::util {

// Writes `bytes` to a new file beside `path` and renames it onto `path`,
// replacing any file there. The folder must exist (it is not created).
// Throws std::filesystem::filesystem_error naming `path` with the system's
// reason; the temporary file is removed then.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tavel::util
