// Values that cannot be what they claim, end to end through the real
// executable and real ffmpeg on a small generated shoot: a cache entry whose
// numbers no analysis of its clip could find, a timecode no clock shows, and
// a clip cut short whose container still claims its whole length.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/testing.hpp"
#include "tavel/analysis/cache.hpp"
#include "tavel/media/ffbin.hpp"
#include "tavel/media/process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavel::analysis {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The whole number in the first <tag> after `anchor` in `xml`; nothing when
// either is missing.
std::optional<std::int64_t> number_after(const std::string& xml, const std::string& anchor,
                                         const std::string& tag) {
  const auto at = xml.find(anchor);
  if (at == std::string::npos) return std::nullopt;
  const auto open = xml.find("<" + tag + ">", at);
  if (open == std::string::npos) return std::nullopt;
  return std::stoll(xml.substr(open + tag.size() + 2));
}

// Frames ffmpeg decodes of the first video stream of `clip`.
std::int64_t decodable_frames(const fs::path& clip) {
  const auto r = media::run(
      {media::ffmpeg(), "-v", "quiet", "-i", clip.string(), "-map", "0:v:0", "-f", "framecrc", "-"});
  std::int64_t frames = 0;
  for (std::size_t at = r.out.find("\n0,"); at != std::string::npos; at = r.out.find("\n0,", at + 1))
    ++frames;
  return frames;
}

// One shoot of three 8 s clips, analysed once; each test works on its own copy.
class ImpossibleValuesE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = new TempDir;
    const fs::path shoot = source_->path() / "Shoot";
    const auto made = media::run({MAKE_DEMO_PROJECT, shoot.string(), "--clips", "3", "--seconds", "8",
                                  "--size", "320x180", "--seed", "5"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const auto analysed = testing::run_binary({"cli", "analyze", "--project", shoot.string()});
    ASSERT_EQ(analysed.exit_status, 0) << analysed.out << analysed.err;
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }

  void SetUp() override { fresh(); }

  // A new copy of the analysed shoot, in place of any before.
  void fresh() {
    ASSERT_TRUE(source_);
    fs::remove_all(project());
    fs::copy(source_->path() / "Shoot", project(), fs::copy_options::recursive);
    // With the times of the files, so that the entries still describe them.
    for (const auto& file : fs::recursive_directory_iterator(source_->path() / "Shoot")) {
      const fs::path copy = project() / fs::relative(file.path(), source_->path() / "Shoot");
      fs::last_write_time(copy, fs::last_write_time(file.path()));
    }
    const json truth = json::parse(read_file(project() / "truth.json"));
    key_ = truth["clips"][0]["key"];
    clip_ = project() / truth["clips"][0]["clip"].get<std::string>();
  }

  fs::path project() const { return dir_ / "Shoot"; }
  fs::path out() const { return project() / "TAVEL_TOOLS"; }
  fs::path cache() const { return out() / "cache"; }

  media::ProcessResult cli(const std::string& stage, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"cli", stage, "--project", project().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    media::RunOptions options;
    options.cwd = dir_.path();
    options.timeout = std::chrono::seconds(240);
    return testing::run_binary(args, options);
  }

  // The clip replaced by what `make` writes from the original at the path it is given.
  void remake_clip(const fs::path& target,
                   const std::function<std::vector<std::string>(const fs::path&)>& make) {
    const fs::path original = dir_ / ("original" + clip_.extension().string());
    fs::rename(clip_, original);
    std::vector<std::string> args = {media::ffmpeg(), "-v", "error", "-y", "-i", original.string()};
    for (auto& arg : make(target)) args.push_back(std::move(arg));
    const auto r = media::run(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    clip_ = target;
  }

  static TempDir* source_;
  TempDir dir_;
  std::string key_;
  fs::path clip_;
};

TempDir* ImpossibleValuesE2E::source_ = nullptr;

// An entry edited into numbers no analysis finds: the build leaves its clip
// out with the reason (and ends well, in every format), the analysis does
// it again with the reason, and then it is built as before.
TEST_F(ImpossibleValuesE2E, ACacheEntryOfImpossibleValuesIsAnalysedAgainAndNeverBuilt) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    std::string impossible;
  };
  const std::vector<Case> cases = {
      {"out before in", [](json& e) { e["slate"]["in_frame"] = 150, e["slate"]["out_frame"] = 10; },
       "in 150 / out 10 / nb_frames 192"},
      {"far outside the clip",
       [](json& e) { e["slate"]["in_frame"] = -500, e["slate"]["out_frame"] = 1'000'000'000'000'000; },
       "in -500 / out 1000000000000000 / nb_frames 192"},
      {"a clip of more frames than any",
       [](json& e) {
         e["video"]["nb_frames"] = 1'000'000'000'000'000, e["slate"]["out_frame"] = 1'000'000'000'000'000;
       },
       "nb_frames 1000000000000000"},
      {"an offset beyond any", [](json& e) { e["sync"]["offset_frames"] = -1'000'000'000'000'000; },
       "offset_frames -1000000000000000"},
      {"a timecode of no day", [](json& e) { e["video"]["timecode"] = "99:99:99:99"; },
       "timecode 99:99:99:99"},
  };
  const fs::path entry = cache_path(cache(), key_);
  const std::string analysed = read_file(entry);
  const auto first = cli("build", {"--format", "xmeml,fcpxml,ale"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  const std::string good_xml = read_file(out() / "Shoot.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json edited = json::parse(analysed);
    c.edit(edited);
    write_file(entry, edited.dump());
    const std::string reason = "cache の値がありえない（" + c.impossible + "）";

    const auto built = cli("build", {"--format", "xmeml,fcpxml,ale"});
    EXPECT_EQ(built.exit_status, 0) << built.err;
    EXPECT_EQ(built.err.find("unexpected error"), std::string::npos) << built.err;
    EXPECT_NE(built.out.find("not_analyzed 1"), std::string::npos) << built.out;
    EXPECT_EQ(read_file(out() / "Shoot.xml").find(clip_.filename().string()), std::string::npos);
    EXPECT_EQ(read_file(out() / "Shoot.fcpxml").find(clip_.filename().string()), std::string::npos);
    EXPECT_NE(read_file(out() / "report.csv").find(reason), std::string::npos);

    const auto redone = cli("analyze");
    ASSERT_EQ(redone.exit_status, 0) << redone.err;
    EXPECT_TRUE(has_line(redone.out, "[" + key_ + "] 解析する（" + reason + "）")) << redone.out;
    const auto record = load(cache(), key_);
    ASSERT_TRUE(record);
    EXPECT_EQ(impossible_values(*record), std::nullopt);
    ASSERT_EQ(cli("build").exit_status, 0);
    EXPECT_TRUE(read_file(out() / "Shoot.xml") == good_xml) << "the XML of the entry as analysed";
  }
}

// A clip whose stated timecode no clock shows (ffprobe's reading of a
// 99:99:99:99 written to the file) has none, with a note naming it: never a
// time of day wrapped from it.
TEST_F(ImpossibleValuesE2E, ATimecodeNoClockShowsIsNotedAndTheClipHasNone) {
  struct Case {
    const char* name;
    const char* extension;
    std::vector<std::string> options;  // the clip remade with the timecode, before its file name
  };
  const std::vector<Case> cases = {
      {"on the tmcd track of a .mov",
       ".mov",
       {"-map", "0:v", "-map", "0:a", "-c", "copy", "-metadata", "timecode=99:99:99:99"}},
      {"on the container of an .mxf",
       ".mxf",
       {"-map", "0:v", "-map", "0:a", "-c:v", "mpeg2video", "-c:a", "pcm_s24le", "-metadata",
        "timecode=99:99:99:99"}},
  };
  const std::string note = "タイムコード「100:40:43:03」はありえない値のため、タイムコードなしとして扱う";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    remake_clip(fs::path(clip_).replace_extension(c.extension), [&c](const fs::path& target) {
      std::vector<std::string> args = c.options;
      args.push_back(target.string());
      return args;
    });
    const auto run = cli("run");
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    const auto record = load(cache(), key_);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->video.timecode, std::nullopt);
    EXPECT_EQ(std::count(record->notes.begin(), record->notes.end(), note), 1);
    EXPECT_NE(read_file(out() / "report.md").find(note), std::string::npos);
    // The take is still placed, by its sound.
    EXPECT_EQ(record->sync.method, "waveform") << record->sync.detail;
    EXPECT_EQ(read_file(out() / "Shoot.xml").find("04:40:43"), std::string::npos);
  }
}

// A faststart clip cut at 30 % (an interrupted card copy) still claims its
// whole length: it is placed as the frames that decode, with a note, by
// each picture judge, with camera sound or without.
TEST_F(ImpossibleValuesE2E, AClipCutShortIsPlacedAsThePictureThatDecodes) {
  struct Case {
    const char* name;
    std::vector<std::string> options;  // the clip remade, before its file name
    const char* judge;
    std::size_t percent;  // of the file kept
  };
  const std::vector<Case> cases = {
      {"edge judge", {"-map", "0:v", "-map", "0:a", "-c", "copy", "-movflags", "+faststart"}, "edge", 30},
      {"fused judge", {"-map", "0:v", "-map", "0:a", "-c", "copy", "-movflags", "+faststart"}, "fused", 30},
      // The picture alone: its first frame is much of the file.
      {"no camera sound", {"-map", "0:v", "-c", "copy", "-movflags", "+faststart"}, "edge", 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const fs::path target = clip_;
    remake_clip(dir_ / ("whole" + clip_.extension().string()), [&c](const fs::path& whole) {
      std::vector<std::string> args = c.options;
      args.push_back(whole.string());
      return args;
    });
    const std::string whole = read_file(clip_);
    write_file(target, whole.substr(0, whole.size() * c.percent / 100));
    clip_ = target;
    const std::int64_t decodable = decodable_frames(clip_);
    ASSERT_GT(decodable, 24);
    ASSERT_LT(decodable, 192 - 48);

    const auto run = cli("run", {"--judge", c.judge});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    const auto record = load(cache(), key_);
    ASSERT_TRUE(record);
    // What decodes, less at most a sample of the judge's reads (3 frames at 8 a second).
    EXPECT_LE(record->video.nb_frames, decodable);
    EXPECT_GE(record->video.nb_frames, decodable - 3);
    EXPECT_LE(record->slate.out_frame, record->video.nb_frames);
    const std::string note = "映像が途中で切れている: 読めるのは " + std::to_string(record->video.nb_frames) +
                             " フレーム（ファイルの記載は 192 フレーム）、読める分だけを使う";
    EXPECT_EQ(std::count(record->notes.begin(), record->notes.end(), note), 1);
    EXPECT_NE(read_file(out() / "report.md").find(note), std::string::npos);
    const std::string xml = read_file(out() / "Shoot.xml");
    const std::string item = "<name>" + clip_.filename().string() + "</name>";
    EXPECT_EQ(number_after(xml, item, "duration"), record->video.nb_frames);
    EXPECT_EQ(number_after(xml, item, "out"), record->slate.out_frame);
    // The other clips are whole and placed whole.
    for (const auto& other : fs::recursive_directory_iterator(cache())) {
      if (other.path().extension() != ".json" || other.path() == cache_path(cache(), key_)) continue;
      EXPECT_EQ(from_text(read_file(other.path())).video.nb_frames, 192) << other.path();
    }
  }
}

}  // namespace
}  // namespace tavel::analysis
