// The grouping of camera clips into takes shot by several cameras, on plain
// records: sheet rows, names, timecode ranges, sound offsets, and the notes
// on every decision that is not certain.
#include "tavel/timeline/take_groups.hpp"

#include <gtest/gtest.h>

#include "support/language.hpp"

#include <string>
#include <tuple>
#include <vector>

namespace tavel::timeline {
namespace {

// All times here are whole frames at 24 to the second, so HOUR is 86400 and a default clip of 20 s
// runs for 480 frames.
constexpr std::int64_t SECOND = 24;
constexpr std::int64_t HOUR = 3600 * SECOND;

// A camera clip of 20 s at timecode `tc` (frames) that no sheet row lists;
// an A camera's board is decided at frames 48 to 400, the others' are not.
GroupClip clip(std::string name, std::optional<std::int64_t> tc, std::int64_t duration = 20 * SECOND) {
  GroupClip c;
  // Must come before the next line, which moves `name` away.
  c.camera = camera_from_name(name);
  c.clip = std::move(name);
  c.tc = tc;
  c.duration = duration;
  // With only A decided, the table's cases take the board from A. The other cameras carry the same
  // 48 to 400 in their own frames, which after an offset is a different moment, but being
  // undecided it raises no note about disagreeing boards.
  c.board_decided = c.camera == "A";
  c.in_ = 48;
  c.out = 400;
  return c;
}

// `take` is the cut and the take joined by a line feed, as in "C1\n3", and `row` names the sheet
// row. Two clips belong together by an equal take, or by an equal row even when the take is empty.
// The camera stays the one read from the clip's name.
GroupClip listed(GroupClip c, std::string take, std::string row) {
  c.listed = true;
  c.sheet_take = std::move(take);
  c.sheet_row = std::move(row);
  return c;
}

// Offsets compare only between clips on the same WAV. The angle's offset is then the primary's
// `offset` minus its own: 100 and 112 give -12, the same sign convention as timecode.
GroupClip synced(GroupClip c, std::string wav, std::int64_t offset) {
  c.wav = std::move(wav);
  c.wav_offset = offset;
  return c;
}

// "A001+B001@-10(0,0)" for each group: primary, angles with offset, head and tail.
std::vector<std::string> shown(const std::vector<GroupClip>& clips, const Grouping& g) {
  std::vector<std::string> out;
  for (const auto& group : g.groups) {
    std::string text = clips[group.primary].clip;
    for (const auto& a : group.angles) {
      // The offset is added to a frame of the primary to get the angle's frame. Head and tail
      // count the frames of the board that the angle did not shoot. For B starting 60 frames late
      // and 240 long, A's 48 to 400 becomes -12 to 340, so 12 are absent at the head and 100 at
      // the tail.
      text += "+" + clips[a.clip].clip + "@" + std::to_string(a.offset) + "(" + std::to_string(a.head) + "," +
              std::to_string(a.tail) + ")";
    }
    // A group without angles would still show as a bare clip name, so an empty expected list means
    // that a lone clip makes no group at all.
    out.push_back(text);
  }
  return out;
}

// The clip's name is put in front because a note holds only an index, and this way the cases also
// check which clip a note is attached to.
std::vector<std::string> noted(const std::vector<GroupClip>& clips, const Grouping& g) {
  std::vector<std::string> out;
  for (const auto& n : g.notes) out.push_back(clips[n.clip].clip + ": " + n.text);
  return out;
}

// The letter counts only when a digit follows directly, so "Shot01" and a bare "A" have no camera.
// Folders before the name are passed over and lower case is raised.
TEST(CameraFromName, LeadingLetterBeforeADigit) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"A001C002", "A"}, {"b003c011", "B"}, {"DAY2/C001C004", "C"}, {"Shot01", ""}, {"A", ""}, {"", ""},
      {"7001", ""}};
  for (const auto& [name, camera] : cases) EXPECT_EQ(camera_from_name(name), camera) << name;
}

// A cell is shortened to its letter when it is one letter, or a letter followed by カメ. "Drone" is
// kept whole, and the name is consulted only for an empty cell.
TEST(CameraOf, TheSheetsCellFirstThenTheName) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"", "B001C002", "B"}, {"b", "A001C002", "B"}, {"Bカメ", "A001C002", "B"},
      {"C", "Shot1", "C"},   {"Drone", "A001C002", "Drone"}, {"", "Shot1", ""}};
  for (const auto& [cell, clip, camera] : cases) EXPECT_EQ(camera_of(cell, clip), camera) << cell << " " << clip;
}

struct Case {
  std::string what;
  std::vector<GroupClip> clips;
  std::vector<std::string> groups;
  std::vector<std::string> note_starts;  // clip and the start of its note, in order
};

class GroupTakes : public ::testing::TestWithParam<Case> {};

TEST_P(GroupTakes, GroupsOffsetsAndNotes) {
  // The expected starts are Japanese, so the language has to be set before group_takes words its
  // notes.
  const testing::Language ja("ja");
  const Case& c = GetParam();
  const Grouping g = group_takes(c.clips, SECOND);
  EXPECT_EQ(shown(c.clips, g), c.groups) << c.what;
  const auto notes = noted(c.clips, g);
  // Stops here on a different count, since the loop below indexes both lists together.
  ASSERT_EQ(notes.size(), c.note_starts.size()) << c.what << ": " << ::testing::PrintToString(notes);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // Only the start is compared, which leaves the rest of a note's wording free to change.
    EXPECT_TRUE(notes[i].starts_with(c.note_starts[i])) << c.what << ": " << notes[i];
  }
}

// Built during static initialisation, so whatever clip() calls must not depend on another source
// file's dynamically initialised globals. Two cases by numbers: in the ambiguous one B runs from
// 360 to 840 and shares 120 frames with the first A clip but 240 with the second, at 600, hence
// offset 600 - 360 = 240. In the sheet's pair with a short overlap B starts at A's frame 470,
// after the out point at 400, so it is dropped from the take and gets a second note.
const Case CASES[] = {
    {"unlisted clips overlapping in timecode: B started 10 frames late",
     {clip("A001C001", HOUR), clip("B001C001", HOUR + 10)},
     {"A001C001+B001C001@-10(0,0)"},
     {}},
    {"B started after A's in point: a gap at the head, never a shift",
     {clip("A001C001", HOUR), clip("B001C001", HOUR + 60, 10 * SECOND)},
     {"A001C001+B001C001@-60(12,100)"},
     {}},
    {"B stopped before A's out point",
     {clip("A001C001", HOUR), clip("B001C001", HOUR, 300)},
     {"A001C001+B001C001@0(0,100)"},
     {}},
    {"a clip overlapping no other stays a take of its own",
     {clip("A001C001", HOUR), clip("B001C001", HOUR + 30 * SECOND)},
     {},
     {}},
    {"the same camera twice is never one take",
     {clip("A001C001", HOUR), clip("A001C002", HOUR + 5)},
     {},
     {}},
    {"a clip without a camera letter is not grouped",
     {clip("A001C001", HOUR), clip("Shot1", HOUR)},
     {},
     {}},
    {"three cameras in camera order, whatever the clips' order",
     {clip("C001C001", HOUR + 2), clip("A001C001", HOUR), clip("B001C001", HOUR - 3)},
     {"A001C001+B001C001@3(0,0)+C001C001@-2(0,0)"},
     {}},
    {"without timecode through the same WAV: offsets to each other from the sound",
     {synced(clip("A001C001", std::nullopt), "T1.WAV", 100), synced(clip("B001C001", std::nullopt), "T1.WAV", 112)},
     {"A001C001+B001C001@-12(0,0)"},
     {}},
    {"without timecode and different WAVs: nothing joins them",
     {synced(clip("A001C001", std::nullopt), "T1.WAV", 100), synced(clip("B001C001", std::nullopt), "T2.WAV", 100)},
     {},
     {}},
    {"a mis-jammed camera: timecode and sound disagree, the sound wins with a note",
     {synced(clip("A001C001", HOUR), "T1.WAV", 500), synced(clip("B001C001", HOUR + 10), "T1.WAV", 495)},
     {"A001C001+B001C001@5(0,0)"},
     {"B001C001: カメラ B の A001C001 とのずれが TC と音で食い違う: TC -10f / 音 5f、差 15f"}},
    {"timecode and sound a frame apart agree: no note",
     {synced(clip("A001C001", HOUR), "T1.WAV", 500), synced(clip("B001C001", HOUR + 10), "T1.WAV", 511)},
     {"A001C001+B001C001@-11(0,0)"},
     {}},
    {"an overlap under a second is not trusted",
     {clip("A001C001", HOUR), clip("B001C001", HOUR + 20 * SECOND - 10)},
     {},
     {"B001C001: A001C001 と 10 フレームだけ重なるが"}},
    {"ambiguous: B overlaps two A clips, the longer overlap wins and the other is noted",
     {clip("A001C001", HOUR), clip("A001C002", HOUR + 25 * SECOND), clip("B001C001", HOUR + 15 * SECOND)},
     {"A001C002+B001C001@240(0,160)"},
     {"B001C001: A001C001 とも 120 フレーム重なるが、そのテイクにはもうカメラ A がある"}},
    {"rows of one cut and take with different cameras are one take",
     {listed(clip("A001C001", HOUR), "C1\n3", "s:2"), listed(clip("B001C001", HOUR + 4), "C1\n3", "s:3")},
     {"A001C001+B001C001@-4(0,0)"},
     {}},
    {"listed clips of different takes never join, however they overlap",
     {listed(clip("A001C001", HOUR), "C1\n3", "s:2"), listed(clip("B001C001", HOUR + 4), "C1\n4", "s:3")},
     {},
     {}},
    {"one row naming two clips, which time does not confirm",
     {listed(clip("A001C001", HOUR), "C1\n3", "s:2"), listed(clip("B001C001", HOUR + HOUR), "C1\n3", "s:2")},
     {},
     {"B001C001: 表では A001C001 と同じテイクだが、時間が重ならない"}},
    {"one row naming two clips without any common time",
     {listed(clip("A001C001", std::nullopt), "", "s:2"), listed(clip("B001C001", std::nullopt), "", "s:2")},
     {},
     {"B001C001: 表では A001C001 と同じテイクだが、TC も同じ WAV への同期も無く"}},
    {"the sheet's pair with a short overlap is kept, with a note",
     {listed(clip("A001C001", HOUR), "C1\n3", "s:2"), listed(clip("B001C001", HOUR + 20 * SECOND - 10), "C1\n3", "s:3")},
     {},
     {"B001C001: A001C001 との重なりが 10 フレームしかない", "B001C001: A001C001 のテイク（イン〜アウト）を撮っていない"}},
    {"an unlisted B joins the listed A take, which stays the take's own camera",
     {clip("B001C001", HOUR + 2), listed(clip("A001C001", HOUR), "C1\n3", "s:2")},
     {"A001C001+B001C001@-2(0,0)"},
     {}},
};

// The tests are numbered rather than named, so the messages print `what`. The prefix also keeps
// this suite apart from the plain GroupTakes tests below, as GoogleTest refuses one suite with two
// fixture classes.
INSTANTIATE_TEST_SUITE_P(Table, GroupTakes, ::testing::ValuesIn(CASES));

TEST(GroupTakes, UndecidedBoardTakesTheOtherAnglesBoard) {
  GroupClip a = listed(clip("A001C001", HOUR), "C1\n3", "s:2");
  a.board_decided = false;
  // An undecided clip spans its whole length, 0 to 480, so a result of 58 to 410 can only come
  // from B.
  a.in_ = 0;
  a.out = a.duration;
  GroupClip b = clip("B001C001", HOUR + 10);  // its board at 48..400 is A's 58..410
  b.board_decided = true;
  const std::vector<GroupClip> clips{a, b};
  const Grouping g = group_takes(clips, SECOND);
  ASSERT_EQ(g.groups.size(), 1u);
  // Lending its board does not make B the primary. The group's in and out are in the primary's
  // frames: B's offset is -10, so its 48 is A's 48 + 10 = 58.
  EXPECT_EQ(g.groups[0].primary, 0u);
  EXPECT_EQ(g.groups[0].in_, 58);
  EXPECT_EQ(g.groups[0].out, 410);
  ASSERT_EQ(g.notes.size(), 1u);
  EXPECT_TRUE(g.notes[0].text.find("B001C001") != std::string::npos) << g.notes[0].text;
}

TEST(GroupTakes, NotesFollowTheLanguage) {
  const testing::Language en("en");
  const std::vector<GroupClip> clips{synced(clip("A001C001", HOUR), "T1.WAV", 500),
                                     synced(clip("B001C001", HOUR + 10), "T1.WAV", 495)};
  const Grouping g = group_takes(clips, SECOND);
  ASSERT_EQ(g.notes.size(), 1u);
  // The one place where a note is compared whole. The clips are those of the table's mis-jammed
  // case: -10 by timecode, 500 - 495 = 5 by sound, 15 apart.
  EXPECT_EQ(g.notes[0].text,
            "Camera B's offset to A001C001 differs between timecode and sound: timecode -10f / sound 5f, 15f "
            "apart (drift since the jam or a mis-jammed camera); the sound's is used");
}

TEST(GroupTakes, BoardsThatDisagreeAreNoted) {
  GroupClip b = clip("B001C001", HOUR);
  // Both boards have to be decided for them to disagree. The equal timecodes make the offset 0, so
  // the in points compare directly, 60 against 48, while the out points match at 400.
  b.board_decided = true;
  b.in_ = 60;  // 12 frames after A's board on the same moment
  const std::vector<GroupClip> clips{clip("A001C001", HOUR), b};
  const Grouping g = group_takes(clips, SECOND);
  ASSERT_EQ(g.groups.size(), 1u);
  EXPECT_EQ(g.groups[0].in_, 48);
  ASSERT_EQ(g.notes.size(), 1u);
  // The primary's board is kept, and the note goes to the angle that differs from it.
  EXPECT_EQ(g.notes[0].clip, 1u);
  EXPECT_TRUE(g.notes[0].text.find("12f") != std::string::npos) << g.notes[0].text;
}

}  // namespace
}  // namespace tavel::timeline
