// The platform layer: the one interface through which the rest of the program
// reaches facilities that differ between operating systems (preferred
// language today; keep-awake, notifications, opening files, volumes and user
// folders belong here too). Each facility is declared here once and
// implemented in one file per platform under platform/<os>/; the build picks
// the files, so shared code carries no #ifdef.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavel::platform {

// The user's most preferred language as the system spells it ("ja-JP",
// "ja_JP.UTF-8", "en"), or "" when the system names none.
//
// Linux: the first non-empty entry of LANGUAGE (a colon-separated list), else
// the first of LC_ALL, LC_MESSAGES, LANG that is set to a real locale. Empty
// values and the portable locales "C" and "POSIX" (with or without an
// encoding, "C.UTF-8") name no language and are skipped. The value is
// returned as written, trimmed of white space. Read afresh on every call, so
// a changed environment takes effect at once.
std::string preferred_language();

// The first language of `defaults read -g AppleLanguages` output, "" when it
// names none. Each line is trimmed of white space, then of '"' and ',' at both
// ends; empty lines and lines starting with '(' or ')' are skipped.
std::string first_apple_language(std::string_view defaults_output);

// Folders that may hold the program's shipped data files (its resources, such
// as data/script_sheet_v3.xlsx), most likely first; the caller takes the first
// that holds the file it wants. macOS: the bundle's Resources folder.
//
// Linux: the folder of the running executable, its parent (a build tree keeps
// data/ at its top, the executable one level down), and ../share/orvane-tavel
// beside it (an installed bin/ folder). Empty when the executable's location
// cannot be learned.
std::vector<std::filesystem::path> resource_dirs();

}  // namespace tavel::platform
