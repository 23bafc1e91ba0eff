// Hand-made build inputs: results as collect would return them, cache
// records saved into a project's cache folder, and small script sheets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavel/analysis/cache.hpp"
#include "tavel/timeline/build.hpp"
#include "tavel/timing/timecode.hpp"

namespace tavel::timeline::fixtures {

// A sheet row with the given column values (canonical names).
intake::Row row(std::map<std::string, std::string, std::less<>> values, std::int64_t excel_row = 0,
                std::string sheet = "shoot.xlsx");

// A camera clip of 1920x1080 at 23.976 with `channels` channels of sound.
media::VideoInfo video(std::filesystem::path path, std::int64_t frames = 480, int channels = 2,
                       std::optional<std::string> timecode = "01:00:00:00");

// The clip shot at `rate` instead.
media::VideoInfo at_rate(media::VideoInfo v, timing::Rate rate);

media::WavInfo wav(std::filesystem::path path, int channels = 2,
                   std::optional<std::int64_t> time_reference = 0);

analysis::SlateResult slate(std::int64_t in, std::int64_t out, std::string method = "edge");

// A usable result with a cache record (analyzer "edge:0.565:1:1").
Result usable(intake::Row row, media::VideoInfo v, analysis::SlateResult s,
              std::optional<media::WavInfo> w = std::nullopt,
              analysis::SyncRecord sync = {"none", std::nullopt, ""});

// A result with a title of `lines` and its band image in /shoot/TAVEL_TOOLS/titles.
Result titled(Result r, std::vector<std::string> lines, double advance);

// The track rules on four takes of two cuts (and one clip no sheet lists):
//  - C6 take 3, OK: four-channel camera (only two placed), mono WAV synced by
//    timecode (A3 alone, shifted by the offset), band and three-line text;
//  - C6 take 4, NG: stereo WAV synced by waveform on A3/A4 in their own link
//    group; the camera's file is the same as take 3's T001 in another folder;
//  - C7 take 1, OK: camera without sound, sync "unsynced" (no WAV placed);
//  - a clip no sheet lists: no title, so neither band nor text.
std::vector<Result> placement_results();

// One worksheet "SCRIPT" with the heading row and `rows` (one text per
// heading, empty texts left blank).
void write_sheet(const std::filesystem::path& path, const std::vector<std::string>& headings,
                 const std::vector<std::vector<std::string>>& rows);

}  // namespace tavel::timeline::fixtures
