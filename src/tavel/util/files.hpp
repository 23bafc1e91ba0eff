// Writing whole files so that nobody ever sees half of one: a crash, a full
// disk or a reader arriving mid-write finds the old file or the new one.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavel::util {

// Whether the new file is forced to the disk before it replaces the old one.
enum class Flush {
  no,       // a crash of the process leaves the old file or the new one
  to_disk,  // so does a power cut, at the price of waiting for the disk
};

// Writes `bytes` to a new file beside `path` and renames it onto `path`,
// replacing any file there. The folder must exist (it is not created). The
// temporary file is named after the machine, the process and the call, so
// writers of the same path on several machines sharing a folder never share
// one: the last rename wins, whole. Throws std::filesystem::filesystem_error
// naming `path` with the system's reason; the temporary file is removed then.
void replace_file(const std::filesystem::path& path, std::string_view bytes, Flush flush = Flush::no);

}  // namespace tavel::util
