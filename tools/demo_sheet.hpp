// The script sheet of the demo shoot: a title and a date line above
// bilingual headings, one row per take in shooting order (with the row of the
// take whose file never arrived), and a second worksheet of notes.
#pragma once

#include <filesystem>
#include <string>

#include "demo_shoot.hpp"

namespace demo {

void write_sheet(const Plan& plan, const std::filesystem::path& root);

// The clip cell of the clip's row: its key, followed by those of the clips
// the same row names ("A001C002/B001C002").
std::string clip_cell(const Plan& plan, const Clip& c);
// --multicam: the camera cell of the clip's row, empty on a row naming several.
std::string camera_cell(const Plan& plan, const Clip& c);

}  // namespace demo
