// report.html: the report to look at. Beside report.md every build writes a
// page that opens offline in any browser: the project and its settings,
// counts by status, every problem and the project's notes first, then one block per take in
// timeline order with its facts, the thumbnails of its in point, of the
// moment the board left and of its out point, the judge's scores along the
// head and tail scans, and the camera sound beside the placed WAV around the
// first clap. The thumbnails come from the cache entries (the build decodes
// nothing) and are written as files into a folder beside the page. Texts
// follow the current language; a little script filters the blocks.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/timeline/build.hpp"
#include "tavel/timeline/report.hpp"

namespace tavel::timeline {

inline constexpr std::string_view HTML_NAME = "report.html";
// The folder beside report.html that holds its pictures.
inline constexpr std::string_view HTML_DIRNAME = "report";

// A result has a problem when any status token is not "ok" or it carries notes.
bool has_problem(const Result& result);

// Picture file names (relative to the page) by result index and thumbnail kind.
using PictureNames = std::map<std::size_t, std::map<std::string, std::string, std::less<>>>;

// report.html's whole text in the current language; `project` is the name
// shown at the top, `pictures` the thumbnail files already written.
std::string html_text(const std::vector<Result>& results, const ReportContext& context,
                      std::string_view project, const PictureNames& pictures);

// Writes the thumbnails of the cache entries into out/HTML_DIRNAME, beside
// the earlier page's pictures, and returns their names.
PictureNames write_pictures(const std::vector<Result>& results, const std::filesystem::path& out);

// Writes out/report/ and out/report.html, replacing earlier ones, then
// removes the pictures the new page does not show; returns the page's path.
std::filesystem::path write_html_report(const std::vector<Result>& results, const std::filesystem::path& out,
                                        const ReportContext& context);

}  // namespace tavel::timeline
