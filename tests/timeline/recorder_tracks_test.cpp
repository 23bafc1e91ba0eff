// The recorder WAV's tracks on the timeline: which ones the mix and all
// layouts place, where they land in each format and what they are called.
#include "tavel/timeline/recorder_tracks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_fixtures.hpp"
#include "support/testing.hpp"
#include "tavel/media/wav_header.hpp"
#include "tavel/timeline/build.hpp"
#include "tavel/timeline/fcpxml.hpp"
#include "tavel/timeline/report.hpp"
#include "tavel/timeline/xmeml.hpp"

namespace tavel::timeline {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

const timing::Rate RATE = timing::from_fps(23.976);

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::vector<std::string> csv_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + 2;
  }
  return lines;
}

// An eight-track poly WAV: the recorder named tracks 1 to 6; tracks 6 and 7
// are silent, track 8 carries sound; `measured` false leaves the peaks unknown.
media::WavInfo poly_wav(bool measured = true) {
  media::WavInfo w = fixtures::wav("/shoot/audio/T003.WAV", 8);
  w.recorder = media::RecorderNotes{};
  const char* names[] = {"MixL", "MixR", "Boom", "Lav1", "Lav2", "Lav3"};
  for (int c = 1; c <= 6; ++c) w.recorder->tracks.push_back({c, names[c - 1]});
  if (measured) w.channel_peaks = {0.5, 0.5, 0.4, 0.2, 0.1, 0.0, 1e-5, 0.05};
  return w;
}

TEST(RecorderChannels, EachLayoutPlacesItsTracks) {
  media::WavInfo unnamed_stereo = fixtures::wav("/shoot/T001.WAV", 2);
  unnamed_stereo.channel_peaks = {0.3, 0.0};
  media::WavInfo mono = fixtures::wav("/shoot/T002.WAV", 1);
  mono.channel_peaks = {0.0};
  media::WavInfo silent_poly = poly_wav();
  silent_poly.channel_peaks.assign(8, 0.0);
  struct Case {
    const char* what;
    media::WavInfo wav;
    RecorderTracks layout;
    std::vector<RecorderChannel> placed;
  };
  const std::vector<Case> cases = {
      {"mix: the first two tracks, named as the recorder named them",
       poly_wav(),
       RecorderTracks::mix,
       {{1, "MixL"}, {2, "MixR"}}},
      {"mix without iXML: unnamed, as always", unnamed_stereo, RecorderTracks::mix, {{1, ""}, {2, ""}}},
      {"mix of a mono WAV", mono, RecorderTracks::mix, {{1, ""}}},
      {"all: every track with sound, unnamed ones by number",
       poly_wav(),
       RecorderTracks::all,
       {{1, "MixL"}, {2, "MixR"}, {3, "Boom"}, {4, "Lav1"}, {5, "Lav2"}, {8, "Track 8"}}},
      {"all, peaks never measured (an older cache entry): every track",
       poly_wav(false),
       RecorderTracks::all,
       {{1, "MixL"},
        {2, "MixR"},
        {3, "Boom"},
        {4, "Lav1"},
        {5, "Lav2"},
        {6, "Lav3"},
        {7, "Track 7"},
        {8, "Track 8"}}},
      {"all: a silent second channel of a stereo WAV is left off",
       unnamed_stereo,
       RecorderTracks::all,
       {{1, "Track 1"}}},
      {"all: a WAV silent throughout keeps its first track", silent_poly, RecorderTracks::all, {{1, "MixL"}}},
      {"all of a silent mono WAV", mono, RecorderTracks::all, {{1, "Track 1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(recorder_channels(c.wav, c.layout), ElementsAreArray(c.placed));
  }
  EXPECT_EQ(parse_recorder_tracks("all"), RecorderTracks::all);
  EXPECT_EQ(parse_recorder_tracks("mix"), RecorderTracks::mix);
  EXPECT_EQ(parse_recorder_tracks("All"), std::nullopt);
  EXPECT_EQ(recorder_tracks_text(poly_wav()), "1:MixL 2:MixR 3:Boom 4:Lav1 5:Lav2 6:Lav3");
  EXPECT_EQ(recorder_tracks_text(unnamed_stereo), "");
}

// One take synced to `w`, laid out in `layout`.
std::vector<Timeline> laid_out(const media::WavInfo& w, RecorderTracks layout) {
  const std::vector<Result> results{
      fixtures::usable(fixtures::row({{"クリップ名", "A001C001"}, {"カット", "C1"}, {"テイク", "1"}}),
                       fixtures::video("/shoot/A001C001.mov"), fixtures::slate(10, 110), w, {"tc", 24, ""})};
  return lay_out(results, RATE, "S", DEFAULT_GAP, false, layout);
}

// In the xmeml each placed channel is a clip item of its own on A3 up, all of
// them linked, named after the file and the track: Premiere shows a clip
// item's name on the timeline and reads no track names from the file.
TEST(RecorderTracksXmeml, AllTracksGoOnA3UpNamedOnTheirClips) {
  std::vector<Sequence> sequences{xmeml_sequence(laid_out(poly_wav(), RecorderTracks::all).front())};
  EXPECT_EQ(sequences[0].audio_tracks, 8);
  const std::string text = xmeml_text(sequences, "S");
  const std::vector<std::string> names{"MixL", "MixR", "Boom", "Lav1", "Lav2", "Track 8"};
  const std::vector<int> channels{1, 2, 3, 4, 5, 8};
  std::vector<std::string> seen;
  for (const auto& item : sequences[0].items) {
    const auto* sound = std::get_if<Item>(&item);
    if (!sound || sound->kind != "audio" || sound->track < 3) continue;
    const auto k = static_cast<std::size_t>(sound->track - 3);
    ASSERT_LT(k, names.size());
    EXPECT_EQ(sound->channel, channels[k]);
    EXPECT_EQ(sound->name, "T003.WAV (" + names[k] + ")");
    EXPECT_EQ(sound->link_group, "wav-S-0");
    EXPECT_EQ(sound->in_, 10 + 24);
    seen.push_back(sound->name);
  }
  EXPECT_EQ(seen.size(), names.size());
  EXPECT_EQ(count(text, "PremiereTrackType=\"Mono\""), 8u);
  // Every recorder clip links to all six: six links each.
  EXPECT_EQ(count(text, "<linkclipref>"), 3u * 3u + 6u * 6u);

  // The mix layout names A3 and A4 and keeps four tracks.
  std::vector<Sequence> mix{xmeml_sequence(laid_out(poly_wav(), RecorderTracks::mix).front())};
  EXPECT_EQ(mix[0].audio_tracks, 4);
  const std::string mix_text = xmeml_text(mix, "S");
  EXPECT_THAT(mix_text, HasSubstr("<name>T003.WAV (MixL)</name>"));
  EXPECT_THAT(mix_text, HasSubstr("<name>T003.WAV (MixR)</name>"));
  EXPECT_THAT(mix_text, Not(HasSubstr("(Boom)")));
}

// In FCPXML the recording's channels take dialogue subroles named after the
// tracks, as the editor names a recorder's components; channels the layout
// leaves off are turned off. Without names nothing is added.
TEST(RecorderTracksFcpxml, NamedChannelsTakeSubrolesAndOthersAreOff) {
  const std::string all = fcpxml_text(laid_out(poly_wav(), RecorderTracks::all), "S", "1.10");
  for (const auto* expected : {"<audio-channel-source srcCh=\"1\" role=\"dialogue.MixL\"/>",
                               "<audio-channel-source srcCh=\"3\" role=\"dialogue.Boom\"/>",
                               "<audio-channel-source srcCh=\"6\" active=\"0\"/>",
                               "<audio-channel-source srcCh=\"7\" active=\"0\"/>",
                               "<audio-channel-source srcCh=\"8\" role=\"dialogue.Track 8\"/>"}) {
    EXPECT_THAT(all, HasSubstr(expected));
  }
  const std::string mix = fcpxml_text(laid_out(poly_wav(), RecorderTracks::mix), "S", "1.10");
  EXPECT_THAT(mix, HasSubstr("<audio-channel-source srcCh=\"2\" role=\"dialogue.MixR\"/>"));
  EXPECT_THAT(mix, HasSubstr("<audio-channel-source srcCh=\"3\" active=\"0\"/>"));

  media::WavInfo unnamed = fixtures::wav("/shoot/T001.WAV", 2);
  EXPECT_THAT(fcpxml_text(laid_out(unnamed, RecorderTracks::mix), "S", "1.10"),
              Not(HasSubstr("audio-channel-source")));
  // A "." would split the name into role and subrole.
  media::WavInfo dotted = unnamed;
  dotted.recorder = media::RecorderNotes{};
  dotted.recorder->tracks = {{1, "Lav.1"}};
  EXPECT_THAT(fcpxml_text(laid_out(dotted, RecorderTracks::mix), "S", "1.10"),
              HasSubstr("role=\"dialogue.Lav 1\""));
}

// report.csv gains the column only when some WAV names its tracks.
TEST(RecorderTracksReport, TheColumnFollowsTheFixedOnesOnlyWithNames) {
  const auto result = [](const media::WavInfo& w) {
    return fixtures::usable(fixtures::row({{"クリップ名", "A001C001"}}),
                            fixtures::video("/shoot/A001C001.mov"), fixtures::slate(10, 110), w,
                            {"tc", 24, ""});
  };
  const Result plain = result(fixtures::wav("/shoot/T001.WAV", 2));
  const std::string without = csv_text({plain}, RATE);
  EXPECT_THAT(without, Not(HasSubstr(std::string(RECORDER_TRACKS_COLUMN))));
  const std::string with = csv_text({plain, result(poly_wav())}, RATE);
  const auto lines = csv_lines(with);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(
      lines[0].ends_with(",notes,drift_ppm,drift_end_ms,sync_check,sync_check_offset_frames,"
                         "camera_tc_source,ltc_channel,recorder_tracks"));
  EXPECT_TRUE(lines[1].ends_with(","));  // no names: an empty cell
  EXPECT_TRUE(lines[2].ends_with(",1:MixL 2:MixR 3:Boom 4:Lav1 5:Lav2 6:Lav3"));
  // The fixed columns are the same with or without the extra one.
  EXPECT_EQ(lines[1].substr(0, lines[1].size() - 1), csv_lines(without)[1]);
}

// Real recorders' files: the names they gave their tracks reach the
// timeline. The Sound Devices and Metacorder test files were recorded with
// nothing plugged in (peaks of -79 to -98 dBFS over the whole file): the all
// layout takes them for silent and keeps the first track alone, while the
// Zoom's mix pair (-14 dBFS) carries sound.
TEST(RecorderTracksReal, RealRecordersNameTheirTracks) {
  TAVEL_REQUIRE_REALDATA(realdata);
  const struct {
    const char* file;
    std::vector<RecorderChannel> mix, all;
  } cases[] = {
      {"bwf/sounddevices_702T/A101_1.WAV", {{1, "MKH516 A"}, {2, "Boom"}}, {{1, "MKH516 A"}}},
      {"bwf/zoom_F8/Scene_1_2AG-T001_TrL_R.WAV", {{1, "Mix-L"}, {2, "Mix-R"}}, {{1, "Mix-L"}, {2, "Mix-R"}}},
      {"bwf/metacorder/Sr001-2C-01_01.WAV", {{1, "Boom"}}, {{1, "Boom"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto info = media::read_wav_header(realdata / c.file);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->channel_peaks.size(), static_cast<std::size_t>(info->channels));
    EXPECT_THAT(recorder_channels(*info, RecorderTracks::mix), ElementsAreArray(c.mix));
    EXPECT_THAT(recorder_channels(*info, RecorderTracks::all), ElementsAreArray(c.all));
    std::vector<Sequence> seq{xmeml_sequence(laid_out(*info, RecorderTracks::mix).front())};
    const std::string text = xmeml_text(seq, "S");
    const std::string file = fs::path(c.file).filename().string();
    for (const auto& track : c.mix) {
      EXPECT_THAT(text, HasSubstr("<name>" + file + " (" + track.name + ")</name>"));
    }
    EXPECT_THAT(fcpxml_text(laid_out(*info, RecorderTracks::mix), "S", "1.10"),
                HasSubstr("role=\"dialogue." + c.mix.front().name + "\""));
  }
}

}  // namespace
}  // namespace tavel::timeline
