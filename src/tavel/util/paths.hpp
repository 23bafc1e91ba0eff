// Turning paths typed by the user (command-line options, settings, dropped
// folders) into the absolute, link-free paths the stages work with.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavel::util {

// A leading "~" or "~/..." becomes the home folder ($HOME, else the password
// database); "~name/..." becomes that user's home. Anything else, and a "~"
// whose home cannot be found, comes back unchanged.
std::filesystem::path expand_user(std::string_view text);

// expand_user, made absolute against the working folder, with symbolic links
// resolved as far as the path exists; the part that does not exist yet is
// normalised lexically. Never fails and carries no trailing separator.
std::filesystem::path resolve_path(std::string_view text);

}  // namespace tavel::util
