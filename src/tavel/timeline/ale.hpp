// The ALE (Avid Log Exchange) log of a timeline, for Avid Media Composer:
// a tab-delimited Heading, Column and Data section with one row per camera
// clip of each take of the main sequence. Each row names the camera clip and
// its source timecode range, marks the take's in and out points, and carries
// the cut and take, the recorder's timecode and file, and the judgement and
// memos, so that an assistant can merge it into the bin and sync on the
// timecode columns.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/timeline/model.hpp"

namespace tavel::timeline {

// The columns, in order.
//  Name           cut-take ("C6-3"), or the clip name without cut or take
//  Tracks         V and one A per camera sound channel: "VA1A2"
//  Start, End     the camera clip's whole source timecode range (End exclusive),
//                 at the clip's own rate where it differs from the heading's FPS
//  Mark IN        the take's in point; Mark OUT its last frame (Avid marks are inclusive)
//  Duration       End - Start
//  Tape           the camera file's name without extension; Source File with it
//  Scene, Take    the sheet's cut and take
//  Sound TC       the recorder's timecode at the clip's first frame (Start),
//                 which Avid's AutoSync pairs with Start
//  Auxiliary TC1  the same, only when the offset came from the sound itself
//                 (waveform sync), where timecode alone did not place it
//  Soundroll      the recorder file's name without extension; Audiofile with it
//  Comments       judgement and memos joined by " / "; Judgement, Memo1, Memo2 alone
inline constexpr std::array<std::string_view, 20> ALE_COLUMNS{
    "Name",      "Tracks",      "Start",     "End",   "Mark IN",  "Mark OUT",      "Duration",
    "Tape",      "Source File", "Scene",     "Take",  "Sound TC", "Auxiliary TC1", "Soundroll",
    "Audiofile", "Comments",    "Judgement", "Memo1", "Memo2",    "Sync"};

// Appended where some take was shot by several cameras, which then has a row
// per camera clip, in camera order, named "C6-3 B":
//  Camera         the camera's letter
// and on each of those rows Auxiliary TC1 holds the recorder's timecode at
// the clip's first frame however the sound was synced, so that Avid's Group
// Clips by Auxiliary TC1 lines the cameras of a take up.
inline constexpr std::array<std::string_view, 1> ALE_MULTICAM_COLUMNS{"Camera"};

// Sync methods whose offset was found in the sound rather than in timecode.
inline constexpr std::array<std::string_view, 2> SOUND_SYNC_METHODS{"waveform", "tc_auto+xcorr"};

// "1080", "720", "NTSC", "PAL" or "CUSTOM" for a picture size.
std::string ale_video_format(int width, int height);

// The heading's FPS: "23.976", "29.97", "59.94", or the whole rate ("25").
std::string ale_fps(timing::Rate rate);

// The whole file text for the takes of `timeline`.
std::string ale_text(const Timeline& timeline);

// The note for the reports when some clip of `timeline` runs at a rate the
// heading's FPS cannot hold: its row's timecodes are at the clip's own rate.
std::optional<std::string> ale_rate_note(const Timeline& timeline);

// Writes ale_text to `out`, replacing any file there in one step.
void write_ale(const Timeline& timeline, const std::filesystem::path& out);

}  // namespace tavel::timeline
