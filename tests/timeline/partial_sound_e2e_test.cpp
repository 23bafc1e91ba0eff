// A recorder stopped before the camera, or rolled after it, through the real
// executable: a generated demo shoot whose recorder WAVs are cut short (at
// the head, with the Broadcast Wave time reference of the first sample
// kept; at the tail; at both ends). Each WAV is placed over the part of the
// take it covers, by timecode, by sound and by the automatic choice alike,
// in the xmeml, the FCPXML and the ALE; the camera sound stays whole; the
// take carries the flag audio_partial and a note of those seconds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ale_reader.hpp"
#include "outputs_reader.hpp"
#include "support/testing.hpp"
#include "tavel/media/ffbin.hpp"
#include "tavel/media/probe.hpp"
#include "tavel/media/process.hpp"

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr long long SAMPLES_PER_FRAME = 2002;  // at 48 kHz and 23.976 fps

// Keeps `length_s` seconds of the WAV from `from_s` (all that follows when
// negative), its time reference moved with its first sample.
void cut_wav(const fs::path& wav, double from_s, double length_s) {
  const media::WavInfo before = media::probe_wav(wav);
  const fs::path cut = wav.parent_path() / ("cut_" + wav.filename().string());
  std::vector<std::string> args{media::ffmpeg(),        "-v", "error",     "-y", "-ss",
                                std::to_string(from_s), "-i", wav.string()};
  if (length_s >= 0.0) args.insert(args.end(), {"-t", std::to_string(length_s)});
  args.insert(args.end(), {"-c:a", "pcm_s24le"});
  if (before.time_reference) {
    const auto moved =
        *before.time_reference + static_cast<std::int64_t>(from_s * static_cast<double>(before.sr));
    args.insert(args.end(), {"-write_bext", "1", "-metadata", "time_reference=" + std::to_string(moved)});
  }
  args.push_back(cut.string());
  const auto r = media::run(args);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  fs::rename(cut, wav);
}

TEST(PartialSoundEndToEnd, AWavCutShortIsPlacedOverThePartItCovers) {
  testing::TempDir dir;
  const fs::path project = dir / "Partial";
  const auto made = media::run({MAKE_DEMO_PROJECT, project.string(), "--clips", "3", "--size", "320x180"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const auto truth = nlohmann::json::parse(testing::read_file(project / "truth.json"));

  // The demo's three clips are placed by timecode, by sound and by the
  // automatic choice; each WAV is cut inside its take (the clips run 8 s,
  // their takes from about 1 s to 5 s).
  struct Cut {
    std::string sync_by;  // the truth's placement, which stays
    std::string method;   // what the report must say
    double from_clip_s;   // where the cut WAV starts on the clip (negative: not cut)
    double to_clip_s;     // where it ends (negative: not cut)
  };
  const std::vector<Cut> cuts{
      {"tc", "tc", 3.0, -1.0}, {"waveform", "waveform", -1.0, 4.0}, {"tc_auto", "tc_auto", 2.5, 4.5}};
  ASSERT_EQ(truth["clips"].size(), cuts.size());
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const auto& clip = truth["clips"][i];
    ASSERT_EQ(clip["sync_by"], cuts[i].sync_by);
    const double offset_s = clip["wav_offset_s"];
    const double from_s = cuts[i].from_clip_s < 0 ? 0.0 : offset_s + cuts[i].from_clip_s;
    const double length_s = cuts[i].to_clip_s < 0 ? -1.0 : offset_s + cuts[i].to_clip_s - from_s;
    cut_wav(project / clip["wav"].get<std::string>(), from_s, length_s);
    if (HasFatalFailure()) return;
  }

  media::RunOptions options;
  options.cwd = dir.path();
  options.timeout = std::chrono::seconds(300);
  const auto run = testing::run_binary(
      {"cli", "run", "--project", project.string(), "--format", "xmeml,fcpxml,ale"}, options);
  ASSERT_EQ(run.exit_status, 0) << run.err << run.out;
  const fs::path out = project / "TAVEL_TOOLS";
  const fs::path xml = out / "Partial.xml";
  const fs::path fcpxml = out / "Partial.fcpxml";
  for (const auto& file : {xml, fcpxml}) {
    const auto lint = media::run({"xmllint", "--noout", file.string()});
    EXPECT_EQ(lint.exit_status, 0) << lint.err;
  }
  if (const auto realdata = testing::realdata_dir()) {
    const auto valid = media::run({"xmllint", "--noout", "--dtdvalid",
                                   (*realdata / "interop/fcpxml/FCPXMLv1_10.dtd").string(), fcpxml.string()});
    EXPECT_EQ(valid.exit_status, 0) << valid.err;
  }

  const auto rows = testing_outputs::read_csv(testing::read_file(out / "report.csv"));
  const auto items = testing_outputs::clip_items(testing::read_file(xml));
  const std::string fcpx = testing::read_file(fcpxml);
  const auto log = testing_ale::read_ale(testing::read_file(out / "Partial.ale"));
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const auto& clip = truth["clips"][i];
    const std::string key = clip["key"];
    SCOPED_TRACE(key + " placed by " + cuts[i].method);
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.at("clip") == key; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->at("sync_method"), cuts[i].method);
    EXPECT_EQ(row->at("status"), "ok;audio_partial");
    EXPECT_THAT(row->at("notes"), HasSubstr("録音は "));
    EXPECT_THAT(row->at("notes"), ::testing::Not(HasSubstr("覆わない")));

    // The camera's picture and sound over the whole take; the WAV from the
    // frame its recording reaches to the frame it stops, its own first or
    // last frame where it was cut.
    const std::string camera = fs::path(clip["clip"].get<std::string>()).filename().string();
    const std::string wav_name = fs::path(clip["wav"].get<std::string>()).filename().string();
    std::vector<testing_outputs::Item> camera_items, wav_items;
    for (const auto& item : items) {
      if (item.name == camera) camera_items.push_back(item);
      if (item.name == wav_name) wav_items.push_back(item);
    }
    ASSERT_FALSE(camera_items.empty());
    ASSERT_EQ(wav_items.size(), 1u) << "a mono recorder on A3 alone";
    const auto& take = camera_items.front();
    for (const auto& c : camera_items) {
      EXPECT_EQ(c.start, take.start);
      EXPECT_EQ(c.end, take.end);
    }
    const auto& sound = wav_items.front();
    const media::WavInfo wav = media::probe_wav(project / clip["wav"].get<std::string>());
    // The frames its sound reaches at 23.976 and 48 kHz, the last part-frame counted.
    const long long reach = (wav.n_samples + SAMPLES_PER_FRAME - 1) / SAMPLES_PER_FRAME;
    EXPECT_EQ(sound.out - sound.in, sound.end - sound.start);
    EXPECT_LT(sound.end - sound.start, take.end - take.start);
    if (cuts[i].from_clip_s >= 0) {
      EXPECT_EQ(sound.in, 0);
      EXPECT_GT(sound.start, take.start);
    } else {
      EXPECT_EQ(sound.start, take.start);
    }
    if (cuts[i].to_clip_s >= 0) {
      EXPECT_EQ(sound.out, reach);
      EXPECT_LT(sound.end, take.end);
    } else {
      EXPECT_EQ(sound.end, take.end);
    }

    // The FCPXML's connected WAV clip starts on the recording's first sample
    // where the head was cut.
    const auto at = fcpx.find("name=\"" + wav_name + "\" start=\"");
    ASSERT_NE(at, std::string::npos);
    if (cuts[i].from_clip_s >= 0 && wav.time_reference) {
      EXPECT_EQ(fcpx.substr(at, fcpx.find('"', at + wav_name.size() + 16) - at + 1),
                "name=\"" + wav_name + "\" start=\"" + std::to_string(*wav.time_reference) + "/48000s\"");
    }

    // The ALE keeps the recorder's timecode under the clip's first frame,
    // where timecode tells it: the sound stays in sync however little of it
    // there is.
    const auto ale_row = std::find_if(log.rows.begin(), log.rows.end(), [&](const auto& cells) {
      return std::find(cells.begin(), cells.end(), camera) != cells.end();
    });
    ASSERT_NE(ale_row, log.rows.end());
    const std::size_t r = static_cast<std::size_t>(ale_row - log.rows.begin());
    EXPECT_EQ(log.value(r, "Audiofile"), wav_name);
    if (wav.time_reference) {
      EXPECT_EQ(log.value(r, "Sound TC"), clip["start_tc"].get<std::string>());
    }
  }
}

}  // namespace
}  // namespace tavel::timeline
