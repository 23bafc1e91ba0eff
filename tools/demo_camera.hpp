// A camera clip of the demo shoot: its picture (demo_scene.hpp), its sound,
// the scene from across the set with the camera's own hiss, and on its
// second channel the LTC box's feed when it has one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "demo_shoot.hpp"

namespace demo {

// Writes the clip at w x h under `root`, hearing `scene`: scene_sound of
// the clip, or of the take's A clip for another camera's (demo_sound.hpp).
void write_clip(const Clip& c, const std::vector<float>& scene, int w, int h,
                const std::filesystem::path& root);

}  // namespace demo
