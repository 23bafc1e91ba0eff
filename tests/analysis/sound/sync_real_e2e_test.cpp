// Sync on real recordings, through the real executable: public recording
// pairs whose offsets are known (see realdata/sync/SOURCES.md), wrapped into
// one small shoot. A camera clip is either a real camera file as it is, or a
// recording muxed beside a still picture; a recorder WAV is the other
// recording decoded to 48 kHz, with a Broadcast Wave time reference where
// timecode is to place it (right, or set wrong by a mis-jam). Where the
// sound places a WAV it must be on the right frame, over the part of the
// take the WAV covers; where the product declines, it must decline with the
// note that says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "intake/xlsx_fixtures.hpp"
#include "support/testing.hpp"
#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/sound/coverage.hpp"
#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/sound/sync_check.hpp"
#include "tavel/media/ffbin.hpp"
#include "tavel/media/process.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {
namespace {

using testing::TempDir;

constexpr double FPS = 24000.0 / 1001.0;
constexpr std::int64_t SAMPLES_PER_FRAME = 2002;  // at 48 kHz and 23.976 fps
// How well the offsets of these pairs are known.
constexpr double TRUTH_TOLERANCE_S = 0.015;
constexpr int CLIP_MAX_S = 30;

// The frames an offset of `seconds` (known to TRUTH_TOLERANCE_S) may round to.
std::set<std::int64_t> right_frames(double seconds) {
  std::set<std::int64_t> out;
  for (double s : {seconds - TRUTH_TOLERANCE_S, seconds, seconds + TRUTH_TOLERANCE_S})
    out.insert(std::llround(s * FPS));
  return out;
}

std::string frames_text(const std::set<std::int64_t>& frames) {
  std::string out;
  for (auto f : frames) out += (out.empty() ? "" : " or ") + std::to_string(f);
  return out;
}

void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {media::ffmpeg(), "-v", "error", "-y"});
  const auto r = media::run(args);
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

// A clip whose sound is `sound` (a file, or the audio of one), beside a still
// grey picture, with a start timecode when one is given. The sound is kept
// lossless, so the clip holds the recording as it was; the camera stops
// after `max_s` (by default CLIP_MAX_S, well before the recorder).
void clip_from(const fs::path& sound, const fs::path& clip, const std::optional<std::string>& timecode,
               int max_s = CLIP_MAX_S) {
  std::vector<std::string> args = {"-f", "lavfi",       "-i", "color=c=gray:s=160x90:r=24000/1001",
                                   "-i", sound.string()};
  args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-t", std::to_string(max_s), "-shortest"});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le"});
  if (timecode) args.insert(args.end(), {"-timecode", *timecode});
  args.push_back(clip.string());
  ffmpeg(args);
}

// A recorder WAV of `sound` at 48 kHz, with a time reference when one is given.
void wav_from(const fs::path& sound, const fs::path& wav, const std::optional<std::int64_t>& time_reference) {
  std::vector<std::string> args = {"-i",  sound.string(), "-vn",  "-ac",      "1",
                                   "-ar", "48000",        "-c:a", "pcm_s24le"};
  if (time_reference) {
    args.insert(args.end(),
                {"-write_bext", "1", "-metadata", "time_reference=" + std::to_string(*time_reference)});
  }
  args.push_back(wav.string());
  ffmpeg(args);
}

// The time reference that puts a clip starting at timecode hour `hour`
// (00 minutes, seconds and frames) `offset_s` seconds into the WAV, with the
// recorder's clock `mis_jam_s` late.
std::int64_t reference_for(int hour, double offset_s, double mis_jam_s) {
  const std::int64_t clip_start = std::int64_t{hour} * 3600 * 24 * SAMPLES_PER_FRAME;
  return clip_start - std::llround(offset_s * 48000) + std::llround(mis_jam_s * 48000);
}

// One clip of the shoot: how it is made and what must come of it.
struct Case {
  std::string name;
  std::string key;
  std::function<void(const fs::path& clip_dir, const fs::path& wav_dir)> make;
  std::string wav;  // the sheet's audio column
  // placed: on the right frame, by sound or by timecode that sound confirms
  // or corrects; placed_by_timecode: timecode stands; placed_partly: the
  // sound places the clip on the right frame where the WAV covers only part
  // of the take, flagged with a note of that part; weak_peak: the sound
  // cannot place it; check_declines: timecode places it and the camera
  // sound can neither confirm nor contradict that.
  enum class Expect { placed, placed_by_timecode, placed_partly, weak_peak, check_declines } expect;
  double truth_s;  // where the clip's first sample lies on the WAV
};

class RealSync : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto realdata = testing::realdata_dir();
    if (!realdata) GTEST_SKIP() << "real-data folder ../shared/realdata not found";
    src_ = *realdata / "sync";
    if (!fs::is_directory(src_)) GTEST_SKIP() << "no real recording pairs in " << src_.string();
  }

  fs::path src_;
};

TEST_F(RealSync, PlacesOnTheRightFrameOrDeclinesWithTheRightNote) {
  const fs::path timbl1 = src_ / "audio-offset-finder/timbl_1.mp3";
  const fs::path timbl2 = src_ / "audio-offset-finder/timbl_2.mp3";
  const fs::path timbl3 = src_ / "audio-offset-finder/timbl_3.mp3";
  const fs::path camera = src_ / "facesync/sample1.MP4";
  const fs::path tune = src_ / "facesync/cosan_synctune.wav";
  // timbl_2 and timbl_3 are timbl_1 cut at these times (timbl_3 also with
  // noise); the tune starts this far into the camera's sound.
  const double timbl2_s = 12.254, timbl3_s = 12.223, tune_s = 15.163;

  using E = Case::Expect;
  const std::vector<Case> cases = {
      {"a cut of the recording, by sound alone", "A001C001",
       [&](auto c, auto w) {
         clip_from(timbl2, c / "A001C001_real.mov", std::nullopt);
         wav_from(timbl1, w / "T001.wav", std::nullopt);
       },
       "T001", E::placed, timbl2_s},
      {"a noisy cut of it, by sound alone", "A001C002",
       [&](auto c, auto w) {
         clip_from(timbl3, c / "A001C002_real.mov", std::nullopt);
         wav_from(timbl1, w / "T002.wav", std::nullopt);
       },
       "T002", E::placed, timbl3_s},
      {"the tune against the camera that heard it: too few tones for the phase, the plain correlation "
       "confirms",
       "A001C003",
       [&](auto c, auto w) {
         clip_from(tune, c / "A001C003_real.mov", std::nullopt);
         wav_from(camera, w / "T003.wav", std::nullopt);
       },
       "T003", E::placed, tune_s},
      {"a WAV that starts after the clip", "A001C004",
       [&](auto c, auto w) {
         clip_from(timbl1, c / "A001C004_real.mov", std::nullopt);
         wav_from(timbl2, w / "T004.wav", std::nullopt);
       },
       "T004", E::placed_partly, -timbl2_s},
      {"a real camera file against the tune it heard: the tune covers 2 s of it", "SAMPLE1.MP4",
       [&](auto c, auto w) {
         fs::copy_file(camera, c / "sample1.MP4");
         fs::copy_file(tune, w / "tune.wav");
       },
       "tune", E::placed_partly, -tune_s},
      {"a WAV that starts after the clip, the noisy cut", "A001C011",
       [&](auto c, auto w) {
         clip_from(timbl1, c / "A001C011_real.mov", std::nullopt);
         wav_from(timbl3, w / "T011.wav", std::nullopt);
       },
       "T011", E::placed_partly, -timbl3_s},
      {"one cut against the other", "A001C012",
       [&](auto c, auto w) {
         clip_from(timbl2, c / "A001C012_real.mov", std::nullopt);
         wav_from(timbl3, w / "T012.wav", std::nullopt);
       },
       "T012", E::placed, timbl2_s - timbl3_s},
      {"the other cut against the one: it starts a frame before the WAV", "A001C013",
       [&](auto c, auto w) {
         clip_from(timbl3, c / "A001C013_real.mov", std::nullopt);
         wav_from(timbl2, w / "T013.wav", std::nullopt);
       },
       "T013", E::placed_partly, timbl3_s - timbl2_s},
      {"the whole noisy cut against the recording: it outlasts the WAV by a moment", "A001C014",
       [&](auto c, auto w) {
         clip_from(timbl3, c / "A001C014_real.mov", std::nullopt, 60);
         wav_from(timbl1, w / "T014.wav", std::nullopt);
       },
       "T014", E::placed_partly, timbl3_s},
      {"a recording against an unrelated WAV", "A001C005",
       [&](auto c, auto w) {
         clip_from(timbl2, c / "A001C005_real.mov", std::nullopt);
         fs::copy_file(tune, w / "T005.wav");
       },
       "T005", E::weak_peak, 0.0},
      {"correct timecode on a noisy cut", "A001C006",
       [&](auto c, auto w) {
         clip_from(timbl3, c / "A001C006_real.mov", "10:00:00:00");
         wav_from(timbl1, w / "T006.wav", reference_for(10, timbl3_s, 0.0));
       },
       "T006", E::placed_by_timecode, timbl3_s},
      {"a recorder 2 s late on a noisy cut", "A001C007",
       [&](auto c, auto w) {
         clip_from(timbl3, c / "A001C007_real.mov", "11:00:00:00");
         wav_from(timbl1, w / "T007.wav", reference_for(11, timbl3_s, 2.0));
       },
       "T007", E::placed, timbl3_s},
      {"a recorder 10 s late on a cut", "A001C008",
       [&](auto c, auto w) {
         clip_from(timbl2, c / "A001C008_real.mov", "12:00:00:00");
         wav_from(timbl1, w / "T008.wav", reference_for(12, timbl2_s, 10.0));
       },
       "T008", E::placed, timbl2_s},
      {"correct timecode on the tune", "A001C009",
       [&](auto c, auto w) {
         clip_from(tune, c / "A001C009_real.mov", "13:00:00:00");
         wav_from(camera, w / "T009.wav", reference_for(13, tune_s, 0.0));
       },
       "T009", E::placed_by_timecode, tune_s},
      {"a recorder 2 s late on the tune, which the sound cannot tell", "A001C010",
       [&](auto c, auto w) {
         clip_from(tune, c / "A001C010_real.mov", "14:00:00:00");
         wav_from(camera, w / "T010.wav", reference_for(14, tune_s, 2.0));
       },
       "T010", E::check_declines, tune_s - 2.0},
  };

  const TempDir dir;
  const fs::path project = dir / "Real";
  fs::create_directories(project / "clips");
  fs::create_directories(project / "audio");
  testing::Grid rows = {{testing::text("クリップ名"), testing::text("カット"), testing::text("テイク"),
                         testing::text("音声ファイル")}};
  for (const auto& c : cases) {
    c.make(project / "clips", project / "audio");
    rows.push_back({testing::text(c.key), testing::text("C1"), testing::number(double(rows.size())),
                    testing::text(c.wav)});
  }
  if (HasFatalFailure()) return;
  testing::write_workbook(project / "sheet.xlsx", {{"SCRIPT", rows}});

  media::RunOptions options;
  options.timeout = std::chrono::milliseconds(300'000);
  const auto run =
      testing::run_binary({"cli", "analyze", "--project", project.string(), "--workers", "2"}, options);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = load(project / "TAVEL_TOOLS" / "cache", c.key);
    ASSERT_TRUE(record) << run.out;
    const auto& sync = record->sync;
    const auto right = right_frames(c.truth_s);
    const auto flagged = [&](std::string_view flag) {
      return std::find(record->flags.begin(), record->flags.end(), flag) != record->flags.end();
    };
    std::string notes;
    for (const auto& n : record->notes) notes += n + "\n";
    switch (c.expect) {
      case E::placed:
      case E::placed_by_timecode:
        if (!sync.offset_frames) {
          ADD_FAILURE() << "not placed: " << sync.method << " " << sync.detail << "\n" << notes;
          continue;
        }
        EXPECT_TRUE(right.count(*sync.offset_frames))
            << "placed at " << *sync.offset_frames << "f, right is " << frames_text(right) << "\n"
            << notes;
        EXPECT_FALSE(flagged(AUDIO_UNSYNCED));
        if (c.expect == E::placed_by_timecode) {
          EXPECT_EQ(sync.method, "tc");
          EXPECT_FALSE(flagged("tc_waveform_mismatch")) << notes;
        } else if (sync.method == "tc") {
          // Timecode was wrong: the camera's sound must have said so.
          EXPECT_TRUE(flagged("tc_waveform_mismatch")) << notes;
          EXPECT_TRUE(record->sync_check && record->sync_check->status == "mismatch");
        } else {
          EXPECT_EQ(sync.method, "waveform") << sync.detail;
        }
        break;
      case E::placed_partly: {
        EXPECT_EQ(sync.method, "waveform") << sync.detail << "\n" << notes;
        EXPECT_TRUE(sync.offset_frames && right.count(*sync.offset_frames))
            << "placed at " << sync.offset_frames.value_or(-1) << "f, right is " << frames_text(right) << "\n"
            << notes;
        EXPECT_FALSE(flagged(AUDIO_UNSYNCED));
        EXPECT_TRUE(flagged(AUDIO_PARTIAL)) << notes;
        EXPECT_NE(notes.find("録音は "), std::string::npos) << notes;
        EXPECT_EQ(notes.find("WAV区間がクリップ区間を覆わない"), std::string::npos) << notes;
        break;
      }
      case E::weak_peak: {
        EXPECT_EQ(sync.method, "unsynced");
        EXPECT_FALSE(sync.offset_frames);
        EXPECT_TRUE(flagged(AUDIO_UNSYNCED));
        if (sync.detail.rfind("peak_ratio=", 0) != 0) {
          ADD_FAILURE() << sync.detail;
          continue;
        }
        EXPECT_LT(std::stod(sync.detail.substr(11)), SYNC_PEAK_RATIO_MIN) << sync.detail;
        EXPECT_TRUE(sync.detail.ends_with(" (min 5.0)")) << sync.detail;
        break;
      }
      case E::check_declines:
        EXPECT_EQ(sync.method, "tc");
        EXPECT_EQ(sync.offset_frames, std::llround(c.truth_s * FPS));
        EXPECT_FALSE(flagged("tc_waveform_mismatch")) << notes;
        EXPECT_TRUE(record->sync_check && record->sync_check->status == CHECK_UNCHECKED &&
                    record->sync_check->reason == UNCHECKED_NO_PEAK);
        break;
    }
  }
}

}  // namespace
}  // namespace tavel::analysis
