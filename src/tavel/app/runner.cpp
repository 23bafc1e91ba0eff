/*
 * Runs one project at a time on a background thread and counts the cuts of the timelines it
 * writes. start() hands the arguments to go(), which runs work() beside a ticking thread and turns
 * an exception from it into a result. work() calls the replaceable stages in a fixed order:
 * resolve, writability, then, under the folder lock, analysis and build. Progress from the run,
 * the analysis and the ticker meets in latest_ under progress_mutex_ and leaves through
 * send_locked(); mutex_ guards only busy_ and thread_. The done callback comes last.
 */
#include "tavel/app/runner.hpp"

#include <cxxabi.h>
#include <expat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <set>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "tavel/app/project_lock.hpp"
#include "tavel/timeline/build.hpp"
#include "tavel/util/errors.hpp"
#include "tavel/util/files.hpp"
#include "tavel/util/numbers.hpp"
#include "tavel/util/unicode.hpp"

namespace fs = std::filesystem;

namespace tavel::app {
namespace {

// The exception under way as "<kind>: <message>", for the detailed log.
std::string describe_current_exception() {
  // Works only inside a catch block: with no exception under way, the bare rethrow below would end
  // the program.
  std::string kind = "unknown error";
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    int status = 0;
    // Given no buffer, the demangler allocates one with malloc, so it goes back through free,
    // which also accepts the null of a failed call.
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    kind = status == 0 && readable ? readable : type->name();
    std::free(readable);
  }
  try {
    throw;
  } catch (const std::exception& e) {
    return kind + ": " + e.what();
  } catch (...) {
    return kind;
  }
}

// `value` rounded to `decimals` places, ties to even, as the page shows it.
// from_chars, unlike stod, ignores the locale a window toolkit may have set.
double rounded(double value, int decimals) {
  // Rounds by way of the text: 0.12345 to 3 places becomes "0.123" and is read back as 0.123.
  // Should the text not parse, from_chars leaves `result` at the unrounded value.
  const std::string text = util::fixed(value, decimals);
  double result = value;
  std::from_chars(text.data(), text.data() + text.size(), result);
  return result;
}

// Expat state for count_cuts: the open elements and the markers of the first
// project/children/sequence.
struct CutCounter {
  // Its size is the current depth: the root sits at index 0, project at 1, children at 2.
  std::vector<std::string> open;
  bool found = false;   // the sequence has been met
  bool inside = false;  // it is open now
  std::int64_t markers = 0;
};

// The tests run before the push, so the size counts the ancestors of the new element. A direct
// marker child of the sequence has four (root, project, children, sequence); a marker inside a
// clip has more and is not counted.
void on_start(void* data, const XML_Char* name, const XML_Char**) {
  auto& c = *static_cast<CutCounter*>(data);
  const std::string_view element(name);
  if (c.inside && c.open.size() == 4 && element == "marker") ++c.markers;
  // `found` stays set after the sequence closes, so a second sequence beside it adds nothing.
  if (!c.found && c.open.size() == 3 && element == "sequence" && c.open[1] == "project" &&
      c.open[2] == "children") {
    c.found = true;
    c.inside = true;
  }
  c.open.emplace_back(element);
}

void on_end(void* data, const XML_Char*) {
  auto& c = *static_cast<CutCounter*>(data);
  c.open.pop_back();
  // After the pop, three open elements mean that the sequence itself has just closed; closing
  // anything inside it leaves at least four.
  if (c.inside && c.open.size() == 3) c.inside = false;
}

}  // namespace

nlohmann::ordered_json to_dict(const RunProgress& progress) {
  nlohmann::ordered_json out;
  out["stage"] = progress.stage;
  out["done"] = rounded(progress.done, 3);
  out["total"] = progress.total;
  out["reused"] = progress.reused;
  out["fresh_total"] = progress.fresh_total;
  out["fresh_done"] = progress.fresh_done;
  out["elapsed_s"] = rounded(progress.elapsed_s, 1);
  // The key is written even without an estimate, as null, so the record has the same fields each
  // time.
  out["remain_s"] = progress.remain_s ? nlohmann::ordered_json(rounded(*progress.remain_s, 1)) : nullptr;
  return out;
}

std::optional<double> remaining_s(double elapsed, std::int64_t fresh_done, std::int64_t fresh_total,
                                  std::int64_t min_samples) {
  if (fresh_total <= 0 || fresh_done < min_samples || fresh_done >= fresh_total || elapsed <= 0) {
    return std::nullopt;
  }
  // Mean wall time per finished fresh clip times the clips left: 30 s for 3 of 10 gives 10 s each,
  // so 70 s. Being wall time, it already reflects clips that ran side by side.
  return elapsed / static_cast<double>(fresh_done) * static_cast<double>(fresh_total - fresh_done);
}

std::string human(double seconds, std::string_view lang) {
  // Rounding comes before the split into minutes, so 59.6 becomes 60 and reads "1m 00s", not
  // "60s". There is no hour form: 3725 reads "62m 05s".
  const std::int64_t s = util::round_half_even(seconds);
  const bool en = lang == "en";
  if (s < 60) return std::to_string(s) + (en ? "s" : "秒");
  const std::int64_t rest = s % 60;
  const std::string two = (rest < 10 ? "0" : "") + std::to_string(rest);
  return std::to_string(s / 60) + (en ? "m " : "分") + two + (en ? "s" : "秒");
}

std::int64_t count_cuts_text(std::string_view xml) {
  CutCounter counter;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return 0;
  // The counter may live on the stack because expat calls the handlers only from within XML_Parse
  // below.
  XML_SetUserData(parser, &counter);
  XML_SetElementHandler(parser, on_start, on_end);
  // A file that is not well-formed to its end counts nothing, even when its
  // sequence came before the fault: it was not written completely.
  const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok && counter.found ? counter.markers : 0;
}

std::int64_t count_cuts_fcpxml_text(std::string_view fcpxml) {
  struct Counter {
    int projects = 0;
    // Counts the open elements from the first project inwards, itself included, so it returns to 0
    // exactly when that project closes.
    int depth_in_first = 0;  // > 0 while inside the first project
    std::int64_t markers = 0;
  } counter;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return 0;
  XML_SetUserData(parser, &counter);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char**) {
        auto& c = *static_cast<Counter*>(data);
        const std::string_view element(name);
        if (c.depth_in_first > 0) {
          ++c.depth_in_first;
          // Counts markers at whatever depth in the project, unlike count_cuts_text, which takes
          // direct children of the sequence only.
          if (element == "marker") ++c.markers;
        } else if (element == "project" && c.projects++ == 0) {
          c.depth_in_first = 1;
        }
      },
      [](void* data, const XML_Char*) {
        auto& c = *static_cast<Counter*>(data);
        if (c.depth_in_first > 0) --c.depth_in_first;
      });
  const bool ok =
      XML_Parse(parser, fcpxml.data(), static_cast<int>(fcpxml.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok ? counter.markers : 0;
}

std::int64_t count_cuts_ale_text(std::string_view ale) {
  std::vector<std::string_view> lines;
  // The bound includes the end of the text, so a last line without a newline is kept; text ending
  // in a newline gives one extra empty line, which the row test below skips.
  for (std::size_t from = 0; from <= ale.size();) {
    auto at = ale.find('\n', from);
    if (at == std::string_view::npos) at = ale.size();
    std::string_view line = ale.substr(from, at - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    from = at + 1;
  }
  const auto cells = [](std::string_view line) {
    std::vector<std::string_view> out;
    for (std::size_t from = 0;;) {
      const auto tab = line.find('\t', from);
      // Without a further tab the length passed is larger than what is left, and substr cuts it to
      // the end of the line, giving the last cell.
      out.push_back(line.substr(from, tab - from));
      if (tab == std::string_view::npos) return out;
      from = tab + 1;
    }
  };
  std::optional<std::size_t> scene;
  bool data = false;
  std::set<std::string_view> scenes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The line after "Column" holds the column names; the position of "Scene" there is the cell to
    // read from each data row.
    if (lines[i] == "Column" && i + 1 < lines.size()) {
      const auto columns = cells(lines[i + 1]);
      const auto it = std::find(columns.begin(), columns.end(), "Scene");
      if (it != columns.end()) scene = static_cast<std::size_t>(it - columns.begin());
    } else if (lines[i] == "Data") {
      data = true;
    } else if (data && scene && !lines[i].empty()) {
      const auto row = cells(lines[i]);
      // Rows too short to reach the scene column are left out. Equal scenes collapse in the set:
      // rows with scenes 1, 1 and 2 count as 2. The set holds views into `ale`, so it must not
      // outlive the call.
      if (*scene < row.size()) scenes.insert(row[*scene]);
    }
  }
  return static_cast<std::int64_t>(scenes.size());
}

namespace {

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file passes this test and gives an empty string; only a failed open or read gives
  // nothing.
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

std::int64_t count_cuts_of(const fs::path& file) {
  const auto text = read_text(file);
  if (!text) return 0;
  if (file.extension() == ".fcpxml") return count_cuts_fcpxml_text(*text);
  if (file.extension() == ".ale") return count_cuts_ale_text(*text);
  return count_cuts_text(*text);
}

std::int64_t count_cuts(const fs::path& xml) {
  const auto text = read_text(xml);
  return text ? count_cuts_text(*text) : 0;
}

RunStages real_stages() {
  RunStages stages;
  stages.resolve = [](const std::string& project, const std::optional<std::string>& out) {
    return intake::resolve(project, std::nullopt, std::nullopt, std::nullopt, out);
  };
  stages.writable_error = [](const fs::path& out) { return intake::writable_error(out); };
  stages.analyze = [](const intake::Sources& sources, const fs::path& out, const AnalysisChoice& choice,
                      const Log& log, const analysis::ProgressFn& progress) {
    analysis::AnalyzeOptions options;
    options.judge_name = choice.judge;
    options.vision_model = std::string(analysis::DEFAULT_MODEL);
    options.force = false;
    options.log = log;
    options.progress = progress;
    options.sync_trust = choice.sync_trust;
    options.ltc = choice.ltc;
    analysis::analyze(sources, out, FPS, options);
  };
  stages.build = [](const intake::Sources& sources, const fs::path& out, const fs::path& xml,
                    const std::string& name, std::int64_t gap, bool per_cut, const Log& log,
                    const timeline::Exports& exports) {
    timeline::build(sources, out, xml, FPS, name, gap, per_cut, log, exports);
  };
  return stages;
}

Runner::Runner(Emit emit, Done done, Progress progress, RunnerOptions options)
    : emit_(emit ? Emit([emit = std::move(emit)](std::string_view line) { emit(util::printable(line)); })
                 : Emit()),
      done_(std::move(done)),
      progress_(std::move(progress)),
      options_(std::move(options)) {
  if (!options_.clock) {
    options_.clock = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
  }
}

Runner::~Runner() {
  // A done callback may have started another run while we waited; each run's
  // thread waits for the one before it, so the newest one is enough.
  for (;;) {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      // The thread is moved out under the lock but joined without it: the run thread itself needs
      // mutex_ to clear busy_, so joining while holding it would deadlock.
      thread.swap(thread_);
    }
    if (!thread.joinable()) break;
    thread.join();
  }
}

bool Runner::busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

bool Runner::start(const std::string& cmd, const std::string& project, std::int64_t gap, bool per_cut,
                   const std::optional<std::string>& out, const AnalysisChoice& choice,
                   const timeline::Exports& exports) {
  std::lock_guard lock(mutex_);
  if (busy_) return false;
  // Tested and set under one lock, so two callers at once cannot both start a run.
  busy_ = true;
  // The previous run's thread may still be returning from its done callback
  // (which may be this very call); the new thread collects it.
  std::thread previous;
  // Emptying thread_ first is required: assigning to a std::thread that is still joinable ends the
  // program.
  previous.swap(thread_);
  // Arguments are captured by value since the caller's references may be gone before the thread
  // runs.
  thread_ = std::thread(
      [this, previous = std::move(previous), cmd, project, gap, per_cut, out, choice, exports]() mutable {
        // Waiting here also keeps the new run from beginning before the previous done callback has
        // returned.
        if (previous.joinable()) previous.join();
        go(cmd, project, gap, per_cut, out, choice, exports);
      });
  return true;
}

double Runner::now() const { return options_.clock(); }

void Runner::go(const std::string& cmd, const std::string& project, std::int64_t gap, bool per_cut,
                const std::optional<std::string>& out, const AnalysisChoice& choice,
                const timeline::Exports& exports) {
  KeepAwake awake(options_.acquire_awake);
  auto stop = std::make_shared<StopSignal>();
  std::thread ticker([this, stop] { tick(stop); });

  RunResult result;
  // work() updates this through its reference parameter before each step, so the error report
  // below can name the step that threw.
  std::string where = "resolve";
  try {
    AwakeScope scope(awake);
    result = work(cmd, project, gap, per_cut, out, choice, exports, where);
  } catch (const OutputNotWritable& full) {
    // The folder filled up on the way: as when it cannot be written at the start.
    try {
      if (emit_) emit_(full.what());
    } catch (...) {
      // The log is gone; the result below still reaches the window.
    }
    result = RunResult{};
    result.message = full.what();
    result.needs_out_dir = true;
  } catch (...) {
    const std::string report = "エラー（" + where + " 中）: " + describe_current_exception();
    try {
      if (emit_) emit_(report);
    } catch (...) {
      // The log is gone; the result below still reaches the window.
    }
    result = RunResult{};
    result.title = std::string(FAILED_TITLE);
    result.message = std::string(FAILED_MESSAGE);
  }

  {
    std::lock_guard lock(stop->mutex);
    // Set under the signal's mutex, so the ticker cannot miss the wake-up between testing the flag
    // and going to sleep.
    stop->set = true;
  }
  stop->cv.notify_all();
  // Joined before the done callback, so no tick can send progress after the result.
  ticker.join();
  awake.stop();
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  try {
    // Called with mutex_ free and busy_ already false; otherwise a start() from inside the
    // callback would deadlock or be refused.
    if (done_) done_(result);
  } catch (...) {
    // Nothing is left to tell on this thread; a throw here would end the program.
  }
}

RunResult Runner::work(const std::string& cmd, const std::string& project, std::int64_t gap, bool per_cut,
                       const std::optional<std::string>& out, const AnalysisChoice& choice,
                       const timeline::Exports& exports, std::string& where) {
  {
    // Nothing of the previous run may be re-sent while this one resolves.
    std::lock_guard lock(progress_mutex_);
    run_start_ = now();
    analyze_start_.reset();
    // With latest_ empty the ticker stays silent until stage("scan") stores the first record.
    latest_.reset();
  }
  const intake::Paths paths = options_.stages.resolve(project, out);

  where = "writable";
  // Asked before locking, because the lock needs a file of its own in this folder.
  if (const auto reason = options_.stages.writable_error(paths.out)) {
    if (emit_) emit_(*reason);
    RunResult result;
    result.message = *reason;
    result.needs_out_dir = true;
    return result;
  }

  // One run at a time on a folder, whichever program or machine starts it.
  where = "lock";
  // Declared outside the try block so that the lock lasts through analysis and build. It is
  // released when work() returns, before the done callback, which may therefore start another run
  // on the same folder.
  std::optional<ProjectLock> folder_lock;
  try {
    folder_lock.emplace(lock_project(paths.out));
  } catch (const StopError& refused) {
    if (emit_) emit_(refused.what());
    RunResult result;
    result.title = std::string(FAILED_TITLE);
    result.message = refused.what();
    result.refused = true;
    return result;
  }
  // What runs that crashed here left half-written goes before this one starts.
  if (folder_lock->warning().empty()) util::remove_orphaned_temporaries(paths.out);

  double started = 0.0;
  {
    std::lock_guard lock(progress_mutex_);
    // The clock starts again here, so resolving and locking do not count in the elapsed time. The
    // local copy lets the total be computed later without the progress lock.
    started = run_start_ = now();
    analyze_start_.reset();
    latest_.reset();
  }
  where = "scan";
  stage("scan");
  const Log log = [this](std::string_view line) {
    if (emit_) emit_(line);
  };
  log("== " + cmd + " " + paths.name + "（out=" + paths.out.string() + "）");
  log(intake::summary(paths.sources));
  if (!folder_lock->warning().empty()) log(folder_lock->warning());

  where = "analyze";
  // on_analyze() takes progress_mutex_ itself, so work() must not hold it during this call.
  options_.stages.analyze(paths.sources, paths.out, choice, log,
                          [this](const analysis::AnalyzeProgress& progress) { on_analyze(progress); });

  where = "build";
  stage("build");
  const fs::path xml_path = intake::xml(paths);
  options_.stages.build(paths.sources, paths.out, xml_path, paths.name, gap, per_cut, log, exports);

  where = "done";
  stage("done");
  const double elapsed = now() - started;
  log("== " + cmd + " 終了 " + util::fixed(elapsed, 1) + "s");

  RunResult result;
  result.out_dir = paths.out.string();
  result.elapsed_s = elapsed;
  for (const auto& file : timeline::export_paths(xml_path, exports)) {
    std::error_code ec;
    // Only files that exist are listed, and with none the result keeps ok false. The error_code
    // form makes a failed lookup count as absent instead of throwing.
    if (fs::exists(file, ec)) result.files.push_back(file.string());
  }
  if (!result.files.empty()) {
    // The xmeml when it was written (the window's first format), else the first file.
    result.ok = true;
    result.xml = result.files.front();
    result.cuts = count_cuts_of(result.xml);
  }
  return result;
}

void Runner::send_locked(const RunProgress& record, bool force) {
  // Stored before the throttle, so a record held back here still goes out with the next tick.
  latest_ = record;
  if (!progress_) return;
  const double t = now();
  // With a send at 10.0 s, an unforced record at 10.1 s is dropped and one at 10.25 s goes out.
  if (!force && last_send_ && t - *last_send_ < EMIT_MIN_S) return;
  last_send_ = t;
  try {
    progress_(record);
  } catch (...) {
    // A page that cannot take progress must not stop the run.
  }
}

void Runner::stage(std::string_view name) {
  std::lock_guard lock(progress_mutex_);
  RunProgress record;
  record.stage = std::string(name);
  // The counts carry over, so during "build" the page keeps the clip totals of the analysis; only
  // the estimate is cleared.
  if (latest_) {
    record.done = latest_->done;
    record.total = latest_->total;
    record.reused = latest_->reused;
    record.fresh_total = latest_->fresh_total;
    record.fresh_done = latest_->fresh_done;
  } else {
    record.done = 0.0;
  }
  record.elapsed_s = now() - run_start_;
  record.remain_s.reset();
  send_locked(record, true);
}

void Runner::on_analyze(const analysis::AnalyzeProgress& progress) {
  std::lock_guard lock(progress_mutex_);
  const double t = now();
  // The estimate counts from the first analysis report rather than from run_start_, so earlier
  // steps do not inflate the time per clip.
  if (!analyze_start_) analyze_start_ = t;
  // The first analysis report and each change in finished clips go out at once; mere movement of a
  // running clip's fraction is throttled.
  const bool force = !latest_ || latest_->fresh_done != progress.fresh_done || latest_->stage != "analyze";
  RunProgress record;
  record.stage = "analyze";
  record.done = progress.done();
  record.total = progress.total();
  record.reused = progress.reused;
  record.fresh_total = progress.fresh_total;
  record.fresh_done = progress.fresh_done;
  record.elapsed_s = t - run_start_;
  record.remain_s = remaining_s(t - *analyze_start_, progress.fresh_done, progress.fresh_total);
  send_locked(record, force);
}

void Runner::tick(const std::shared_ptr<StopSignal>& stop) {
  const auto period = std::chrono::duration<double>(options_.tick_s);
  for (;;) {
    {
      std::unique_lock lock(stop->mutex);
      // True means stop was asked, and ends the thread without waiting out the period; false means
      // the period has passed and a re-send is due.
      if (stop->cv.wait_for(lock, period, [&] { return stop->set; })) return;
    }
    std::lock_guard lock(progress_mutex_);
    if (!latest_) continue;
    RunProgress record = *latest_;
    const double t = now();
    record.elapsed_s = t - run_start_;
    if (record.stage == "analyze" && analyze_start_) {
      // Worked out afresh each tick, so the estimate grows while no clip finishes: 3 of 10 done
      // gives 70 s at 30 s, and 77 s at 33 s.
      record.remain_s = remaining_s(t - *analyze_start_, record.fresh_done, record.fresh_total);
    }
    send_locked(record, true);
  }
}

}  // namespace tavel::app
