/*
 * Checks how a recorder's own notes are read, first by parse_ixml on documents written inline and
 * then by read_wav_header on real recordings, where the same notes arrive in the header's optional
 * recorder field. The inline documents fix which elements count, how text is trimmed, how tracks
 * find their place, and which inputs give no notes at all.
 */
#include "tavel/media/ixml.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tavel/media/wav_header.hpp"
#include "support/testing.hpp"

namespace tavel::media {
namespace {

using ::testing::ElementsAre;

TEST(Ixml, ReadsTheTakeTheCircleTheNoteAndTheTracks) {
  // The padding after the root, 300 spaces and 40 NUL bytes, must not spoil the parse. Lav1
  // carries channel index 3 and interleave index 2 and is expected at 2, so the interleave index
  // wins; Lav2 has no interleave index and falls back to its channel index 4.
  const std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<BWFXML>
  <SCENE> 12A </SCENE><TAKE>003</TAKE><CIRCLED>TRUE</CIRCLED>
  <NOTE>plane overhead</NOTE>
  <SPEED><NOTE>not the take's note</NOTE></SPEED>
  <TRACK_LIST>
    <TRACK><CHANNEL_INDEX>3</CHANNEL_INDEX><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME>Lav1</NAME></TRACK>
    <TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>Boom</NAME></TRACK>
    <TRACK><CHANNEL_INDEX>4</CHANNEL_INDEX><NAME>Lav2</NAME></TRACK>
    <TRACK><INTERLEAVE_INDEX>5</INTERLEAVE_INDEX><NAME></NAME></TRACK>
    <TRACK><INTERLEAVE_INDEX>x</INTERLEAVE_INDEX><NAME>NoPlace</NAME></TRACK>
  </TRACK_LIST>
</BWFXML>)" + std::string(300, ' ') + std::string(40, '\0');
  const auto notes = parse_ixml(doc);
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ(notes->scene, "12A");
  EXPECT_EQ(notes->take, "003");
  // The NOTE nested inside SPEED comes later in the document and must neither replace nor extend
  // the one directly under the root.
  EXPECT_EQ(notes->note, "plane overhead");
  EXPECT_EQ(notes->circled, true);
  // In channel order; a track without a name or a place is not one we can show.
  EXPECT_THAT(notes->tracks, ElementsAre(RecorderTrack{1, "Boom"}, RecorderTrack{2, "Lav1"},
                                         RecorderTrack{4, "Lav2"}));
}

TEST(Ixml, AnythingElseSaysNothing) {
  const std::string deep = std::string(300, '<') + "a>";
  const struct {
    const char* what;
    std::string doc;
  } cases[] = {
      {"empty", ""},
      {"padding only", std::string(64, '\0')},
      {"another root", "<OTHER><SCENE>1</SCENE></OTHER>"},
      {"not XML", "SCENE=1 TAKE=2"},
      {"cut short", "<BWFXML><SCENE>1</SCE"},
      {"nothing we keep", "<BWFXML><IXML_VERSION>1.5</IXML_VERSION><CIRCLED>maybe</CIRCLED></BWFXML>"},
      {"an entity bomb",
       "<!DOCTYPE BWFXML [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
       "<BWFXML><NOTE>&b;</NOTE></BWFXML>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The answer is no notes, not a set of empty ones. CIRCLED holding "maybe" counts as unset, so
    // a well-formed document with the right root can still say nothing.
    EXPECT_FALSE(parse_ixml(c.doc).has_value());
  }
}

TEST(Ixml, RealRecordersNotesComeWithTheirHeader) {
  TAVEL_REQUIRE_REALDATA(realdata);
  const struct {
    const char* file;
    const char* scene;
    const char* take;
    const char* note;
    // Unset means the recorder did not say, which the cases keep apart from an explicit false.
    std::optional<bool> circled;
    std::vector<RecorderTrack> tracks;
  } cases[] = {
      {"bwf/sounddevices_702T/A101_1.WAV", "A101", "1", "", std::nullopt, {{1, "MKH516 A"}, {2, "Boom"}}},
      {"bwf/sounddevices_702T/A101_1_2.WAV", "A101", "1", "", std::nullopt, {{1, "Boom"}}},
      {"bwf/zoom_F8/Scene_1_2AG-T001_TrL_R.WAV", "Scene_1_2AG", "001", "Test 01 wavinfo", false,
       {{1, "Mix-L"}, {2, "Mix-R"}}},
      {"bwf/metacorder/Sr001-2C-01_01.WAV", "2C", "01", "Tail Slate Cloth noise", false, {{1, "Boom"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto info = read_wav_header(realdata / c.file);
    ASSERT_TRUE(info.has_value());
    ASSERT_TRUE(info->recorder.has_value());
    EXPECT_EQ(info->recorder->scene, c.scene);
    EXPECT_EQ(info->recorder->take, c.take);
    EXPECT_EQ(info->recorder->note, c.note);
    EXPECT_EQ(info->recorder->circled, c.circled);
    EXPECT_EQ(info->recorder->tracks, c.tracks);
  }
  // A recorder that writes no iXML leaves the notes out.
  const auto h4n = read_wav_header(realdata / "bwf/zoom_H4n/STE-000.wav");
  // The header itself must be readable, or the missing notes below would prove nothing.
  ASSERT_TRUE(h4n.has_value());
  EXPECT_FALSE(h4n->recorder.has_value());
}

}  // namespace
}  // namespace tavel::media
