// The window's background runner: one run at a time of resolve, writability
// check, analysis and build on a thread of its own, with a steady stream of
// progress records (elapsed and remaining time) and one result record at the
// end. Also the duration wording and the cut count of a finished timeline.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "tavel/analysis/analyze.hpp"
#include "tavel/app/awake.hpp"
#include "tavel/intake/scan.hpp"
#include "tavel/timeline/exports.hpp"
#include "tavel/util/log.hpp"

namespace tavel::app {

inline constexpr double FPS = 23.976;           // sequence rate of every run started from the window
inline constexpr std::int64_t MIN_SAMPLES = 3;  // fresh clips needed before a remaining time is given
inline constexpr double TICK_S = 1.0;           // seconds between re-sends while a run goes on
inline constexpr double EMIT_MIN_S = 0.2;       // least seconds between two sends that are not forced
inline constexpr std::string_view FAILED_TITLE = "失敗しました";
inline constexpr std::string_view FAILED_MESSAGE = "詳細ログを見てください";

// What the window shows of a running run.
struct RunProgress {
  std::string stage = "analyze";  // "scan", "analyze", "build" or "done"
  double done = 0.0;              // reused clips fully, running clips by their fraction
  std::int64_t total = 0;         // reused + fresh
  std::int64_t reused = 0;
  std::int64_t fresh_total = 0;
  std::int64_t fresh_done = 0;
  double elapsed_s = 0.0;
  std::optional<double> remain_s;  // nothing: no estimate yet
};

// The record the page receives: done to 3 decimals, the times to 1, ties to
// even; remain_s null when there is no estimate.
nlohmann::ordered_json to_dict(const RunProgress& progress);

// How a run ended.
struct RunResult {
  bool ok = false;  // an XML file was produced
  std::string title;
  std::string message;
  std::string out_dir;
  std::string xml;
  bool needs_out_dir = false;  // the output folder is not writable; the user must choose another
  bool refused = false;        // the folder's lock turned the run away; `message` says why
  std::int64_t cuts = 0;
  double elapsed_s = 0.0;
  std::vector<std::string> files;  // every timeline file written, in the order of the formats
};

// Seconds left, estimated from the fresh clips finished so far; nothing until
// `min_samples` of them are done (the first media reads of a run can be very
// slow), once all are done, or without elapsed time.
std::optional<double> remaining_s(double elapsed, std::int64_t fresh_done, std::int64_t fresh_total,
                                  std::int64_t min_samples = MIN_SAMPLES);

// A duration in words: "59s" / "59秒" under a minute, "2m 05s" / "2分05秒"
// from then on; seconds rounded to the nearest whole, ties to even. Any
// language but "en" gives the Japanese form.
std::string human(double seconds, std::string_view lang = "ja");

// The number of cuts of a written timeline: the direct marker children of the
// first sequence under project/children of the root. 0 for a file that cannot
// be read or parsed, or has no such sequence.
std::int64_t count_cuts(const std::filesystem::path& xml);
std::int64_t count_cuts_text(std::string_view xml);
// The same of the other timeline files: the markers of the first project of
// an FCPXML, the distinct scenes of an ALE. count_cuts_of picks by extension.
std::int64_t count_cuts_fcpxml_text(std::string_view fcpxml);
std::int64_t count_cuts_ale_text(std::string_view ale);
std::int64_t count_cuts_of(const std::filesystem::path& file);

// What a window run chooses for its analysis, from the settings.
struct AnalysisChoice {
  std::string judge = std::string(analysis::DEFAULT_JUDGE);            // "edge" or "fused"
  std::string sync_trust = std::string(analysis::DEFAULT_SYNC_TRUST);  // one of analysis::SYNC_TRUSTS
  std::string ltc = std::string(analysis::LTC_AUTO);                   // one of analysis::LTC_MODES
};

// The stages a run calls, replaceable for tests.
struct RunStages {
  std::function<intake::Paths(const std::string& project, const std::optional<std::string>& out)> resolve;
  std::function<std::optional<std::string>(const std::filesystem::path& out)> writable_error;
  std::function<void(const intake::Sources&, const std::filesystem::path& out, const AnalysisChoice& choice,
                     const Log& log, const analysis::ProgressFn& progress)>
      analyze;
  std::function<void(const intake::Sources&, const std::filesystem::path& out,
                     const std::filesystem::path& xml, const std::string& name, std::int64_t gap,
                     bool per_cut, const Log& log, const timeline::Exports& exports)>
      build;
};

// The real stages: resolve and writable_error of the intake, analysis at FPS
// with the run's choice of judge and sync trust, the default vision model, no
// forced re-analysis and as many workers as the machine allows (the
// analysis's own default), and the build at FPS.
RunStages real_stages();

struct RunnerOptions {
  RunStages stages = real_stages();
  // Seconds on a steady clock; progress times and the throttle use it.
  std::function<double()> clock;
  double tick_s = TICK_S;
  KeepAwake::Acquire acquire_awake = platform::inhibit_idle;
};

// Runs one project at a time in the background. `emit` gets each log line
// with its control characters spelled out (util::printable).
//
// Threads: `emit` is called from the run thread only. `progress` is called
// from the run thread, the tick thread and the analysis workers, never two at
// a time (under the runner's progress lock, which an analysis worker reaches
// while holding the driver's lock). `done` is called on the run thread once
// per run, after keep-awake has been released, the tick thread has ended and
// busy() has turned false, so it may start the next run at once.
//
// Destroy a Runner from outside its callbacks: the destructor waits for the
// run under way.
class Runner {
 public:
  using Emit = std::function<void(std::string_view)>;
  using Done = std::function<void(const RunResult&)>;
  using Progress = std::function<void(const RunProgress&)>;

  Runner(Emit emit, Done done, Progress progress = {}, RunnerOptions options = {});
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts a run on a new thread and returns true, or returns false at once
  // when a run is going. `cmd` is the command word for the log ("run");
  // `choice` goes to the analysis.
  bool start(const std::string& cmd, const std::string& project, std::int64_t gap, bool per_cut,
             const std::optional<std::string>& out = std::nullopt, const AnalysisChoice& choice = {},
             const timeline::Exports& exports = {});
  bool busy() const;

 private:
  // The tick thread's stop signal, one per run.
  struct StopSignal {
    std::mutex mutex;
    std::condition_variable cv;
    bool set = false;
  };

  void go(const std::string& cmd, const std::string& project, std::int64_t gap, bool per_cut,
          const std::optional<std::string>& out, const AnalysisChoice& choice,
          const timeline::Exports& exports);
  RunResult work(const std::string& cmd, const std::string& project, std::int64_t gap, bool per_cut,
                 const std::optional<std::string>& out, const AnalysisChoice& choice,
                 const timeline::Exports& exports, std::string& where);
  void tick(const std::shared_ptr<StopSignal>& stop);
  // Sends under progress_mutex_ (held by the caller).
  void send_locked(const RunProgress& record, bool force);
  void stage(std::string_view name);
  void on_analyze(const analysis::AnalyzeProgress& progress);
  double now() const;

  Emit emit_;
  Done done_;
  Progress progress_;
  RunnerOptions options_;

  mutable std::mutex mutex_;  // guards busy_ and thread_
  bool busy_ = false;
  std::thread thread_;

  std::mutex progress_mutex_;  // guards the fields below and the calls of progress_
  std::optional<RunProgress> latest_;
  std::optional<double> last_send_;
  double run_start_ = 0.0;
  std::optional<double> analyze_start_;
};

}  // namespace tavel::app
