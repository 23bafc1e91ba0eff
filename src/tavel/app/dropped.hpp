// Turning what the user gave (a chosen folder, a dropped folder, a file
// dropped from inside a folder, or the window shell's drop event) into the
// project folder to open. Nothing here raises: unusable input gives nothing,
// and the caller tells the user to choose the folder or drop one file from it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavel::app {

// Member of a dropped entry in which the window shell puts the item's full
// path on disk (it may leave it out for a dropped folder).
inline constexpr std::string_view FULL_PATH_KEY = "fullPath";

// The shell's own record of the last drag, read and emptied in one step:
// items newest last, each a path text or a [name, path] pair. Nothing when
// the record cannot be read (its form is the shell's and may change).
using DragRecord = std::function<std::optional<std::vector<nlohmann::json>>()>;

// An existing folder (made absolute, links resolved, ~ expanded), or the
// folder holding an existing file; nothing for anything else.
std::optional<std::filesystem::path> as_project(std::optional<std::string_view> path);

// The first entry of event.dataTransfer.files whose full path gives a
// project folder; else whatever the drag record gives.
std::optional<std::filesystem::path> from_drop_event(const nlohmann::json* event,
                                                     const DragRecord& drag_record);

// The newest item of the drag record that gives a project folder. The record
// is emptied by reading it, so a later drop never sees these paths again.
std::optional<std::filesystem::path> from_internal_state(const DragRecord& drag_record);

}  // namespace tavel::app
