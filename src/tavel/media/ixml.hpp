// What a sound recorder wrote about a take into its file's iXML chunk: the
// scene and take the sound mixer typed, whether the take was circled, the
// mixer's note and the name of each recorded track.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavel::media {

// One track of a recording: its position among the file's channels (1 for
// the first) and the name the recorder gave it ("Boom", "Lav1", "MixL").
struct RecorderTrack {
  std::int64_t channel = 0;
  std::string name;

  friend bool operator==(const RecorderTrack&, const RecorderTrack&) = default;
};

// Empty texts stand for fields the recorder left out or left blank.
struct RecorderNotes {
  std::string scene;
  std::string take;
  std::string note;
  std::optional<bool> circled;
  std::vector<RecorderTrack> tracks;  // in channel order, named tracks only

  friend bool operator==(const RecorderNotes&, const RecorderNotes&) = default;
};

// A chunk larger than this is not a recorder's metadata (real ones hold a few
// kilobytes, padding included) and is not read.
inline constexpr std::uint64_t MAX_IXML_BYTES = std::uint64_t{1} << 20;

// The notes of an iXML document (a BWFXML root), or nothing when the text is
// not one or says nothing we keep. Trailing padding (spaces, NULs) is allowed,
// as recorders reserve room for later edits. Texts are trimmed.
std::optional<RecorderNotes> parse_ixml(std::string_view document);

}  // namespace tavel::media
