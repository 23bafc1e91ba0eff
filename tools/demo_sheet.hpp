// The script sheet of the demo shoot: a title and a date line above
// bilingual headings, one row per take in shooting order (with the row of the
// take whose file never arrived), and a second worksheet of notes.
#pragma once

#include <filesystem>

#include "demo_shoot.hpp"

namespace demo {

void write_sheet(const Plan& plan, const std::filesystem::path& root);

}  // namespace demo
