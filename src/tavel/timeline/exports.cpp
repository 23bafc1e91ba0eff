/*
 * Turns a text list of export format names into enum values and back, and derives each format's
 * file path from the project's xmeml path. The enum values serve as indexes into
 * EXPORT_FORMAT_NAMES, so the enumerators and that array must keep the same order: parsing, naming
 * and the order of the output files all rest on it.
 */
#include "tavel/timeline/exports.hpp"

#include <algorithm>

#include "tavel/util/strings.hpp"

namespace tavel::timeline {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view format_name(ExportFormat format) {
  return EXPORT_FORMAT_NAMES[static_cast<std::size_t>(format)];
}

// Each name found sets the flag at its table index, and the flags are then read in table order, so
// "ale, xmeml" gives {xmeml, ale}. An empty name counts as unknown, so "", "xmeml," and
// "xmeml,,ale" all give nothing.
std::optional<std::vector<ExportFormat>> parse_formats(std::string_view text) {
  std::array<bool, EXPORT_FORMAT_NAMES.size()> chosen{};
  bool any = false;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view name = trim(text.substr(0, comma));
    const auto known = std::find(EXPORT_FORMAT_NAMES.begin(), EXPORT_FORMAT_NAMES.end(), name);
    if (known == EXPORT_FORMAT_NAMES.end()) return std::nullopt;
    chosen[static_cast<std::size_t>(known - EXPORT_FORMAT_NAMES.begin())] = true;
    any = true;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  std::vector<ExportFormat> formats;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (chosen[i]) formats.push_back(static_cast<ExportFormat>(i));
  }
  return formats;
}

std::string formats_text(const std::vector<ExportFormat>& formats) {
  std::vector<std::string> names;
  for (const auto format : formats) names.emplace_back(format_name(format));
  return util::join(names, ",");
}

std::filesystem::path export_path(const std::filesystem::path& xml_path, ExportFormat format) {
  switch (format) {
    case ExportFormat::xmeml:
      return xml_path;
    case ExportFormat::fcpxml:
      return std::filesystem::path(xml_path).replace_extension(".fcpxml");
    case ExportFormat::ale:
      return std::filesystem::path(xml_path).replace_extension(".ale");
  }
  return xml_path;
}

std::vector<std::filesystem::path> export_paths(const std::filesystem::path& xml_path,
                                                const Exports& exports) {
  std::vector<std::filesystem::path> paths;
  for (const auto format : exports.formats) paths.push_back(export_path(xml_path, format));
  return paths;
}

}  // namespace tavel::timeline
