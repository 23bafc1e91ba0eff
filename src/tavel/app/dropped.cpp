/*
 * Resolves drop input to a project folder in two stages: the paths carried by the event are tried
 * in list order, and the drag record is read only when none of them gives a folder. Both stages
 * pass each path text to as_project, and the first one that resolves wins.
 */
#include "tavel/app/dropped.hpp"

#include <string>
#include <system_error>

#include "tavel/util/paths.hpp"

namespace tavel::app {
namespace fs = std::filesystem;
using nlohmann::json;

std::optional<fs::path> as_project(std::optional<std::string_view> path) {
  if (!path || path->empty()) return std::nullopt;
  std::error_code ec;
  const fs::path expanded = util::expand_user(*path);
  // The error_code overloads turn a failed lookup into false instead of an exception.
  if (fs::is_directory(expanded, ec)) return util::resolve_path(expanded.string());
  // A file stands for its folder: /a/b/clip.wav gives /a/b.
  if (fs::exists(expanded, ec)) return util::resolve_path(expanded.parent_path().string());
  return std::nullopt;
}

std::optional<fs::path> from_drop_event(const json* event, const DragRecord& drag_record) {
  const json* files = nullptr;
  if (event && event->is_object()) {
    const auto transfer = event->find("dataTransfer");
    if (transfer != event->end() && transfer->is_object()) {
      const auto list = transfer->find("files");
      if (list != transfer->end() && list->is_array()) files = &*list;
    }
  }
  if (files) {
    for (const auto& entry : *files) {
      if (!entry.is_object()) continue;
      const auto full = entry.find(FULL_PATH_KEY);
      if (full == entry.end() || !full->is_string()) continue;
      if (auto folder = as_project(full->get_ref<const std::string&>())) return folder;
    }
  }
  return from_internal_state(drag_record);
}

std::optional<fs::path> from_internal_state(const DragRecord& drag_record) {
  if (!drag_record) return std::nullopt;
  std::optional<std::vector<json>> items;
  try {
    items = drag_record();
  } catch (...) {
    return std::nullopt;
  }
  if (!items) return std::nullopt;
  for (auto it = items->rbegin(); it != items->rend(); ++it) {
    const json* candidate = &*it;
    if (it->is_array()) {
      if (it->size() < 2) continue;
      // In a pair the path is the second element. A shorter array is skipped, so an older item can
      // still give the folder.
      candidate = &(*it)[1];
    }
    if (!candidate->is_string()) continue;
    if (auto folder = as_project(candidate->get_ref<const std::string&>())) return folder;
  }
  return std::nullopt;
}

}  // namespace tavel::app
