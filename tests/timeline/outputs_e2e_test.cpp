// The outputs of a build on the disk, whatever stops it: killed at any
// moment, or a disk that fills up. Either way every output is the previous
// build's or the new one's, whole, and every file an output names is there.
// Runs the real executable on a generated shoot.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/testing.hpp"
#include "tavel/media/process.hpp"

extern char** environ;

namespace tavel::timeline {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A generated shoot, analysed and built once.
struct Shoot {
  testing::TempDir dir;
  fs::path project = dir / "Demo";
  fs::path out = project / "TAVEL_TOOLS";
  fs::path xml = out / "Demo.xml";

  explicit Shoot(int clips) {
    const auto made = media::run({MAKE_DEMO_PROJECT, project.string(), "--clips", std::to_string(clips),
                                  "--seconds", "8", "--size", "160x90"});
    EXPECT_EQ(made.exit_status, 0) << made.err;
    const auto run = cli({"run"});
    EXPECT_EQ(run.exit_status, 0) << run.err << run.out;
  }

  std::vector<std::string> args(const std::string& command) const { return args(command, out); }
  std::vector<std::string> args(const std::string& command, const fs::path& into) const {
    return {"cli", command, "--project", project.string(), "--out", into.string()};
  }

  media::ProcessResult cli(const std::vector<std::string>& command) const { return cli(command, out); }
  media::ProcessResult cli(const std::vector<std::string>& command, const fs::path& into) const {
    std::vector<std::string> all = args(command.front(), into);
    all.insert(all.end(), command.begin() + 1, command.end());
    media::RunOptions options;
    options.cwd = dir.path();
    options.env = {{"LANGUAGE", "en"}};
    options.timeout = std::chrono::seconds(300);
    return testing::run_binary(all, options);
  }

  // The clip of the first camera folder, taken out of the shoot or put
  // back: the build after each turn names another set of bands.
  void turn_clip() const {
    const fs::path away = dir / "away.mov";
    if (fs::exists(away)) {
      fs::rename(away, parked);
      return;
    }
    for (const auto& day : fs::directory_iterator(project)) {
      if (!day.is_directory() || day.path() == out) continue;
      for (const auto& file : fs::directory_iterator(day.path())) {
        if (file.path().extension() == ".mov") {
          parked = file.path();
          fs::rename(parked, away);
          return;
        }
      }
    }
  }
  mutable fs::path parked;
};

// The values of `attribute="…"` or of `<element>…</element>` in `text`.
std::vector<std::string> values_between(const std::string& text, const std::string& open,
                                        const std::string& close) {
  std::vector<std::string> values;
  for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    const auto end = text.find(close, at);
    if (end == std::string::npos) break;
    values.push_back(text.substr(at, end - at));
  }
  return values;
}

// What is wrong with the outputs on the disk: an output cut short, or a file
// of the output folder that the XML or report.html names and that is gone.
std::vector<std::string> faults(const fs::path& out) {
  std::vector<std::string> found;
  const std::string xml = testing::read_file(out / "Demo.xml");
  if (!xml.ends_with("</xmeml>\n")) found.push_back("the XML is cut short");
  const std::string prefix = "file://localhost" + out.string() + "/";
  for (const auto& url : values_between(xml, "<pathurl>", "</pathurl>")) {
    const std::string path = testing::percent_decoded(url);
    if (path.starts_with(prefix) && !fs::exists(path.substr(std::string("file://localhost").size()))) {
      found.push_back("the XML names a missing " + path);
    }
  }
  const std::string html = testing::read_file(out / "report.html");
  if (!html.ends_with("</html>\n")) found.push_back("report.html is cut short");
  for (const auto& src : values_between(html, "src=\"", "\"")) {
    if (!src.starts_with("data:") && !fs::exists(out / src)) {
      found.push_back("report.html names a missing " + src);
    }
  }
  return found;
}

// The names in `dir` ending in `suffix`.
std::set<std::string> names_in(const fs::path& dir, std::string_view suffix) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(suffix)) names.insert(name);
  }
  return names;
}

// Starts the build, kills it (SIGKILL) after `delay` unless it ended first;
// true when the kill came first.
bool build_killed_after(const Shoot& shoot, std::chrono::microseconds delay) {
  std::vector<std::string> args = shoot.args("build");
  args.insert(args.begin(), testing::binary_path().string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return false;
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Killed at moments spread over a whole build, each build naming another set
// of bands than the one before: after every kill the XML and report.html are
// whole and every band and picture they name is there.
TEST(OutputsEndToEnd, ABuildKilledAtAnyMomentLeavesEveryNamedFile) {
  Shoot shoot(12);
  ASSERT_TRUE(fs::exists(shoot.xml));
  // The quickest of a few builds: a busy machine only makes the later ones
  // slower, and more of the kills land.
  auto whole = std::chrono::microseconds::max();
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    shoot.turn_clip();
    ASSERT_EQ(shoot.cli({"build"}).exit_status, 0);
    whole = std::min(whole, std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start));
  }

  constexpr int MOMENTS = 40;
  int killed = 0;
  for (int k = 0; k <= MOMENTS; ++k) {
    shoot.turn_clip();
    const auto delay = whole * k / MOMENTS;
    if (build_killed_after(shoot, delay)) ++killed;
    const auto found = faults(shoot.out);
    EXPECT_THAT(found, ::testing::IsEmpty()) << "killed after " << delay.count() << " µs";
    if (!found.empty()) break;
  }
  EXPECT_GE(killed, MOMENTS / 4) << "too few kills landed during a build of " << whole.count() << " µs";

  // A build that ends leaves only what its outputs name.
  shoot.turn_clip();
  ASSERT_EQ(shoot.cli({"build"}).exit_status, 0);
  EXPECT_THAT(faults(shoot.out), ::testing::IsEmpty());
  const std::string xml = testing::read_file(shoot.xml);
  std::set<std::string> bands;
  for (const auto& url : values_between(xml, "<pathurl>", "</pathurl>")) {
    if (url.find("/titles/") != std::string::npos)
      bands.insert(fs::path(testing::percent_decoded(url)).filename());
  }
  EXPECT_EQ(names_in(shoot.out / "titles", ".png"), bands);
  std::set<std::string> pictures;
  for (const auto& src :
       values_between(testing::read_file(shoot.out / "report.html"), "src=\"report/", "\"")) {
    pictures.insert(src);
  }
  EXPECT_EQ(names_in(shoot.out / "report", ".jpg"), pictures);
  for (const auto& e : fs::recursive_directory_iterator(shoot.out)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// Every file below `dir` and its bytes, but the run's log, lock and the filler.
std::map<std::string, std::string> outputs_of(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name == "run.log" || name == ".lock" || name == "filler") continue;
    files[fs::relative(e.path(), dir).string()] = testing::read_file(e.path());
  }
  return files;
}

// The stop a full output folder gives: its path and the system's reason on
// standard output with the hint, exit status 2.
void expect_full_disk_stop(const media::ProcessResult& run, const fs::path& out) {
  EXPECT_EQ(run.exit_status, 2) << run.err << run.out;
  EXPECT_THAT(run.out, HasSubstr("Cannot write to " + out.string() +
                                 " (No space left on device)\n"
                                 "書き込めるフォルダを --out <フォルダ> で指定してください"));
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("unexpected error")));
}

// A disk that fills up during the analysis or the build, at several points
// of the build: the run stops naming the folder and the reason, and the
// earlier outputs stay whole (each file the old one or the new one).
TEST(OutputsEndToEnd, AFullDiskStopsWithTheFolderAndTheReasonAndKeepsThePreviousOutputs) {
  Shoot shoot(5);
  ASSERT_TRUE(fs::exists(shoot.xml));
  const fs::path mount = shoot.dir / "small";
  const fs::path out = mount / "TAVEL_TOOLS";

  // No room for a band, then room for the bands (replaced one by one) but
  // not for the new XML.
  for (const int quarters : {0, 1, 2}) {
    SCOPED_TRACE("build with " + std::to_string(quarters) + "/4 of the XML's size free");
    testing::SmallDisk disk(mount, "3m");
    if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
    fs::create_directories(out);
    fs::copy(shoot.out / "cache", out / "cache", fs::copy_options::recursive);
    ASSERT_EQ(shoot.cli({"build"}, out).exit_status, 0);
    const auto previous = outputs_of(out);
    shoot.turn_clip();  // the build has other bands and another timeline to write
    disk.fill_leaving(previous.at("Demo.xml").size() / 1024 * quarters / 4);
    expect_full_disk_stop(shoot.cli({"build"}, out), out);
    EXPECT_THAT(faults(out), ::testing::IsEmpty());
    const auto after = outputs_of(out);
    for (const auto& [name, bytes] : previous) {
      if (name.starts_with("titles/") || name.starts_with("report/")) continue;
      EXPECT_TRUE(after.contains(name)) << name;
    }
    // Once there is room, the same build ends; each file the stopped one
    // left is the earlier build's or this one's (the two reports carry the
    // minute they were made in: faults() saw them whole).
    fs::remove(mount / "filler");
    ASSERT_EQ(shoot.cli({"build"}, out).exit_status, 0);
    const auto next = outputs_of(out);
    for (const auto& [name, bytes] : after) {
      if (name == "report.md" || name == "report.html") continue;
      const bool as_before = previous.contains(name) && previous.at(name) == bytes;
      const bool as_next = next.contains(name) && next.at(name) == bytes;
      EXPECT_TRUE(as_before || as_next) << name;
    }
    shoot.turn_clip();
  }

  // The analysis, every clip again: the camera sound's file fills the disk.
  testing::SmallDisk disk(mount, "3m");
  fs::create_directories(out);
  fs::copy(shoot.out / "cache", out / "cache", fs::copy_options::recursive);
  disk.fill_leaving(256);
  expect_full_disk_stop(shoot.cli({"analyze", "--force"}, out), out);
  for (const auto& e : fs::directory_iterator(out / "cache")) {
    EXPECT_TRUE(nlohmann::json::accept(testing::read_file(e.path()))) << e.path();
  }
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    EXPECT_FALSE(e.path().filename().string().ends_with(".f32")) << e.path();
  }
}

}  // namespace
}  // namespace tavel::timeline
