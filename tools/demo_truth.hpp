// truth.json of the demo shoot: per clip, when the board really leaves and
// enters, where the camera's first sample falls on its WAV, and which WAV
// that is, so end-to-end tests can compare the analysis with it; per WAV,
// where it truly starts; and the list of files written. A shoot of several
// cameras adds each clip's camera and take group with its true offset
// against the group's A clip, and the take groups.
#pragma once

#include <nlohmann/json.hpp>

#include "demo_shoot.hpp"

namespace demo {

// With "complete": false (write_shoot completes it).
nlohmann::ordered_json truth_json(const Plan& plan);

}  // namespace demo
