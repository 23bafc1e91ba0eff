/*
 * Tests the runner that takes a project through resolving, analysis and build on a thread of its
 * own and reports by log, progress and done callbacks. The first tests cover the pure helpers for
 * wording times, estimating the time left and counting cuts. The others build a Runner from fake
 * stages, a fake idle inhibitor and, where times are compared exactly, a clock moved by hand; a
 * Recorder collects what the callbacks deliver. A test starts a run, waits for its result and then
 * reads the records, since start returns while the work is still going on. The last two tests use
 * the real stages, on outcomes that need no media.
 */
#include "tavel/app/runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "awake_fake.hpp"
#include "support/testing.hpp"
#include "tavel/util/errors.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavel::analysis::AnalyzeProgress;
using tavel::app::Runner;
using tavel::app::RunnerOptions;
using tavel::app::RunProgress;
using tavel::app::RunResult;
using tavel::app::RunStages;
using tavel::testing::FakeInhibitors;
using tavel::testing::TempDir;

namespace {

// ---------------------------------------------------------------------------
// Pure helpers

TEST(RunnerHuman, RoundsTiesToEvenAndWordsBothLanguages) {
  struct Case {
    double seconds;
    const char* en;
    const char* ja;
  };
  // Seconds are rounded before they are split into minutes: 58.5 goes to the even 58, while 59.5
  // goes to 60 and so reads as one minute. Minutes are not carried into hours, so 3600 stays 60
  // minutes.
  const Case cases[] = {
      {0.0, "0s", "0秒"},
      {59.4, "59s", "59秒"},
      {58.5, "58s", "58秒"},
      {59.5, "1m 00s", "1分00秒"},
      {125.0, "2m 05s", "2分05秒"},
      {3599.4, "59m 59s", "59分59秒"},
      {3600.0, "60m 00s", "60分00秒"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(tavel::app::human(c.seconds, "en"), c.en);
    EXPECT_EQ(tavel::app::human(c.seconds, "ja"), c.ja);
    EXPECT_EQ(tavel::app::human(c.seconds), c.ja);
    EXPECT_EQ(tavel::app::human(c.seconds, "auto"), c.ja);  // anything but "en" is Japanese
  }
}

TEST(RunnerRemaining, NeedsSamplesAndWorkLeft) {
  struct Case {
    double elapsed;
    std::int64_t done;
    std::int64_t total;
    std::optional<double> expected;
  };
  // The estimate is elapsed * (total - done) / done, so 3 of 10 after 90 s gives 90 * 7 / 3 = 210.
  // Fewer than three finished items, no time passed, or nothing left to do give no estimate.
  const Case cases[] = {
      {90.0, 0, 10, std::nullopt}, {90.0, 1, 10, std::nullopt},  {90.0, 2, 10, std::nullopt},
      {90.0, 3, 10, 210.0},        {90.0, 10, 10, std::nullopt}, {90.0, 11, 10, std::nullopt},
      {0.0, 5, 10, std::nullopt},  {-1.0, 5, 10, std::nullopt},  {90.0, 3, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
    EXPECT_EQ(tavel::app::remaining_s(c.elapsed, c.done, c.total), c.expected);
  }
  // The fourth argument lowers the number of samples needed, here to one: 10 * 2 / 1 = 20.
  EXPECT_EQ(tavel::app::remaining_s(10.0, 1, 3, 1), 20.0);
}

TEST(RunnerProgress, DictRoundsAndKeepsKeyOrder) {
  RunProgress p;
  p.stage = "analyze";
  p.done = 2.0625;  // exactly between 2.062 and 2.063 in binary: ties to even
  p.total = 12;
  p.reused = 2;
  p.fresh_total = 10;
  p.fresh_done = 3;
  p.elapsed_s = 0.25;
  // Comparing the dumped text checks the key order as well as the values. An elapsed time of 0.25
  // is also an exact tie and goes to the even 0.2; a missing estimate is written as null.
  EXPECT_EQ(tavel::app::to_dict(p).dump(),
            R"({"stage":"analyze","done":2.062,"total":12,"reused":2,"fresh_total":10,"fresh_done":3,)"
            R"("elapsed_s":0.2,"remain_s":null})");
  p.remain_s = 209.96;
  EXPECT_EQ(tavel::app::to_dict(p)["remain_s"].get<double>(), 210.0);
}

TEST(RunnerCountCuts, CountsMarkersOfTheFirstProjectSequence) {
  struct Case {
    const char* name;
    std::string xml;
    std::int64_t cuts;
  };
  // Opens xmeml and leaves it open, so each case closes it; the malformed case leaves that end tag
  // out.
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE xmeml><xmeml version="5">)";
  // Only markers that are direct children of the first sequence under project/children count. The
  // text must parse to its end: a complete sequence with one marker still gives 0 when the root is
  // never closed.
  const Case cases[] = {
      {"three cuts, clip markers ignored",
       head + R"(<project><name>P</name><children><sequence id="s"><name>S</name>
         <marker><name>C1</name></marker><marker><name>C2</name></marker>
         <media><video><track><clipitem><marker/></clipitem></track></video></media>
         <marker><name>C3</name></marker></sequence></children></project></xmeml>)",
       3},
      {"first sequence only",
       head +
           R"(<project><children><bin/><sequence><marker/></sequence><sequence><marker/><marker/></sequence>
         </children></project></xmeml>)",
       1},
      {"sequence without markers", head + "<project><children><sequence/></children></project></xmeml>", 0},
      {"sequence not under project/children", head + "<sequence><marker/><marker/></sequence></xmeml>", 0},
      {"nested too deep",
       head + "<project><children><bin><sequence><marker/></sequence></bin></children></project></xmeml>", 0},
      {"malformed after the sequence",
       head + "<project><children><sequence><marker/></sequence></children></project>", 0},
      {"not xml", "this is not XML", 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each text goes through both entry points, as a string and as a file, and must give the same
    // count.
    EXPECT_EQ(tavel::app::count_cuts_text(c.xml), c.cuts);
    TempDir dir;
    tavel::testing::write_file(dir / "a.xml", c.xml);
    EXPECT_EQ(tavel::app::count_cuts(dir / "a.xml"), c.cuts);
  }
  TempDir dir;
  // A path that cannot be read as a file counts as no cuts rather than throwing.
  EXPECT_EQ(tavel::app::count_cuts(dir / "missing.xml"), 0);
  EXPECT_EQ(tavel::app::count_cuts(dir.path()), 0);  // a folder
}

// The same count from the other timeline files, when the xmeml was not written.
TEST(CountCuts, FromAnFcpxmlOrAnAle) {
  struct Case {
    std::string file;
    std::string text;
    std::int64_t cuts;
  };
  // In the first fcpxml the markers of project Main give 2, and the marker in the second project
  // is left out. The first ALE has four data rows, with Scene values C1, C1, C2 and カット不明, and
  // gives 3; the second has a data row but no Scene column and gives 0.
  const std::vector<Case> cases{
      {"a.fcpxml",
       "<fcpxml><resources/><event><project name=\"Main\"><sequence><spine>"
       "<asset-clip><marker value=\"C1\"/><title/></asset-clip><gap/><asset-clip><marker value=\"C2\"/>"
       "</asset-clip></spine></sequence></project>"
       "<project name=\"C1\"><sequence><spine><asset-clip><marker/></asset-clip></spine></sequence></project>"
       "</event></fcpxml>",
       2},
      {"b.fcpxml", "<fcpxml><event><project><sequence><spine/></sequence></project></event></fcpxml>", 0},
      {"c.fcpxml", "<fcpxml><event><project><marker/>", 0},  // cut short
      {"a.ale",
       "Heading\nFIELD_DELIM\tTABS\n\nColumn\nName\tScene\tTake\n\nData\nC1-1\tC1\t1\nC1-2\tC1\t2\n"
       "C2-1\tC2\t1\nX\tカット不明\t\n",
       3},
      {"b.ale", "Heading\r\nFIELD_DELIM\tTABS\r\n\r\nColumn\r\nName\r\n\r\nData\r\nA\r\n", 0},
      {"a.xml", "<xmeml><project><children><sequence><marker/></sequence></children></project></xmeml>", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    tavel::testing::write_file(dir / c.file, c.text);
    EXPECT_EQ(tavel::app::count_cuts_of(dir / c.file), c.cuts);
  }
}

// ---------------------------------------------------------------------------
// The runner with fake stages

// Everything the runner's callbacks saw, in order.
struct Recorder {
  // Guards the three vectors, because callbacks fill them on the runner's threads while the test
  // thread waits or reads.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> log;
  std::vector<RunProgress> progress;
  std::vector<RunResult> results;

  void on_log(std::string_view line) {
    std::lock_guard lock(mutex);
    // The view is copied into a string, so the record does not depend on the caller's buffer after
    // the call.
    log.emplace_back(line);
  }
  void on_progress(const RunProgress& p) {
    std::lock_guard lock(mutex);
    progress.push_back(p);
  }
  void on_done(const RunResult& r) {
    {
      // The inner scope releases the mutex before the notification, so a woken waiter can take it
      // at once.
      std::lock_guard lock(mutex);
      results.push_back(r);
    }
    cv.notify_all();
  }
  // Waits for at least n results in total since the Recorder was made, not for n new ones. The
  // condition is checked before sleeping, so a run that has already finished is not missed. After
  // 20 seconds it returns false, which turns a hung run into a failed assertion.
  bool wait_results(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] { return results.size() >= n; });
  }
  std::string all_log() {
    std::lock_guard lock(mutex);
    std::string text;
    for (const auto& line : log) text += line + "\n";
    return text;
  }
  // Returns a copy, so a test can walk through the records without holding the mutex while ticks
  // may still be adding more.
  std::vector<RunProgress> sent() {
    std::lock_guard lock(mutex);
    return progress;
  }
};

// A clock the test moves by hand.
struct FakeClock {
  // Atomic because a fake analysis sets it on the run's thread while other threads may read it. It
  // starts away from zero, so a time reported as absolute instead of elapsed would show up.
  std::atomic<double> t{1000.0};
  std::function<double()> fn() {
    // The function keeps a pointer to this clock, so the clock must outlive the runner that calls
    // it.
    return [this] { return t.load(); };
  }
};

// Ties the markers written by write_xml to the cuts expected in a successful result.
constexpr std::int64_t XML_CUTS = 3;

void write_xml(const fs::path& xml) {
  std::string text = "<xmeml version=\"5\"><project><children><sequence>";
  for (int i = 0; i < XML_CUTS; ++i) text += "<marker/>";
  text += "</sequence></children></project></xmeml>";
  tavel::testing::write_file(xml, text);
}

// Stages that touch no media: resolve names a project in a scratch folder,
// the analysis runs `analyze_body`, the build writes a small XML.
struct FakeProject {
  TempDir dir;
  // Built from dir, so it must stay declared after it; members are initialised in that order.
  fs::path out = dir / "TAVEL_TOOLS";
  // The stages call these bodies through the FakeProject pointer when a run reaches them. A test
  // can therefore replace a body after the Runner has been built, as long as it does so before
  // start.
  std::function<void(const tavel::analysis::ProgressFn&)> analyze_body = [](const auto&) {};
  std::function<void(const fs::path&)> build_body = write_xml;
  std::function<void()> resolve_body = [] {};
  // When set, it becomes the answer of the writable check, and the run must end there without
  // analysing.
  std::optional<std::string> unwritable;
  // Counts analyses that were entered, which shows whether a run was refused or stopped early.
  // Atomic, as runs raise it on their own thread.
  std::atomic<int> analyses{0};

  // The returned functions hold a pointer to this object, so it must stay in place and outlive the
  // runner that uses them.
  RunStages stages() {
    RunStages s;
    s.resolve = [this](const std::string& project, const std::optional<std::string>&) {
      resolve_body();
      tavel::intake::Paths paths;
      // The last part of the path becomes the project name, and from it the XML name: ShootA leads
      // to ShootA.xml in the output folder. The project folder itself need not exist.
      paths.name = fs::path(project).filename().string();
      paths.sources.root = dir.path();
      paths.out = out;
      return paths;
    };
    s.writable_error = [this](const fs::path&) { return unwritable; };
    s.analyze = [this](const tavel::intake::Sources&, const fs::path&, const tavel::app::AnalysisChoice&,
                       const tavel::Log& log, const tavel::analysis::ProgressFn& progress) {
      ++analyses;
      log("analyze: fake");
      analyze_body(progress);
    };
    s.build = [this](const tavel::intake::Sources&, const fs::path&, const fs::path& xml, const std::string&,
                     std::int64_t, bool, const tavel::Log&,
                     const tavel::timeline::Exports&) { build_body(xml); };
    return s;
  }
};

// The runner is declared after the project, inhibitors, recorder and clock that its callbacks use,
// so it is destroyed before them.
struct Harness {
  FakeProject project;
  FakeInhibitors awake;
  Recorder rec;
  FakeClock clock;
  std::unique_ptr<Runner> runner;
  // What done saw of the runner's state when it was called.
  std::vector<bool> busy_in_done;
  std::vector<int> held_in_done;
  std::vector<std::size_t> sends_in_done;
  // Runs inside the done callback, before the result is recorded.
  std::function<void(const RunResult&)> also_in_done;

  // The default tick of 1000 s is far longer than a test waits, so periodic sends stay out of the
  // way unless a test asks for a short one. Without fake_clock the runner keeps its own clock.
  explicit Harness(bool fake_clock = false, double tick_s = 1000.0, bool with_progress = true) {
    RunnerOptions options;
    options.stages = project.stages();
    options.acquire_awake = awake.acquire();
    options.tick_s = tick_s;
    if (fake_clock) options.clock = clock.fn();
    Runner::Progress progress;
    if (with_progress) progress = [this](const RunProgress& p) { rec.on_progress(p); };
    runner = std::make_unique<Runner>([this](std::string_view line) { rec.on_log(line); },
                                      [this](const RunResult& r) {
                                        // The lambda reads the runner member when it is called,
                                        // not when it is built, so it finds the finished object.
                                        busy_in_done.push_back(runner->busy());
                                        held_in_done.push_back(awake.held());
                                        sends_in_done.push_back(rec.sent().size());
                                        if (also_in_done) also_in_done(r);
                                        // Must stay last: it wakes the waiting test, which then
                                        // reads the vectors filled above.
                                        rec.on_done(r);
                                      },
                                      progress, options);
  }
  bool start(std::optional<std::string> out = std::nullopt) {
    return runner->start("run", (project.dir / "ShootA").string(), 500, false, out);
  }
};

TEST(Runner, ResultForEveryOutcome) {
  enum class Fault { none, stop_in_resolve, unwritable, full_in_build, error_in_build, no_xml, progress_throws };
  struct Case {
    const char* name;
    Fault fault;
    bool ok;
    std::string title;
    std::string message;
    bool needs_out_dir;
    std::int64_t cuts;
    bool has_out_dir;
    std::string in_log;
  };
  // has_out_dir also decides the expected time: results that carry an output folder report 12.5 s,
  // the others 0, even when the build fails after the analysis has moved the clock. A build that
  // writes no XML is not ok, yet it has no title or message and still names the folder.
  const Case cases[] = {
      {"success", Fault::none, true, "", "", false, XML_CUTS, true, "== run 終了 12.5s"},
      {"stop while resolving", Fault::stop_in_resolve, false, "失敗しました", "詳細ログを見てください", false,
       0, false, "プロジェクトフォルダが見つかりません: /gone"},
      {"unwritable output", Fault::unwritable, false, "", "書き込めません: /ro", true, 0, false,
       "書き込めません: /ro"},
      {"output folder filled up in build", Fault::full_in_build, false, "", "書き込めません: /full", true, 0,
       false, "書き込めません: /full"},
      {"unexpected error in build", Fault::error_in_build, false, "失敗しました", "詳細ログを見てください",
       false, 0, false, "std::runtime_error: disk full"},
      {"build wrote no xml", Fault::no_xml, false, "", "", false, 0, true, "== run 終了 12.5s"},
      {"progress function fails", Fault::progress_throws, true, "", "", false, XML_CUTS, true, "== run 終了"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(/*fake_clock=*/true);
    auto& p = h.project;
    p.analyze_body = [&](const tavel::analysis::ProgressFn& progress) {
      AnalyzeProgress a;
      a.fresh_total = 2;
      if (c.fault == Fault::progress_throws) {
        // Replace the recorder's sink with one that fails.
        progress(a);
      }
      // The single step of time in the run, from 1000 to 1012.5, which lets the elapsed time be
      // compared exactly.
      h.clock.t = h.clock.t + 12.5;
    };
    // The progress function is fixed when a Runner is made, so this case needs a new one. Its done
    // callback records the result alone and leaves the Harness's in_done vectors empty.
    if (c.fault == Fault::progress_throws) {
      RunnerOptions options;
      options.stages = p.stages();
      options.acquire_awake = h.awake.acquire();
      options.clock = h.clock.fn();
      options.tick_s = 1000.0;
      h.runner = std::make_unique<Runner>(
          [&](std::string_view line) { h.rec.on_log(line); }, [&](const RunResult& r) { h.rec.on_done(r); },
          [](const RunProgress&) { throw std::runtime_error("page gone"); }, options);
    }
    // Replacing the bodies here still takes effect, because the stages look them up when the run
    // reaches them.
    if (c.fault == Fault::stop_in_resolve) {
      p.resolve_body = [] { throw tavel::StopError("プロジェクトフォルダが見つかりません: /gone"); };
    }
    if (c.fault == Fault::unwritable) p.unwritable = "書き込めません: /ro";
    if (c.fault == Fault::full_in_build)
      p.build_body = [](const fs::path&) { throw tavel::OutputNotWritable("書き込めません: /full"); };
    if (c.fault == Fault::error_in_build)
      p.build_body = [](const fs::path&) { throw std::runtime_error("disk full"); };
    if (c.fault == Fault::no_xml) p.build_body = [](const fs::path&) {};

    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.rec.wait_results(1));
    const RunResult r = h.rec.results.at(0);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.needs_out_dir, c.needs_out_dir);
    EXPECT_EQ(r.cuts, c.cuts);
    EXPECT_EQ(r.out_dir, c.has_out_dir ? p.out.string() : "");
    EXPECT_EQ(r.xml, c.ok ? (p.out / "ShootA.xml").string() : "");
    EXPECT_EQ(r.elapsed_s, c.has_out_dir ? 12.5 : 0.0);
    const std::string log = h.rec.all_log();
    EXPECT_NE(log.find(c.in_log), std::string::npos) << log;
    EXPECT_EQ(h.awake.held(), 0);
    EXPECT_FALSE(h.runner->busy());
    if (c.fault == Fault::unwritable) {
      // The writable check comes before the analysis, so a long analysis is not spent on a folder
      // that cannot take its result.
      EXPECT_EQ(p.analyses, 0);
    }
    if (c.has_out_dir) {
      // The same two opening lines as the command line.
      EXPECT_EQ(h.rec.log.at(0), "== run ShootA（out=" + p.out.string() + "）");
      // The counts are zero because the fake resolve fills in nothing of the sources but their
      // root.
      EXPECT_EQ(h.rec.log.at(1), "素材 0 / WAV 0 / 表 0 を見つけました");
    }
  }
}

// The window shows the log as it comes: a clip named with an escape
// sequence is shown spelled out, from the stages and from the error report.
TEST(Runner, ControlCharactersInLogLinesReachTheWindowSpelledOut) {
  Harness h;
  auto stages = h.project.stages();
  // A copy of the original function, taken before the member is overwritten; the wrapper would
  // otherwise end up calling itself.
  const auto analyze = stages.analyze;
  stages.analyze = [analyze](const tavel::intake::Sources& sources, const fs::path& out,
                             const tavel::app::AnalysisChoice& choice, const tavel::Log& log,
                             const tavel::analysis::ProgressFn& progress) {
    log("[C\x1b]0;PWNED\x07\x1b[2JD] 完了");
    analyze(sources, out, choice, log, progress);
  };
  // The second way into the log: the text of an exception that the runner reports itself.
  h.project.build_body = [](const fs::path&) { throw std::runtime_error("cannot read E\x1b[2J_1.mov"); };
  RunnerOptions options;
  options.stages = stages;
  options.acquire_awake = h.awake.acquire();
  // The Harness's first runner already holds the unwrapped stages, so a new one is made with the
  // wrapped analysis.
  h.runner =
      std::make_unique<Runner>([&](std::string_view line) { h.rec.on_log(line); },
                               [&](const RunResult& r) { h.rec.on_done(r); }, Runner::Progress{}, options);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.rec.wait_results(1));
  const std::string log = h.rec.all_log();
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find('\x07'), std::string::npos) << log;
  // The doubled backslash makes the expected text four visible characters for one escape byte. The
  // brackets and the Japanese text around it pass through unchanged.
  EXPECT_NE(log.find("[C\\x1b]0;PWNED\\x07\\x1b[2JD] 完了"), std::string::npos) << log;
  EXPECT_NE(log.find("cannot read E\\x1b[2J_1.mov"), std::string::npos) << log;
}

TEST(Runner, BusyClearedTicksEndedAndAwakeReleasedBeforeDone) {
  Harness h(/*fake_clock=*/false, /*tick_s=*/0.005);
  h.project.analyze_body = [&](const tavel::analysis::ProgressFn&) {
    EXPECT_EQ(h.awake.held(), 1);  // kept awake while working
    EXPECT_TRUE(h.runner->busy());
    std::this_thread::sleep_for(60ms);  // several tick periods
  };
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.rec.wait_results(1));
  // Comparing whole vectors also checks that done was called exactly once.
  EXPECT_EQ(h.busy_in_done, std::vector<bool>{false});
  EXPECT_EQ(h.held_in_done, std::vector<int>{0});
  EXPECT_EQ(h.awake.taken(), 1);
  // Ticks ran during the run and none came after done.
  std::this_thread::sleep_for(50ms);
  // The 50 ms are ten tick periods, so a tick thread still running after done would have added
  // records by now.
  EXPECT_EQ(h.rec.sent().size(), h.sends_in_done.at(0));
  // The fake analysis reports nothing itself, so a fourth record can come from a tick alone.
  EXPECT_GT(h.sends_in_done.at(0), 3u);  // scan, build, done and at least one tick
}

TEST(Runner, SecondStartIsRefusedWhileBusy) {
  Harness h;
  // Holds the analysis open until the test lets it go, so the refused starts do not depend on
  // timing. Being declared after h, the promise is destroyed first if an assertion returns early;
  // that makes the shared state ready and frees the waiting analysis.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  h.project.analyze_body = [opened](const auto&) { opened.wait(); };
  ASSERT_TRUE(h.start());
  EXPECT_TRUE(h.runner->busy());
  EXPECT_FALSE(h.start());
  EXPECT_FALSE(h.start());
  gate.set_value();
  ASSERT_TRUE(h.rec.wait_results(1));
  // Gives a run that was queued instead of refused time to show itself in the counts below.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(h.rec.results.size(), 1u);
  EXPECT_EQ(h.project.analyses, 1);
}

TEST(Runner, ConcurrentStartsAdmitOneRun) {
  Harness h;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  h.project.analyze_body = [opened](const auto&) { opened.wait(); };
  std::atomic<int> accepted{0};
  std::vector<std::thread> pressers;
  // The gate stays shut until all four threads have joined. A late start therefore cannot be
  // accepted merely because the first run has already ended.
  for (int i = 0; i < 4; ++i) pressers.emplace_back([&] { accepted += h.start() ? 1 : 0; });
  for (auto& t : pressers) t.join();
  EXPECT_EQ(accepted, 1);
  gate.set_value();
  ASSERT_TRUE(h.rec.wait_results(1));
}

TEST(Runner, DoneMayStartTheNextRun) {
  Harness h;
  std::vector<bool> restarted;
  h.also_in_done = [&](const RunResult&) {
    // The check on restarted limits this to the first done; otherwise each run would start another
    // without end. The start is accepted because busy is cleared before done is called.
    if (restarted.empty()) restarted.push_back(h.start());
  };
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.rec.wait_results(2));
  EXPECT_EQ(restarted, std::vector<bool>{true});
  EXPECT_EQ(h.project.analyses, 2);
  // Each run takes a hold of its own instead of keeping the previous one.
  EXPECT_EQ(h.awake.taken(), 2);
  EXPECT_EQ(h.awake.held(), 0);
}

TEST(Runner, ProgressIsThrottledButCountChangesAndStagesAreForced) {
  Harness h(/*fake_clock=*/true);
  auto& t = h.clock.t;
  h.project.analyze_body = [&](const tavel::analysis::ProgressFn& progress) {
    AnalyzeProgress a;
    a.reused = 2;
    a.fresh_total = 10;
    // Moves the clock first, then reports, so the runner sees the record arrive at exactly that
    // time. The record is reused between calls and its counts are totals so far, not steps.
    const auto at = [&](double time, std::int64_t fresh_done, double frac) {
      t = time;
      a.fresh_done = fresh_done;
      a.fresh_frac = frac;
      progress(a);
    };
    at(1000.0, 0, 0.1);   // first analysis record: forced
    at(1000.1, 0, 0.2);   // too soon: dropped
    at(1000.25, 0, 0.3);  // 0.25 s after the last send
    at(1000.3, 1, 1.0);   // a clip finished: forced
    at(1000.35, 1, 1.2);  // dropped
    at(1090.0, 3, 3.0);   // forced; 3 of 10 after 90 s: 210 s left
    at(1090.05, 3, 3.5);  // dropped, yet the latest record
  };
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.rec.wait_results(1));
  const auto sent = h.rec.sent();
  struct Expected {
    std::string stage;
    double done;
    std::int64_t fresh_done;
    double elapsed;
    std::optional<double> remain;
  };
  // done is reused plus fresh_frac, so the first analysis record is 2 + 0.1. The build record
  // shows 5.5 = 2 + 3.5, taken from the report dropped at 1090.05: a dropped report is not sent
  // but still becomes the latest state. No estimate appears at 1 of 10, and none once the analysis
  // is over.
  const std::vector<Expected> expected = {
      {"scan", 0.0, 0, 0.0, std::nullopt},     {"analyze", 2.1, 0, 0.0, std::nullopt},
      {"analyze", 2.3, 0, 0.25, std::nullopt}, {"analyze", 3.0, 1, 0.3, std::nullopt},
      {"analyze", 5.0, 3, 90.0, 210.0},        {"build", 5.5, 3, 90.05, std::nullopt},
      {"done", 5.5, 3, 90.05, std::nullopt},
  };
  // Stops here on a different count, since the loop indexes expected by the position in sent.
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].stage, expected[i].stage);
    EXPECT_NEAR(sent[i].done, expected[i].done, 1e-9);
    EXPECT_EQ(sent[i].fresh_done, expected[i].fresh_done);
    EXPECT_NEAR(sent[i].elapsed_s, expected[i].elapsed, 1e-6);
    ASSERT_EQ(sent[i].remain_s.has_value(), expected[i].remain.has_value());
    if (expected[i].remain) {
      EXPECT_NEAR(*sent[i].remain_s, *expected[i].remain, 1e-6);
    }
    // The scan record is left out because it is sent before the analysis has given any totals;
    // after it the total is 2 reused + 10 fresh.
    if (i > 0) {
      EXPECT_EQ(sent[i].total, 12);
      EXPECT_EQ(sent[i].reused, 2);
      EXPECT_EQ(sent[i].fresh_total, 10);
    }
  }
}

TEST(Runner, TicksResendTheLatestRecordWithTimeMoving) {
  Harness h(/*fake_clock=*/false, /*tick_s=*/0.01);
  // Nothing of a previous run, and nothing at all, is sent before the scan stage.
  h.project.resolve_body = [] { std::this_thread::sleep_for(40ms); };
  // Reports once and then sleeps for about twelve tick periods, so later analyze records can come
  // from ticks alone.
  h.project.analyze_body = [&](const tavel::analysis::ProgressFn& progress) {
    AnalyzeProgress a;
    a.fresh_total = 10;
    a.fresh_done = 3;
    a.fresh_frac = 3.0;
    progress(a);
    std::this_thread::sleep_for(120ms);
  };
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(h.start());
    // Results add up over both runs, so the second pass waits for two.
    ASSERT_TRUE(h.rec.wait_results(run + 1));
  }
  const auto sent = h.rec.sent();
  ASSERT_FALSE(sent.empty());
  // The second run begins with the first scan record after a done record.
  std::size_t second = 0;
  // A done record directly followed by a scan record marks the border between the runs; the loop
  // stops at the first such pair.
  for (std::size_t i = 1; i < sent.size() && second == 0; ++i) {
    if (sent[i - 1].stage == "done" && sent[i].stage == "scan") second = i;
  }
  ASSERT_GT(second, 0u);
  // Neither run sends anything before its scan stage: the first run had
  // nothing yet, the second must not re-send the first run's last record.
  EXPECT_EQ(sent[0].stage, "scan");
  EXPECT_EQ(sent[second].stage, "scan");
  // The first run slept for at least 160 ms, so a start time carried over from it would exceed
  // this limit, while the 40 ms spent resolving fits below it.
  EXPECT_LT(sent[second].elapsed_s, 0.1);
  int ticks = 0;
  bool analysis_began = false;
  // Below any real elapsed time, so a first record at 0.0 passes.
  double last_elapsed = -1.0;
  for (std::size_t i = 0; i < second; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(sent[i].elapsed_s, last_elapsed);
    last_elapsed = sent[i].elapsed_s;
    if (sent[i].stage != "analyze") continue;
    if (!analysis_began) {
      // The analysis's own record: no time has passed since it began.
      analysis_began = true;
      EXPECT_FALSE(sent[i].remain_s.has_value());
      continue;
    }
    ++ticks;
    // Recomputed with the time since the analysis began.
    ASSERT_TRUE(sent[i].remain_s.has_value());
    // With 3 of 10 done the estimate is 7 / 3 of the time since the analysis began, so it is above
    // zero as soon as that time is.
    EXPECT_GT(*sent[i].remain_s, 0.0);
    EXPECT_EQ(sent[i].fresh_done, 3);
  }
  // About twelve ticks fit into the sleep; asking for three leaves room for a loaded machine.
  EXPECT_GE(ticks, 3);
}

TEST(Runner, WithoutProgressFunctionRunsToTheEnd) {
  Harness h(/*fake_clock=*/false, /*tick_s=*/0.005, /*with_progress=*/false);
  h.project.analyze_body = [](const tavel::analysis::ProgressFn& progress) {
    AnalyzeProgress a;
    a.fresh_total = 1;
    // The analysis must still receive a function it can call: calling an empty std::function would
    // throw and fail the run.
    progress(a);
    std::this_thread::sleep_for(20ms);
  };
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.rec.wait_results(1));
  EXPECT_TRUE(h.rec.results[0].ok);
}

TEST(Runner, NoKeepAwakeServiceDoesNotStopTheRun) {
  FakeProject project;
  Recorder rec;
  RunnerOptions options;
  options.stages = project.stages();
  // An empty optional stands for a system where no hold can be had; the run must go on without
  // one.
  options.acquire_awake = [](std::string_view) { return std::optional<tavel::platform::IdleInhibitor>(); };
  Runner runner([&](std::string_view l) { rec.on_log(l); }, [&](const RunResult& r) { rec.on_done(r); }, {},
                options);
  ASSERT_TRUE(runner.start("run", (project.dir / "P").string(), 500, false));
  ASSERT_TRUE(rec.wait_results(1));
  EXPECT_TRUE(rec.results[0].ok);
}

// ---------------------------------------------------------------------------
// The real intake stages (no media needed for these outcomes)

TEST(RunnerRealStages, VanishedProjectFailsWithTheReasonInTheLog) {
  TempDir dir;
  FakeInhibitors awake;
  Recorder rec;
  // The stages are left at their defaults, which makes this run use the real ones. The folder
  // named below is never created.
  RunnerOptions options;
  options.acquire_awake = awake.acquire();
  Runner runner([&](std::string_view l) { rec.on_log(l); }, [&](const RunResult& r) { rec.on_done(r); }, {},
                options);
  ASSERT_TRUE(runner.start("run", (dir / "gone").string(), 500, false));
  ASSERT_TRUE(rec.wait_results(1));
  EXPECT_FALSE(rec.results[0].ok);
  EXPECT_EQ(rec.results[0].title, "失敗しました");
  EXPECT_EQ(rec.results[0].message, "詳細ログを見てください");
  EXPECT_NE(rec.all_log().find("プロジェクトフォルダが見つかりません"), std::string::npos) << rec.all_log();
  EXPECT_EQ(awake.held(), 0);
}

TEST(RunnerRealStages, UnwritableOutputAsksForAnotherFolder) {
  TempDir dir;
  fs::create_directories(dir / "Shoot");
  tavel::testing::write_file(dir / "plain-file", "x");
  FakeInhibitors awake;
  Recorder rec;
  RunnerOptions options;
  options.acquire_awake = awake.acquire();
  Runner runner([&](std::string_view l) { rec.on_log(l); }, [&](const RunResult& r) { rec.on_done(r); }, {},
                options);
  // A folder below a plain file can be made by nobody, root included.
  ASSERT_TRUE(
      runner.start("run", (dir / "Shoot").string(), 500, false, (dir / "plain-file" / "out").string()));
  ASSERT_TRUE(rec.wait_results(1));
  // The reference into the results stays valid because no further run adds to them.
  const RunResult& r = rec.results[0];
  EXPECT_FALSE(r.ok);
  // This flag, with an empty title, tells an output folder problem from a general failure, so the
  // user can be asked for another folder.
  EXPECT_TRUE(r.needs_out_dir);
  EXPECT_EQ(r.title, "");
  EXPECT_FALSE(r.message.empty());
  // The same reason must also stand in the log, whatever its exact wording.
  EXPECT_NE(rec.all_log().find(r.message), std::string::npos);
  EXPECT_EQ(awake.held(), 0);
}

}  // namespace
