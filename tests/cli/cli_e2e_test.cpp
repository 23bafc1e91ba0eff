// Runs the built executable the way a user does and checks exit statuses,
// what goes to standard output and standard error, and run.log.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testing.hpp"
#include "tavel/app/project_lock.hpp"
#include "tavel/i18n/messages.hpp"
#include "tavel/util/errors.hpp"
#include "tavel/util/files.hpp"

namespace fs = std::filesystem;

namespace tavel::testing {
namespace {

using Args = std::vector<std::string>;

// A small project: one clip, one recording and one sheet, arranged by day.
// The stages only need the files to exist for the scan to count them.
fs::path make_project(const TempDir& dir) {
  const fs::path project = dir / "Shoot";
  write_file(project / "day1/A001C001.mov", "");
  write_file(project / "day1/sound/T001.WAV", "");
  write_file(project / "sheet/script.xlsx", "");
  return project;
}

// Every run happens in an empty working folder so that no .env.local of the
// checkout is picked up, with the messages in Japanese.
media::RunOptions in(const fs::path& cwd) {
  media::RunOptions options;
  options.cwd = cwd;
  options.env = {{"LANGUAGE", "ja"}};
  return options;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Without `cli` the window is asked for, whatever follows; with no display to
// open it on, the program says so and points to the command line.
TEST(CliEntry, WithoutCliTheWindowIsAskedFor) {
  TempDir dir;
  for (const Args& args : {Args{}, Args{"run", "--help"}}) {
    auto options = in(dir.path());
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    const auto result = run_binary(args, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("cannot open the window"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("orvane-tavel cli --help"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST(CliEntry, UsageErrorsExitWithTwo) {
  TempDir dir;
  const std::vector<Args> cases = {
      {"cli"},
      {"cli", "bogus"},
      {"cli", "run", "--bogus"},
      {"cli", "run", "--p", "x"},
      {"cli", "run", "--workers", "four"},
      {"cli", "build", "--gap", "1.5"},
      {"cli", "analyze", "--fps", "fast"},
      {"cli", "analyze", "--judge", "vision"},
      {"cli", "analyze", "--shard", "3/3"},
      {"cli", "analyze", "--shard", "1"},
      {"cli", "analyze", "--shard", "-1/2"},
      // The build of a shared analysis waits for all shards: run takes none.
      {"cli", "run", "--shard", "0/2"},
      {"cli", "init"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = run_binary(args, in(dir.path()));
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    const auto lines = lines_of(result.err);
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_TRUE(lines[0].starts_with("usage: ")) << result.err;
    EXPECT_NE(lines[1].find("error: "), std::string::npos) << result.err;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CliEntry, AmbiguousPrefixNamesTheCandidates) {
  TempDir dir;
  const auto result = run_binary({"cli", "run", "--p", "x"}, in(dir.path()));
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.err.find("--project, --per-cut"), std::string::npos) << result.err;
}

TEST(CliEntry, HelpGoesToStandardOutputWithStatusZero) {
  TempDir dir;
  const auto top = run_binary({"cli", "--help"}, in(dir.path()));
  EXPECT_EQ(top.exit_status, 0);
  EXPECT_EQ(top.err, "");
  EXPECT_TRUE(top.out.starts_with("usage: orvane-tavel cli [-h] {analyze,build,init,run} ...\n")) << top.out;
  EXPECT_EQ(top.out.find("selftest"), std::string::npos);

  const auto run = run_binary({"cli", "run", "--help"}, in(dir.path()));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_NE(run.out.find("  --workers N           同時に解析するクリップ数（既定は使えるプロセッサ数。空きメモリが少なければ減らす）\n"), std::string::npos);
  for (const char* hidden : {"--no-vision", "--from-app", "--notify", "selftest"}) {
    EXPECT_EQ(run.out.find(hidden), std::string::npos) << hidden;
  }
}

TEST(CliEntry, MissingProjectStopsWithItsMessageAlone) {
  TempDir dir;
  const fs::path missing = dir / "NoSuchShoot";
  const auto result = run_binary({"cli", "run", "--project", missing.string()}, in(dir.path()));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "プロジェクトフォルダが見つかりません: " + missing.string() + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(missing));
}

TEST(CliEntry, UnsupportedRateStopsBeforeAnythingIsWritten) {
  TempDir dir;
  const fs::path project = make_project(dir);
  const auto result =
      run_binary({"cli", "run", "--project", project.string(), "--fps", "47.952"}, in(dir.path()));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.err.starts_with("未対応のフレームレート: 47.952")) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(project / "TAVEL_TOOLS"));
}

TEST(CliEntry, UnwritableOutputGivesReasonAndHintAndNoRunLog) {
  TempDir dir;
  const fs::path project = make_project(dir);
  // Even root cannot make a folder below a regular file.
  write_file(dir / "blocker", "");
  const fs::path out = dir / "blocker/out";
  const auto result =
      run_binary({"cli", "build", "--project", project.string(), "--out", out.string()}, in(dir.path()));
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "");
  const auto lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_TRUE(lines[0].starts_with(out.string() + " に書き込めません（")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("）")) << lines[0];
  EXPECT_EQ(
      lines[1],
      "書き込めるフォルダを --out <フォルダ> で指定してください（例: --out ~/Desktop/Shoot_TAVEL_TOOLS）。");
  EXPECT_FALSE(fs::exists(project / "TAVEL_TOOLS"));
  EXPECT_FALSE(fs::exists(out));
}

TEST(CliEntry, PrefixedOptionsReachTheRunAndTheRunLog) {
  TempDir dir;
  const fs::path project = make_project(dir);
  const fs::path out = project / "TAVEL_TOOLS";
  const auto result = run_binary({"cli", "build", "--proj", project.string(), "--g=0"}, in(dir.path()));
  ASSERT_NE(result.exit_status, 2) << result.err;
  const std::string opening = "== build Shoot（out=" + out.string() + "）";
  const std::string summary = "素材 1 / WAV 1 / 表 1 を見つけました";
  const auto lines = lines_of(result.out);
  ASSERT_GE(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0], opening);
  EXPECT_EQ(lines[1], summary);

  const auto logged = lines_of(read_file(out / "run.log"));
  ASSERT_GE(logged.size(), 2u);
  // "YYYY-MM-DD HH:MM:SS " before each entry.
  for (const auto& [line, text] : {std::pair{logged[0], opening}, std::pair{logged[1], summary}}) {
    ASSERT_GT(line.size(), 20u);
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line.substr(20), text);
  }
}

// A stage that stops prints its message on standard error only, after the
// lines logged so far and without a closing line; the message stays out of
// run.log. Two runs append to the same run.log. The vision judge without an
// API key stops the analysis before any clip is analysed.
TEST(CliEntry, StageThatStopsLeavesItsMessageOnStandardErrorOnly) {
  TempDir dir;
  const fs::path project = make_project(dir);
  auto options = in(dir.path());
  options.unset_env = {"ANTHROPIC_API_KEY"};
  for (const char* command : {"analyze", "run"}) {
    const auto result =
        run_binary({"cli", command, "--project", project.string(), "--judge", "api"}, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.err.starts_with("vision 判定を使えません: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with(
        "\n.env.local の ANTHROPIC_API_KEY を確認するか --judge none にしてください。\n"))
        << result.err;
    const auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out;
    EXPECT_EQ(lines[2], "[A001C001.MOV] 解析する（cache なし）");
    EXPECT_EQ(lines[3], "素材の内訳: 再利用 0 本 / 新規解析 1 本");
  }
  const std::string log = read_file(project / "TAVEL_TOOLS/run.log");
  const auto first = log.find("== analyze Shoot");
  const auto second = log.find("== run Shoot");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_EQ(lines_of(log).size(), 8u) << log;
  EXPECT_EQ(log.find("vision 判定を使えません"), std::string::npos);
  EXPECT_EQ(log.find("終了"), std::string::npos);
}

// While another process holds the output folder, a command on it stops at
// once with the reason alone on standard error, before run.log is opened;
// the shards of one analysis share the folder, each shard running once.
TEST(CliEntry, BusyOutputFolderRefusesWhatWouldOverlap) {
  TempDir dir;
  const fs::path project = make_project(dir);
  const fs::path out = project / "TAVEL_TOOLS";
  auto options = in(dir.path());
  options.unset_env = {"ANTHROPIC_API_KEY"};
  i18n::set_language("ja");
  const std::string folder_busy = i18n::t("err_project_busy", {{"path", out.string()}}) + "\n";
  struct Case {
    std::optional<analysis::Shard> held;
    Args args;
    std::string err;  // empty: the command runs
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"cli", "run", "--project", project.string()}, folder_busy},
      {std::nullopt, {"cli", "build", "--project", project.string()}, folder_busy},
      {std::nullopt, {"cli", "analyze", "--project", project.string(), "--shard", "0/2"}, folder_busy},
      {analysis::Shard{0, 2}, {"cli", "run", "--project", project.string()}, folder_busy},
      {analysis::Shard{0, 2},
       {"cli", "analyze", "--project", project.string(), "--shard", "0/2"},
       i18n::t("err_shard_busy", {{"path", out.string()}, {"shard", "0/2"}}) + "\n"},
      // Another count would split the clips differently: they would overlap.
      {analysis::Shard{0, 2},
       {"cli", "analyze", "--project", project.string(), "--shard", "1/3"},
       i18n::t("err_shard_count_busy", {{"path", out.string()}, {"running", "2"}, {"shard", "1/3"}}) + "\n"},
      // The one clip is shard 0's: shard 1 has nothing to do, so needs no judge.
      {analysis::Shard{0, 2},
       {"cli", "analyze", "--project", project.string(), "--shard", "1/2", "--judge", "api"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fs::remove(out / "run.log");
    const app::ProjectLock held = app::lock_project(out, c.held);
    const auto result = run_binary(c.args, options);
    EXPECT_EQ(result.err, c.err);
    if (!c.err.empty()) {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_FALSE(fs::exists(out / "run.log"));
    } else {
      EXPECT_EQ(result.exit_status, 0);
      const auto lines = lines_of(result.out);
      ASSERT_GE(lines.size(), 3u) << result.out;
      EXPECT_EQ(lines[2], "[1/2] シャード 1/2: このシャードの担当 0 本 / 他のシャードの担当 1 本");
      EXPECT_NE(read_file(out / "run.log").find(lines[2]), std::string::npos);
    }
  }
  i18n::set_language("auto");

  // Released: the run goes ahead (and stops later, at the missing key).
  const auto free = run_binary({"cli", "analyze", "--project", project.string(), "--judge", "api"}, options);
  EXPECT_EQ(free.exit_status, 1);
  EXPECT_TRUE(free.err.starts_with("vision 判定を使えません")) << free.err;
}

// A run that crashed here left a half-written file; the next run that takes
// the folder removes it, and leaves a running process's alone.
TEST(CliEntry, TheNextRunRemovesWhatACrashedRunLeftHalfWritten) {
  TempDir dir;
  const fs::path project = make_project(dir);
  const fs::path cache = project / "TAVEL_TOOLS" / "cache";
  const std::string here = util::temporary_owner(util::temporary_path(cache / "x").filename().native())->host;
  const pid_t crashed = ::fork();
  if (crashed == 0) ::_exit(0);
  ::waitpid(crashed, nullptr, 0);
  const fs::path left = cache / ("A001C001.json" + util::temporary_name("", here, crashed, 0));
  const fs::path running = cache / ("A001C001.json" + util::temporary_name("", here, ::getpid(), 0));
  write_file(left, "{");
  write_file(running, "{");
  const auto result = run_binary({"cli", "build", "--project", project.string()}, in(dir.path()));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(running));
}

TEST(CliEntry, UnexpectedFailureIsReportedWithStatusOne) {
  TempDir dir;
  const fs::path project = make_project(dir);
  // The folder passes the writing test, but run.log itself cannot be opened.
  fs::create_directories(project / "TAVEL_TOOLS/run.log");
  const auto result = run_binary({"cli", "build", "--project", project.string()}, in(dir.path()));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("orvane-tavel cli: unexpected error")) << result.err;
  EXPECT_NE(result.err.find("run.log"), std::string::npos) << result.err;
}

TEST(CliEntry, InitAndSelftestRunTheirStages) {
  TempDir dir;
  const auto init = run_binary({"cli", "init", (dir / "New").string()}, in(dir.path()));
  EXPECT_EQ(init.exit_status, 0) << init.err;
  EXPECT_TRUE(fs::is_directory(dir / "New")) << init.out;

  // The self-test's status depends on the ffmpeg installed; outside an
  // installed application the test notification is never posted.
  const auto selftest = run_binary({"cli", "selftest", "--notify"}, in(dir.path()));
  EXPECT_TRUE(selftest.exit_status == 0 || selftest.exit_status == 1) << selftest.err;
  EXPECT_TRUE(selftest.out.starts_with("{\n \"version\": ")) << selftest.out;
  EXPECT_NE(selftest.out.find("\"posted\": false"), std::string::npos) << selftest.out;
}

}  // namespace
}  // namespace tavel::testing
