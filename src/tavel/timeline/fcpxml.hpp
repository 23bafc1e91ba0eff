// FCPXML (1.10; 1.9 for older importers, 1.11 as Final Cut Pro 10.6.6 and
// later write it) for Final Cut Pro and DaVinci Resolve: one event holding
// one project per sequence. Each take is an asset clip of the camera file on
// the primary storyline with, connected to it, the OK copy (lane 1), the band
// image (lane 2), the title as a Basic Title (lane 3) and the recorder WAV at
// its synced offset (lane -1); gaps stand between cuts and each cut's marker
// sits on its first take.
//
// Every time is an exact rational number of seconds ("1001/24000s"), made
// from whole frames of the sequence rate; nothing passes through floating
// point. A sound file's own times (its start, its length, where its clip
// starts) are whole samples of its rate, written over that rate as Final Cut
// Pro writes them ("2190940753/48000s"), and its clip has a format without a
// frame rate, so a sync between two frames stays where it is. Where the
// recorder's sound is placed, the camera's scratch sound takes a role of its
// own, which one click in the editor's roles turns off for every take.
//
// A take shot by several cameras is a multicam `media`: an `mc-angle` per
// camera in camera order (named by its letter, the camera's clip after a gap
// where it started late) and the angle "Sound" with the recorder WAV; on the
// storyline an `mc-clip` of it shows the first camera's picture and the Sound
// angle's audio, with the OK copy, band and title connected as above.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/timeline/model.hpp"
#include "tavel/timing/timecode.hpp"

namespace tavel::timeline {

// The Basic Title every title block refers to.
inline constexpr std::string_view BASIC_TITLE_UID =
    ".../Titles.localized/Bumper:Opener.localized/Basic Title.localized/Basic Title.moti";
inline constexpr std::string_view TITLE_FONT = "Hiragino Sans";
inline constexpr std::string_view TITLE_FONT_FACE = "W6";
inline constexpr int TITLE_FONT_SIZE = 50;

// Audio roles: the recorder's sound, or the camera's where nothing else plays;
// the camera's beside the recorder's.
inline constexpr std::string_view SOUND_ROLE = "dialogue";
inline constexpr std::string_view CAMERA_SOUND_ROLE = "dialogue.Camera";

// The multicam angle of a take's recorder sound.
inline constexpr std::string_view SOUND_ANGLE = "Sound";

// A time in seconds as a reduced fraction, den > 0.
struct Seconds {
  std::int64_t num = 0;
  std::int64_t den = 1;
  friend bool operator==(const Seconds&, const Seconds&) = default;
};

// `frames` whole frames of `rate`: frames × 1001/(timebase × 1000) s at NTSC
// rates, frames/timebase s otherwise.
Seconds frames_seconds(std::int64_t frames, timing::Rate rate);
// `samples` at `sample_rate` Hz.
Seconds samples_seconds(std::int64_t samples, std::int64_t sample_rate);
Seconds operator+(Seconds a, Seconds b);
// "0s", "5s", "1001/24000s".
std::string fcpx_time(Seconds t);
// `samples` at `sample_rate` Hz as Final Cut Pro writes sound times: whole
// seconds as "38541s", else the count over the rate unreduced, "172972800/48000s".
std::string fcpx_sample_time(std::int64_t samples, std::int64_t sample_rate);

// The whole file text of `timelines` (the main one first).
// `version` is one of FCPXML_VERSIONS. Throws XmlCharError for text that XML
// cannot carry.
std::string fcpxml_text(const std::vector<Timeline>& timelines, std::string_view event_name,
                        std::string_view version);

// Writes fcpxml_text to `out`, replacing any file there in one step.
void write_fcpxml(const std::vector<Timeline>& timelines, const std::filesystem::path& out,
                  std::string_view event_name, std::string_view version);

// "file:///…": the path made absolute, NFC and percent-encoded as the xmeml
// pathurl is.
std::string file_url(const std::filesystem::path& path);

}  // namespace tavel::timeline
