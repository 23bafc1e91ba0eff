// The analysis stage end to end: the real executable and real ffmpeg on a
// small shoot written by make_demo_project, whose truth.json says where the
// board really moves and where each clip falls on its WAV.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "intake/xlsx_fixtures.hpp"
#include "support/testing.hpp"
#include "tavel/analysis/analyze.hpp"
#include "tavel/analysis/cache.hpp"
#include "tavel/intake/scan.hpp"
#include "tavel/media/process.hpp"
#include "tavel/util/errors.hpp"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavel::analysis {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr double FPS = 24000.0 / 1001.0;

// Every clip's cache entry against the shoot's truth.json: the in and out
// points (the clip's end where no board comes back), the WAV, how it was
// placed and where.
void expect_entries_agree_with_truth(const fs::path& cache, const json& truth,
                                     const std::string& except = "") {
  for (const auto& c : truth["clips"]) {
    const std::string key = c["key"];
    if (key == except) continue;
    SCOPED_TRACE(key);
    const auto record = load(cache, key);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->analyzer, "edge:0.565:1:1");
    EXPECT_EQ(record->video.path, fs::path(c["clip"].get<std::string>()).filename());
    // The board leaves the frame at in_s: the take starts about a second before.
    EXPECT_EQ(record->slate.in_method, "edge");
    EXPECT_NEAR(record->slate.in_frame / FPS, c["in_s"].get<double>() - 1.0, 0.5);
    if (c["tail_clap_s"].is_null()) {
      EXPECT_EQ(record->slate.out_method, "fallback");
      EXPECT_EQ(record->slate.out_frame, c["frames"].get<std::int64_t>());
    } else {
      EXPECT_EQ(record->slate.out_method, "edge");
      // The board starts entering at out_s. The best tail score can come up to
      // two scan steps early, its burst window reaching ahead of the motion.
      EXPECT_NEAR(record->slate.out_frame / FPS, c["out_s"].get<double>() + 1.0, 0.75);
    }
    const std::string sync_by = c["sync_by"];
    EXPECT_EQ(record->sync.method, sync_by) << record->sync.detail;
    ASSERT_TRUE(record->sync.offset_frames) << record->sync.detail;
    EXPECT_NEAR(static_cast<double>(*record->sync.offset_frames), c["wav_offset_frames"].get<double>(), 1.0);
    ASSERT_TRUE(record->wav);
    EXPECT_EQ(record->wav->path, fs::path(c["wav"].get<std::string>()).filename());
    EXPECT_EQ(record->wav_auto, sync_by.starts_with("tc_auto"));
    EXPECT_EQ(record->flags, std::vector<std::string>{});
  }
}

// One generated shoot, shared read-only by the tests; each test analyses its own copy.
class AnalyzeE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = new TempDir;
    const auto r = media::run({MAKE_DEMO_PROJECT, (source_->path() / "Shoot").string(), "--clips", "4",
                               "--seconds", "8", "--size", "320x180", "--seed", "5"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(source_);
    fs::copy(source_->path() / "Shoot", project(), fs::copy_options::recursive);
    truth_ = json::parse(read_file(project() / "truth.json"));
  }

  fs::path project() const { return dir_ / "Shoot"; }
  fs::path cache() const { return project() / "TAVEL_TOOLS/cache"; }

  media::ProcessResult analyze(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"cli", "analyze", "--project", project().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    media::RunOptions options;
    options.cwd = dir_.path();
    options.timeout = std::chrono::milliseconds(240'000);
    return testing::run_binary(args, options);
  }

  // Keys of the clips that exist as media, from truth.json.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& c : truth_["clips"]) out.push_back(c["key"]);
    return out;
  }

  static std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (line.find(part) != std::string::npos) out.push_back(line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }

  // Every entry file in the cache folder reads back as a whole entry.
  void expect_only_whole_entries() const {
    for (const auto& entry : fs::recursive_directory_iterator(cache())) {
      if (entry.path().extension() != ".json") continue;
      const auto record = from_text(read_file(entry.path()));
      EXPECT_EQ(record.version, VERSION) << entry.path();
    }
  }

  static TempDir* source_;
  TempDir dir_;
  json truth_;
};

TempDir* AnalyzeE2E::source_ = nullptr;

// Sound kept in a file with a camera's extension (a real OP-Atom audio MXF)
// beside the clips: no clip, one note, and the run goes on to its XML.
TEST_F(AnalyzeE2E, AFileWithoutPictureIsNoClipAndTheRunGoesOn) {
  TAVEL_REQUIRE_REALDATA(realdata);
  fs::create_directories(project() / "rushes");
  fs::copy_file(realdata / "mxf" / "audio1.mxf", project() / "rushes" / "audio1.mxf");
  const std::string note = "映像のないファイルはクリップに含めません: audio1.mxf";
  const fs::path out = project() / "TAVEL_TOOLS";
  for (const char* round : {"first run", "second run"}) {
    SCOPED_TRACE(round);
    media::RunOptions options;
    options.cwd = dir_.path();
    options.timeout = std::chrono::milliseconds(240'000);
    const auto run = testing::run_binary({"cli", "run", "--project", project().string()}, options);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(lines_with(run.out, note).size(), 1u) << run.out;
    EXPECT_EQ(lines_with(run.out, "] 完了 ").size(), round == std::string("first run") ? keys().size() : 0u);
    const std::string xml = read_file(out / "Shoot.xml");
    EXPECT_EQ(xml.find("audio1"), std::string::npos);
    for (const auto& key : keys()) EXPECT_NE(xml.find(key), std::string::npos) << key;
    EXPECT_EQ(lines_with(read_file(out / "report.md"), note).size(), 1u);
    EXPECT_EQ(read_file(out / "report.csv").find("audio1"), std::string::npos);
  }
  // Its entry says so, so that no later run probes it again.
  std::vector<fs::path> without_picture;
  for (const auto& file : fs::recursive_directory_iterator(cache())) {
    if (file.path().extension() == ".json" && from_text(read_file(file.path())).no_video) {
      without_picture.push_back(from_text(read_file(file.path())).video.path);
    }
  }
  EXPECT_EQ(without_picture, std::vector<fs::path>{"audio1.mxf"});
}

TEST_F(AnalyzeE2E, AnalysesThenReusesAndRedoesOnlyWhatChanged) {
  const auto first = analyze();
  ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
  EXPECT_EQ(first.err, "") << "no progress line when standard error is not a terminal";
  const auto n = keys().size();
  EXPECT_EQ(lines_with(first.out, "解析する（cache なし）").size(), n) << first.out;
  EXPECT_EQ(lines_with(first.out, "] 完了 ").size(), n) << first.out;
  EXPECT_EQ(lines_with(first.out, "素材の内訳: 再利用 0 本 / 新規解析 " + std::to_string(n) + " 本").size(),
            1u);
  EXPECT_EQ(
      lines_with(first.out, "analyze: 解析 " + std::to_string(n) + " / スキップ 0 / 呼び出し 0 回").size(),
      1u)
      << first.out;
  EXPECT_EQ(lines_with(first.out, "/ 概算 $0.000 /").size(), 1u);

  expect_entries_agree_with_truth(cache(), truth_);
  expect_only_whole_entries();

  const auto second = analyze();
  ASSERT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(lines_with(second.out, "スキップ（cache が素材と一致）").size(), n) << second.out;
  EXPECT_EQ(lines_with(second.out, "解析する").size(), 0u);
  EXPECT_EQ(lines_with(second.out, "analyze: 解析 0 / スキップ " + std::to_string(n)).size(), 1u);

  // A sheet rewritten with other memos, takes and judgements (the same
  // audio column) changes nothing for the analysis.
  testing::Grid grid = {{testing::text("クリップ名"), testing::text("カット"), testing::text("テイク"),
                         testing::text("判定"), testing::text("音声ファイル"), testing::text("メモ1")}};
  for (const auto& c : truth_["clips"]) {
    if (!c["in_sheet"].get<bool>()) continue;
    grid.push_back({testing::text(c["key"]), testing::text("C99"), testing::number(7), testing::text("NG"),
                    testing::text(c["sheet_audio"]), testing::text("書き直したメモ")});
  }
  testing::write_workbook(project() / truth_["sheet"].get<std::string>(), {{"SCRIPT", grid}});
  const auto edited = analyze();
  ASSERT_EQ(edited.exit_status, 0) << edited.err;
  EXPECT_EQ(lines_with(edited.out, "スキップ（cache が素材と一致）").size(), n) << edited.out;

  // A touched clip (same content, new time) is the only one analysed again.
  const std::string touched_key = truth_["clips"][1]["key"];
  const fs::path touched = project() / truth_["clips"][1]["clip"].get<std::string>();
  fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(10));
  const auto third = analyze();
  ASSERT_EQ(third.exit_status, 0) << third.err;
  EXPECT_EQ(lines_with(third.out, "解析する"),
            std::vector<std::string>{"[" + touched_key + "] 解析する（映像ファイルが変わった）"});
  EXPECT_EQ(lines_with(third.out, "スキップ（cache が素材と一致）").size(), n - 1);

  const auto forced = analyze({"--force"});
  ASSERT_EQ(forced.exit_status, 0) << forced.err;
  EXPECT_EQ(lines_with(forced.out, "解析する（--force）").size(), n);
}

// Three shard processes at once on one folder, as the tasks of a job array
// run: together they analyse every clip exactly once, and the build after
// them writes the XML of one process and its report.csv, but for the times
// of analysis.
TEST_F(AnalyzeE2E, ShardsTogetherAnalyseEachClipOnceAndBuildWhatOneProcessBuilds) {
  const fs::path out = project() / "TAVEL_TOOLS";
  const auto build = [&] {
    media::RunOptions options;
    options.cwd = dir_.path();
    return testing::run_binary({"cli", "build", "--project", project().string()}, options);
  };
  // analyzed_at values, which no two runs share.
  const auto without_times = [](const std::string& csv) {
    static const std::regex STAMP("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+09:00");
    return std::regex_replace(csv, STAMP, "");
  };
  ASSERT_EQ(analyze().exit_status, 0);
  ASSERT_EQ(build().exit_status, 0);
  const std::string single_xml = read_file(out / "Shoot.xml");
  const std::string single_csv = read_file(out / "report.csv");
  ASSERT_NE(without_times(single_csv), single_csv);
  fs::remove_all(out);

  std::vector<std::future<media::ProcessResult>> shards;
  for (int k = 0; k < 3; ++k) {
    shards.push_back(std::async(std::launch::async, [&, k] {
      return analyze({"--shard", std::to_string(k) + "/3", "--workers", "1"});
    }));
  }
  std::multiset<std::string> finished;
  std::int64_t owned = 0;
  for (int k = 0; k < 3; ++k) {
    const auto result = shards[static_cast<std::size_t>(k)].get();
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::string tag = "[" + std::to_string(k) + "/3] ";
    for (const auto& line : lines_with(result.out, "] 完了 ")) {
      ASSERT_TRUE(line.starts_with(tag + "[")) << line;
      finished.insert(line.substr(tag.size(), line.find(']', tag.size()) + 1 - tag.size()));
    }
    const auto share = lines_with(result.out, "このシャードの担当");
    ASSERT_EQ(share.size(), 1u) << result.out;
    owned += std::stoll(share[0].substr(share[0].find("担当 ") + std::string("担当 ").size()));
  }
  std::multiset<std::string> expected;
  for (const auto& key : keys()) expected.insert("[" + key + "]");
  EXPECT_EQ(finished, expected);
  EXPECT_EQ(owned, static_cast<std::int64_t>(keys().size()));
  expect_only_whole_entries();

  ASSERT_EQ(build().exit_status, 0);
  EXPECT_EQ(read_file(out / "Shoot.xml"), single_xml);
  EXPECT_EQ(without_times(read_file(out / "report.csv")), without_times(single_csv));
}

// ---- damaged and hostile files: none of them stops the run -------------------

// Little-endian pieces of a RIFF WAV, for recordings damaged on purpose.
std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}
std::string chunk(std::string_view id, const std::string& body, std::optional<std::uint32_t> claimed = {}) {
  return std::string(id) + le(claimed.value_or(static_cast<std::uint32_t>(body.size())), 4) + body;
}
std::string fmt_chunk(std::uint16_t channels, std::uint32_t sr, std::optional<std::uint32_t> claimed = {}) {
  return chunk("fmt ",
               le(1, 2) + le(channels, 2) + le(sr, 4) + le(std::uint64_t{sr} * channels * 2 & 0xFFFFFFFF, 4) +
                   le(channels * 2u, 2) + le(16, 2),
               claimed);
}
std::string bext_chunk(std::uint64_t time_reference, std::optional<std::uint32_t> claimed = {}) {
  std::string body(602, '\0');
  body.replace(338, 8, le(time_reference, 8));
  return chunk("bext", body, claimed);
}
std::string riff(const std::string& chunks) { return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks; }
const std::string SECOND_OF_SILENCE(96000, '\0');

media::ProcessResult run_command(const fs::path& cwd, const std::vector<std::string>& args) {
  media::RunOptions options;
  options.cwd = cwd;
  options.timeout = std::chrono::milliseconds(240'000);
  return testing::run_binary(args, options);
}

// The repro of an interrupted card copy, a text file with a camera's name, a
// clip cut before its index and a clip of the sheet overwritten, all in one
// shoot: each becomes a row with the status media_unreadable and a note
// naming it and the reason in every report and the log; the good clips are
// analysed and built as ever; exit 0.
TEST_F(AnalyzeE2E, UnreadableClipsAreNotedEverywhereAndTheRunGoesOn) {
  const std::string good = read_file(project() / truth_["clips"][0]["clip"].get<std::string>());
  const json listed = truth_["clips"].back();
  const fs::path listed_file = project() / listed["clip"].get<std::string>();
  struct Case {
    fs::path path;
    std::string key, reason;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {project() / "rushes/zero.mov", "ZERO.MOV", "moov atom not found", ""},
      {project() / "rushes/notes.mp4", "NOTES.MP4", "Invalid data found when processing input",
       "this is not a video\n"},
      // ffmpeg writes the index (moov) after the media: half the file has none.
      {project() / "rushes/cut.mov", "CUT.MOV", "moov atom not found", good.substr(0, good.size() / 2)},
      {listed_file, listed["key"], "Invalid data found when processing input", std::string(4096, '\x42')},
  };
  for (const auto& c : cases) write_file(c.path, c.bytes);
  std::vector<std::string> good_keys = keys();
  std::erase(good_keys, listed["key"].get<std::string>());
  const fs::path out = project() / "TAVEL_TOOLS";
  for (const std::string round : {"first run", "second run"}) {
    SCOPED_TRACE(round);
    const auto run = run_command(dir_.path(), {"cli", "run", "--project", project().string()});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::string xml = read_file(out / "Shoot.xml");
    for (const auto& key : good_keys) EXPECT_NE(xml.find(key), std::string::npos) << key;
    const std::string csv = read_file(out / "report.csv");
    const std::string md = read_file(out / "report.md");
    const std::string html = read_file(out / "report.html");
    const std::string log = read_file(out / "run.log");
    for (const auto& c : cases) {
      const std::string file = c.path.filename().string();
      SCOPED_TRACE(file);
      const std::string note = "読めないファイルはタイムラインに置けません: " + file + "（";
      EXPECT_EQ(xml.find(file), std::string::npos);
      const auto row = lines_with(csv, "," + c.key + ",");
      ASSERT_EQ(row.size(), 1u) << csv;
      EXPECT_NE(row[0].find(",media_unreadable,"), std::string::npos) << row[0];
      EXPECT_NE(row[0].find(note), std::string::npos) << row[0];
      EXPECT_NE(row[0].find(c.reason), std::string::npos) << row[0];
      EXPECT_EQ(row[0].find(" @ 0x"), std::string::npos) << "no address that changes from run to run";
      EXPECT_EQ(lines_with(md, note).size(), 1u);
      EXPECT_NE(html.find(note), std::string::npos);
      EXPECT_EQ(lines_with(run.out, "[" + c.key + "] " + note).size(), 1u) << run.out;
      EXPECT_EQ(lines_with(log, "[" + c.key + "] " + note).size(), round == "first run" ? 1u : 2u);
      // Tried again each run: a copy still under way reads the next time.
      EXPECT_EQ(lines_with(run.out, "[" + c.key + "] 解析する（").size(), 1u);
    }
    const std::size_t analysed = round == "first run" ? good_keys.size() : 0u;
    EXPECT_EQ(lines_with(run.out, "] 完了 ").size(), analysed);
    EXPECT_EQ(lines_with(run.out, "analyze: 解析 " + std::to_string(analysed)).size(), 1u) << run.out;
  }
  expect_entries_agree_with_truth(cache(), truth_, listed["key"]);
}

// Without the media tools no clip can be read: that is no problem of the
// material, and the stage stops with the tool's name instead of noting every
// clip as unreadable.
TEST_F(AnalyzeE2E, MissingMediaToolsStillStopTheStage) {
  media::RunOptions options;
  options.cwd = dir_.path();
  options.env = {{"PATH", dir_.path().string()}};
  const auto run = testing::run_binary({"cli", "analyze", "--project", project().string()}, options);
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("ffprobe"), std::string::npos) << run.err;
  for (const auto& key : keys()) EXPECT_FALSE(load(cache(), key)) << key;
}

// Recorder files damaged in every way a header can be, beside the good ones:
// each is left out of the WAV choice with one note naming it, logged once,
// blamed on no clip, and the clips get the WAVs and placements they always had.
TEST_F(AnalyzeE2E, UnreadableWavsAreLeftOutWithOneNoteEach) {
  const std::string ok_fmt = fmt_chunk(1, 48000);
  const std::string data = chunk("data", SECOND_OF_SILENCE);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"X_header_only.WAV", riff(ok_fmt + chunk("data", "", 480000))},
      {"X_zero.WAV", ""},
      {"X_no_channels.WAV", riff(fmt_chunk(0, 48000) + data)},
      {"X_rate.WAV", riff(fmt_chunk(1, 0xFFFFFFFF) + data)},
      {"X_fmt_size.WAV", riff(fmt_chunk(1, 48000, 0xFFFFFFF0) + data)},
      {"X_bext_size.WAV", riff(bext_chunk(0, 0xFFFFFFF0) + ok_fmt + data)},
      {"X_time_reference.WAV", riff(bext_chunk(~std::uint64_t{0}) + ok_fmt + data)},
  };
  for (const auto& [name, bytes] : cases) write_file(project() / "audio" / name, bytes);
  const auto run = run_command(dir_.path(), {"cli", "run", "--project", project().string()});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::string md = read_file(project() / "TAVEL_TOOLS/report.md");
  const std::string html = read_file(project() / "TAVEL_TOOLS/report.html");
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto lines = lines_with(run.out, name);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_TRUE(lines[0].starts_with("WAV を読めないため使わない: " + name + "（")) << lines[0];
    EXPECT_EQ(lines_with(md, "- WAV を読めないため使わない: " + name + "（").size(), 1u) << md;
    const std::string item = "<li>WAV を読めないため使わない: " + name + "（";
    ASSERT_NE(html.find(item), std::string::npos) << html;
    EXPECT_EQ(html.find(item, html.find(item) + 1), std::string::npos) << "once";
  }
  expect_entries_agree_with_truth(cache(), truth_);
  const std::string csv = read_file(project() / "TAVEL_TOOLS/report.csv");
  EXPECT_EQ(csv.find("X_"), std::string::npos) << "no clip is blamed: " << csv;
}

// A recorder file whose stream is not PCM (an MP3 renamed .WAV, whose
// container counts are not samples) is never taken for a recording at a
// misread length: left out of the choice, and a row that names it gets the
// take without recorder sound and a note saying why.
TEST_F(AnalyzeE2E, ARecorderFileThatIsNotPcmIsLeftOutWithANote) {
  const json named = truth_["clips"][1];  // its row names its WAV
  const fs::path wav = project() / named["wav"].get<std::string>();
  const auto mp3 = media::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=11.4", "-c:a",
                               "libmp3lame", "-f", "mp3", "-y", wav.string()});
  ASSERT_EQ(mp3.exit_status, 0) << mp3.err;
  fs::copy_file(wav, project() / "audio" / "X_mp3.WAV");
  const auto run = run_command(dir_.path(), {"cli", "run", "--project", project().string()});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  for (const auto& name : {wav.filename().string(), std::string("X_mp3.WAV")}) {
    SCOPED_TRACE(name);
    const std::string note = "WAV を読めないため使わない: " + name + "（PCM の録音ではありません（mp3）";
    EXPECT_EQ(lines_with(run.out, note).size(), 1u) << run.out;
  }
  const auto record = load(cache(), named["key"].get<std::string>());
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->wav);
  EXPECT_EQ(record->sync.method, "none");
  EXPECT_EQ(record->flags, std::vector<std::string>{"audio_missing"});
  ASSERT_FALSE(record->notes.empty());
  EXPECT_TRUE(record->notes.back().starts_with("WAV を読めないため使わない: " + wav.filename().string()))
      << record->notes.back();
  const auto row = lines_with(read_file(project() / "TAVEL_TOOLS/report.csv"),
                              "," + named["key"].get<std::string>() + ",");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_NE(row[0].find(",audio_missing,"), std::string::npos) << row[0];
  // The take itself is placed as ever, and the entry serves the next run.
  EXPECT_NE(read_file(project() / "TAVEL_TOOLS/Shoot.xml").find(named["key"].get<std::string>()),
            std::string::npos);
  const auto again = analyze();
  EXPECT_EQ(lines_with(again.out, "[" + named["key"].get<std::string>() + "] スキップ").size(), 1u)
      << again.out;
}

// An entry that cannot be replaced (a folder in its place; a file the system
// keeps from change, where the file system and the user can set that) is
// noted on its clip; the other clips are analysed and the run ends with 0.
TEST_F(AnalyzeE2E, AnEntryThatCannotBeWrittenIsNotedOnItsClip) {
  const std::string blocked = truth_["clips"][0]["key"];
  fs::create_directories(cache_path(cache(), blocked) / "blocker");
  const auto first =
      run_command(dir_.path(), {"cli", "run", "--project", project().string(), "--workers", "2"});
  ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
  EXPECT_EQ(lines_with(first.out, "[" + blocked + "] cache を保存できません（").size(), 1u) << first.out;
  EXPECT_EQ(lines_with(first.out, "] 完了 ").size(), keys().size());
  for (const auto& key : keys()) EXPECT_EQ(load(cache(), key).has_value(), key != blocked) << key;
  const auto row = lines_with(read_file(project() / "TAVEL_TOOLS/report.csv"), "," + blocked + ",");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_NE(row[0].find(",not_analyzed,"), std::string::npos) << row[0];
  EXPECT_NE(row[0].find("cache を読めません: "), std::string::npos) << row[0];
}

TEST_F(AnalyzeE2E, AnEntryKeptFromChangeIsNotedAndLeftAsItWas) {
  const std::string blocked = truth_["clips"][0]["key"];
  ASSERT_EQ(analyze().exit_status, 0);
  const fs::path entry = cache_path(cache(), blocked);
  if (media::run({"chattr", "+i", entry.string()}).exit_status != 0) {
    GTEST_SKIP() << "chattr +i does not work on this file system or for this user";
  }
  const std::string before = read_file(entry);
  const auto forced = analyze({"--force"});
  media::run({"chattr", "-i", entry.string()});
  ASSERT_EQ(forced.exit_status, 0) << forced.out << forced.err;
  EXPECT_EQ(lines_with(forced.out, "[" + blocked + "] cache を保存できません（").size(), 1u) << forced.out;
  EXPECT_EQ(read_file(entry), before);
}

// Starts the executable without waiting; output goes to files.
pid_t start(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  std::vector<std::string> argv = {testing::binary_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits until the first entry is saved, so that the run is past its start
// and other clips are under way.
bool wait_for_first_entry(const fs::path& cache, pid_t pid) {
  for (int i = 0; i < 2400; ++i) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(cache, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() == ".json") return true;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(AnalyzeE2E, KilledMidRunLeavesOnlyWholeEntriesThatTheNextRunReuses) {
  const pid_t pid = start({"cli", "analyze", "--project", project().string(), "--workers", "1"},
                          dir_ / "out.txt", dir_ / "err.txt");
  ASSERT_GT(pid, 0);
  const bool mid_run = wait_for_first_entry(cache(), pid);
  ::kill(pid, SIGKILL);
  EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);
  ASSERT_TRUE(mid_run) << read_file(dir_ / "err.txt");

  expect_only_whole_entries();
  std::set<std::string> complete;
  for (const auto& key : keys()) {
    if (load(cache(), key)) complete.insert(key);
  }
  EXPECT_GE(complete.size(), 1u);
  EXPECT_LT(complete.size(), keys().size()) << "the kill came too late to test anything";

  const auto next = analyze();
  ASSERT_EQ(next.exit_status, 0) << next.err;
  for (const auto& key : keys()) {
    const std::string expected = complete.count(key) ? "[" + key + "] スキップ（cache が素材と一致）"
                                                     : "[" + key + "] 解析する（cache なし）";
    EXPECT_EQ(lines_with(next.out, "[" + key + "] ").front(), expected);
  }
}

TEST_F(AnalyzeE2E, CtrlCStopsWithStatus130AndKeepsFinishedEntries) {
  const pid_t pid = start({"cli", "analyze", "--project", project().string(), "--workers", "1"},
                          dir_ / "out.txt", dir_ / "err.txt");
  ASSERT_GT(pid, 0);
  const bool mid_run = wait_for_first_entry(cache(), pid);
  const auto sent = std::chrono::steady_clock::now();
  ::kill(pid, SIGINT);
  const int status = wait_exit(pid);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  ASSERT_TRUE(mid_run) << read_file(dir_ / "err.txt");
  EXPECT_EQ(status, 130) << read_file(dir_ / "err.txt");
  EXPECT_EQ(read_file(dir_ / "err.txt"), "中断しました\n");
  // Prompt means without finishing the clip under way (a clip takes seconds).
  EXPECT_LT(waited, 5.0);
  expect_only_whole_entries();
  for (const auto& entry : fs::recursive_directory_iterator(cache())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  const std::string log = read_file(project() / "TAVEL_TOOLS/run.log");
  EXPECT_NE(log.find("analyze: 中断しました"), std::string::npos) << log;
  EXPECT_EQ(log.find("== analyze 終了"), std::string::npos);
}

// The stage in this process with a progress callback, as the window runs it:
// calls never overlap, the arithmetic adds up, and reused clips count as done
// from the first call. Under ThreadSanitizer this is the test that exercises
// the workers, the reporters and the picture reads' progress together.
TEST_F(AnalyzeE2E, ProgressFromWorkersArrivesOneAtATimeAndAddsUp) {
  const auto n = static_cast<std::int64_t>(keys().size());
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<AnalyzeProgress> seen;  // written only inside the callback
  std::vector<std::string> lines;
  AnalyzeOptions options;
  options.workers = 3;
  options.log = [&](std::string_view line) { lines.emplace_back(line); };
  options.progress = [&](const AnalyzeProgress& p) {
    if (inside.fetch_add(1) != 0) ++overlaps;
    seen.push_back(p);
    inside.fetch_sub(1);
  };
  const fs::path out = project() / "TAVEL_TOOLS";
  const auto summary = analysis::analyze(intake::scan(project()), out, 23.976, options);
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().fresh_total, n);
  EXPECT_EQ(seen.front().fresh_frac, 0.0);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].fresh_done, seen[i - 1].fresh_done);
    EXPECT_GE(seen[i].done(), seen[i - 1].done() - 1e-9) << "progress went back at report " << i;
    EXPECT_LE(seen[i].fresh_frac, static_cast<double>(n) + 1e-9);
  }
  EXPECT_EQ(seen.back().fresh_done, n);
  EXPECT_DOUBLE_EQ(seen.back().done(), static_cast<double>(seen.back().total()));
  auto sorted = keys();
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(summary.analyzed, sorted);
  EXPECT_EQ(summary.cost_usd, 0.0);

  // One clip touched: the others are done before any work starts.
  const fs::path touched = project() / truth_["clips"][0]["clip"].get<std::string>();
  fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(10));
  seen.clear();
  const auto again = analysis::analyze(intake::scan(project()), out, 23.976, options);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().reused, n - 1);
  EXPECT_DOUBLE_EQ(seen.front().done(), static_cast<double>(n - 1));
  EXPECT_EQ(again.analyzed, std::vector<std::string>{truth_["clips"][0]["key"].get<std::string>()});
  EXPECT_EQ(again.skipped.size(), static_cast<std::size_t>(n - 1));
}

// The service refuses the key at the first call: the clips that have not
// started are never analysed, and the stage stops with the hint.
TEST_F(AnalyzeE2E, VisionRefusedStopsAndCancelsTheClipsNotStarted) {
  httplib::Server service;
  std::atomic<int> calls{0};
  service.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++calls;
    res.status = 401;
    res.set_content(
        R"({"type": "error", "error": {"type": "authentication_error", "message": "invalid x-api-key"}})",
        "application/json");
  });
  const int port = service.bind_to_any_port("127.0.0.1");
  std::thread server([&] { service.listen_after_bind(); });
  while (!service.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::setenv("ANTHROPIC_API_KEY", "sk-test-refused", 1);
  ::setenv("ANTHROPIC_BASE_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);

  std::vector<std::string> lines;
  AnalyzeOptions options;
  options.judge_name = "api";
  options.workers = 1;
  options.log = [&](std::string_view line) { lines.emplace_back(line); };
  std::string message;
  try {
    analysis::analyze(intake::scan(project()), project() / "TAVEL_TOOLS", 23.976, options);
  } catch (const StopError& e) {
    message = e.what();
  }
  ::unsetenv("ANTHROPIC_API_KEY");
  ::unsetenv("ANTHROPIC_BASE_URL");
  service.stop();
  server.join();

  EXPECT_TRUE(message.starts_with("vision 判定が失敗しました: AuthenticationError")) << message;
  EXPECT_TRUE(
      message.ends_with("\n.env.local の ANTHROPIC_API_KEY を確認するか --judge none にしてください。"));
  EXPECT_EQ(calls.load(), 1);
  for (const auto& line : lines) EXPECT_EQ(line.find("] 完了"), std::string::npos) << line;
  // Only the first clip ever prepared still frames; no entry was saved.
  std::set<std::string> framed;
  for (const auto& entry : fs::directory_iterator(project() / "TAVEL_TOOLS/frames")) {
    const std::string name = entry.path().filename().string();
    framed.insert(name.substr(0, name.find("_t")));
  }
  EXPECT_LE(framed.size(), 1u);
  for (const auto& key : keys()) EXPECT_FALSE(load(cache(), key)) << key;
}

// A service (or proxy) that quotes the key back in its refusal: the stop's
// message on the terminal and in run.log names the refusal, never the key.
TEST_F(AnalyzeE2E, AKeyTheServiceEchoesNeverReachesTheTerminalOrTheLog) {
  const std::string key = "sk-ant-api03-e2eSecretKey_0123456789";
  httplib::Server service;
  service.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = 401;
    res.set_content(json{{"type", "error"},
                         {"error",
                          {{"type", "authentication_error"},
                           {"message", "invalid x-api-key: " + req.get_header_value("x-api-key")}}}}
                        .dump(),
                    "application/json");
  });
  const int port = service.bind_to_any_port("127.0.0.1");
  std::thread server([&] { service.listen_after_bind(); });
  while (!service.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  media::RunOptions options;
  options.cwd = dir_.path();
  options.timeout = std::chrono::milliseconds(240'000);
  options.env = {{"ANTHROPIC_API_KEY", key},
                 {"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(port)}};
  const auto run =
      testing::run_binary({"cli", "analyze", "--project", project().string(), "--judge", "api"}, options);
  service.stop();
  server.join();

  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_NE(run.err.find("AuthenticationError: Error code: 401 - invalid x-api-key: [redacted]"),
            std::string::npos)
      << run.err;
  const std::string log = read_file(project() / "TAVEL_TOOLS/run.log");
  for (const std::string& text : {run.err, run.out, log}) {
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    EXPECT_EQ(text.find("e2eSecretKey"), std::string::npos) << text;
  }
}

// Offline: the service's host refuses. Every clip falls back with its
// judging error noted, and the run goes on to its end.
TEST_F(AnalyzeE2E, AnUnreachableServiceFallsBackOnEveryClipAndTheRunEnds) {
  const int port = testing::free_loopback_port();
  media::RunOptions options;
  options.cwd = dir_.path();
  options.timeout = std::chrono::milliseconds(240'000);
  options.env = {{"ANTHROPIC_API_KEY", "sk-test-offline-0123"},
                 {"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(port)}};
  const auto run = testing::run_binary(
      {"cli", "run", "--project", project().string(), "--judge", "api", "--workers", "2"}, options);
  ASSERT_EQ(run.exit_status, 0) << run.err << run.out;
  for (const auto& k : keys()) {
    SCOPED_TRACE(k);
    const auto record = load(cache(), k);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->slate.input_tokens, 0);
    EXPECT_GE(record->slate.vision_calls, 1);
    const auto& notes = record->notes;
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
      return n.find("判定エラー(connection_error)") != std::string::npos;
    }));
    EXPECT_NE(record->slate.in_method, "vision");
  }
}

// The shoot the analysis benchmark stands on, small and short: takes of
// several lengths, some cut without a tail slate, one placed by its sound
// alone, and one covered by two recorders' WAVs of which only one hears it.
TEST(AnalyzeBenchShoot, EveryClipAgreesWithItsTruth) {
  TempDir dir;
  const fs::path project = dir.path() / "Bench";
  const auto made = media::run({MAKE_DEMO_PROJECT, project.string(), "--bench", "--seconds", "8-14", "--size",
                                "320x180", "--seed", "5"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  media::RunOptions options;
  options.cwd = dir.path();
  options.timeout = std::chrono::milliseconds(240'000);
  const auto r =
      testing::run_binary({"cli", "analyze", "--project", project.string(), "--workers", "2"}, options);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  expect_entries_agree_with_truth(project / "TAVEL_TOOLS/cache",
                                  json::parse(read_file(project / "truth.json")));
}

// However many clips run side by side, in whatever order they finish and
// with however many decoder threads each, the outputs are the same bytes:
// one worker, four, and the machine's own number (here more than four
// unless the machine has fewer processors).
TEST(AnalyzeWorkers, OutputsAreTheSameWhateverTheNumberOfWorkers) {
  TempDir dir;
  const fs::path project = dir.path() / "Bench";
  const auto made = media::run({MAKE_DEMO_PROJECT, project.string(), "--bench", "--seconds", "8-20", "--size",
                                "320x180", "--seed", "7"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const fs::path out = project / "TAVEL_TOOLS";
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"cli", "run", "--project", project.string(), "--force"};
    args.insert(args.end(), extra.begin(), extra.end());
    media::RunOptions options;
    options.cwd = dir.path();
    options.timeout = std::chrono::milliseconds(240'000);
    return testing::run_binary(args, options);
  };
  static const std::regex STAMP("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+09:00");
  struct Outputs {
    std::string xml, csv;
    std::map<std::string, std::string> entries;  // less the time and length of the analysis
  };
  const auto outputs = [&] {
    Outputs o{read_file(out / "Bench.xml"), std::regex_replace(read_file(out / "report.csv"), STAMP, ""), {}};
    for (const auto& entry : fs::directory_iterator(out / "cache")) {
      json record = json::parse(read_file(entry.path()));
      record.erase("analyzed_at");
      record.erase("elapsed_s");
      o.entries[entry.path().filename().string()] = record.dump(1);
    }
    return o;
  };

  std::vector<std::pair<std::string, Outputs>> runs;
  for (const auto& workers :
       std::vector<std::vector<std::string>>{{"--workers", "1"}, {"--workers", "4"}, {}}) {
    const std::string what = workers.empty() ? "automatic" : workers[1] + " workers";
    const auto r = run(workers);
    ASSERT_EQ(r.exit_status, 0) << what << "\n" << r.out << r.err;
    runs.emplace_back(what, outputs());
  }
  const Outputs& first = runs.front().second;
  ASSERT_EQ(first.entries.size(), 6u);
  ASSERT_GE(std::count(first.csv.begin(), first.csv.end(), '\n'), 7) << first.csv;  // heading and six takes
  for (const auto& [what, o] : runs) {
    SCOPED_TRACE(what);
    EXPECT_EQ(o.xml, first.xml);
    EXPECT_EQ(o.csv, first.csv);
    EXPECT_EQ(o.entries, first.entries);
  }
  // And the entries of the automatic run serve the next run whole.
  media::RunOptions options;
  options.cwd = dir.path();
  const auto again = testing::run_binary({"cli", "analyze", "--project", project.string()}, options);
  ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("素材の内訳: 再利用 6 本 / 新規解析 0 本"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace tavel::analysis
