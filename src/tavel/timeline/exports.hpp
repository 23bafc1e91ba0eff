// Which timeline files a build writes: the FCP7 XML (xmeml) for Premiere Pro,
// FCPXML for Final Cut Pro and DaVinci Resolve, and an ALE for Avid Media
// Composer, in any mix. All of them sit beside each other in the output
// folder under the project's name and render the same laid-out timeline.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/timeline/recorder_tracks.hpp"

namespace tavel::timeline {

enum class ExportFormat { xmeml, fcpxml, ale };

// The names the command line and the settings use, in the order files are written.
inline constexpr std::array<std::string_view, 3> EXPORT_FORMAT_NAMES{"xmeml", "fcpxml", "ale"};
inline constexpr std::string_view DEFAULT_EXPORT_FORMATS = "xmeml";

// FCPXML versions written, oldest first: 1.10 by default, 1.9 for older
// importers, 1.11 as Final Cut Pro 10.6.6 and later write it.
inline constexpr std::array<std::string_view, 3> FCPXML_VERSIONS{"1.9", "1.10", "1.11"};
inline constexpr std::string_view DEFAULT_FCPXML_VERSION = FCPXML_VERSIONS[1];

// Whether the angles of a take shot by several cameras are joined into one
// take ("auto") or every camera clip is a take of its own ("off"), as
// `--multicam` and the settings name the choice.
inline constexpr std::string_view MULTICAM_AUTO = "auto";
inline constexpr std::string_view MULTICAM_OFF = "off";
inline constexpr std::array<std::string_view, 2> MULTICAM_MODES{MULTICAM_AUTO, MULTICAM_OFF};

// The files to write and the choices that shape what all of them hold.
struct Exports {
  std::vector<ExportFormat> formats{ExportFormat::xmeml};  // distinct, in EXPORT_FORMAT_NAMES order
  std::string fcpxml_version{DEFAULT_FCPXML_VERSION};
  RecorderTracks recorder_tracks = RecorderTracks::mix;  // the recorder WAV's tracks placed
  bool multicam = true;                                  // join the angles of a take (MULTICAM_AUTO)
};

std::string_view format_name(ExportFormat format);

// The formats of a comma-separated list such as "xmeml,fcpxml" (blanks around
// names allowed, repeats ignored), in the order files are written; nothing
// when the list is empty or names an unknown format.
std::optional<std::vector<ExportFormat>> parse_formats(std::string_view text);

// The comma-separated names of `formats`: "xmeml,fcpxml".
std::string formats_text(const std::vector<ExportFormat>& formats);

// The file of `format` beside the xmeml path (which names the project):
// Shoot.xml, Shoot.fcpxml, Shoot.ale.
std::filesystem::path export_path(const std::filesystem::path& xml_path, ExportFormat format);

// The files `exports` writes, in order.
std::vector<std::filesystem::path> export_paths(const std::filesystem::path& xml_path,
                                                const Exports& exports);

}  // namespace tavel::timeline
