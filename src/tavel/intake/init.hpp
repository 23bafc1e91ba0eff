// Project template: the `init` command's new project folder with the classic
// subfolders and a blank script sheet copied from the template that ships
// with the program. It never overwrites anything that is already there.
#pragma once

#include <filesystem>
#include <string_view>

#include "tavel/util/log.hpp"

namespace tavel::intake {

// Created in this order: camera clips, recorder WAVs, script sheets.
inline constexpr std::string_view SUBDIRS[] = {"rushes", "audio", "sheet"};
inline constexpr std::string_view TEMPLATE_NAME = "script_sheet_v3.xlsx";
// How the user starts this program's command line.
inline constexpr std::string_view CLI_INVOCATION = "orvane-tavel cli";

// data/script_sheet_v3.xlsx in the first of the program's resource folders
// that holds it; when none does, where the first folder would hold it.
std::filesystem::path template_resource();

// Prepares `project_dir` (a leading ~ expanded, made absolute, links
// resolved), logs what it did and the next steps, and returns the folder.
// `from_app` words the last step for the window. Throws StopError when the
// template is missing or the file system refuses.
std::filesystem::path init_project(std::string_view project_dir, const Log& log, bool from_app = false);
// The same with an explicit template file.
std::filesystem::path init_project(std::string_view project_dir, const Log& log, bool from_app,
                                   const std::filesystem::path& template_file);

}  // namespace tavel::intake
